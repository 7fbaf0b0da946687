// What the functions of one binary hand each other in vector registers
// beyond what the ABI names. Hand-written vector code passes its working set
// to local helpers and gets it back in registers of its own choosing
// (libgcrypt's AVX2 ciphers give __serpent_enc_blk16 sixteen blocks in
// ymm0-ymm15 and read them back after the call): at such a call or return the
// upper halves of those registers are data, which a vzeroupper would destroy.
#pragma once

#include <cstdint>

#include "binary/decode/func.h"

namespace qelt {

struct analysis_caches;

// The vector registers that the function starting at `address` of
// `section` reads on some path from its entry before writing them, counting
// only what its own instructions read (not the argument registers its calls
// pass on, nor the result registers its returns hand back). Empty where no
// function symbol starts there or it is too large to decode for this.
// The binary is the one of `caches`, which keeps the results; safe on many
// threads at once.
reg_set vector_inputs(const analysis_caches& caches, uint32_t section, uint64_t address);

// The vector registers that the callers of that function read after their
// direct calls to it (before writing them): what it returns in registers.
// The callers are found among the direct calls of the binary's code
// sections, a few dozen of them at most. Kept and safe as above.
reg_set vector_results(const analysis_caches& caches, uint32_t section, uint64_t address);

}  // namespace qelt
