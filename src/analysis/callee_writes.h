// What a call to a function of the same binary leaves alone. Compilers keep
// values in call-clobbered registers across a call to a function of their own
// unit that never writes them (gcc's -fipa-ra, on at -O2): such a call does
// not define those registers, and liveness, dead results and pressure must
// see the value live across it.
#pragma once

#include <cstdint>
#include <optional>

#include "binary/decode/func.h"

namespace qelt {

struct analysis_caches;

// The call-clobbered units that the function of `bin` starting at `address`
// of `section` may write before it returns, with everything it calls or
// jumps to: its own instructions' results, and those of its direct callees
// and tail-jump targets, followed at most a few levels deep. None where that
// is not known: no function symbol starts there, or the function (or one it
// reaches) makes an indirect call or jump, calls or jumps to an address that
// no function symbol of the binary starts at (a PLT stub, another library),
// holds undecodable bytes or a system call, or lies on a cycle of calls.
// The binary is the one of `caches`, which keeps the results; safe on many
// threads at once.
std::optional<reg_set> callee_clobbers(const analysis_caches& caches, uint32_t section,
                                       uint64_t address);

// Keeps what the instructions of `f`, as decode_func made them, say of the
// registers the function writes, for the calls that other functions make to
// it: a function that the run decodes anyway is then not decoded again for
// its callers. Nothing is kept unless `f` covers exactly the function symbol
// that starts where it does. `caches` are those of `f`'s binary; safe on
// many threads at once.
void share_own_writes(const analysis_caches& caches, const func& f);

// Narrows the definitions of the direct calls of `f` to functions of its own
// binary to what callee_clobbers finds; every other call keeps the whole
// call-clobbered set. `caches` are those of `f`'s binary.
void narrow_local_calls(const analysis_caches& caches, func& f, const reg_model& m);

}  // namespace qelt
