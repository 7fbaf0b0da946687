// Decoding of one address range of a code section into a `func`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "binary/decode/func.h"
#include "llvm/ADT/STLFunctionalExtras.h"

namespace qelt {

struct binary;
struct symbol;

// Decodes [lo, hi) of section `section` straight through (no branch
// following): every instruction with its text (AT&T when `att`), mnemonic,
// reference name, facts and probe bits. A byte that does not decode becomes a
// one-byte ".byte 0x.." pseudo-instruction. The range is clamped to the
// section's contents; a range outside them gives a func without
// instructions. Never fails. Safe to run on many threads at once.
//
// With `keep`, only the instructions whose mnemonic (of the text kept, AT&T
// when `att`) it accepts are kept, and facts and reference names are left
// out: a search that prints only matching instructions' texts needs no more.
//
// Without `texts`, the instructions get no text (an empty one), apart from
// those printed with a prefix word ("lock", "rep", ...), whose text names the
// instruction the prefix stands before: everything else, the mnemonic
// included, is as with it. The printer runs once per shape of instruction
// then, not once per instruction, so a caller that shows no instruction saves
// the most of it.
//
// `demangled`, when given, is what demangle_bounded makes of `name` (a
// symbol keeps it), so the name is not demangled again.
//
// Without `labels`, the reference names are only those of relocations: a
// branch to an address outside the range gets none, and reference_name makes
// it where a reader needs it.
std::unique_ptr<func> decode_func(const binary& bin, uint32_t section, uint64_t lo, uint64_t hi,
                                  std::string_view name, bool att,
                                  llvm::function_ref<bool(std::string_view)> keep = {},
                                  bool texts = true, const std::string_view* demangled = nullptr,
                                  bool labels = true);

// The reference name of `in`, an instruction of `f`: its `ref`, or, where
// `f` was decoded without labels, the label that decoding with them would
// have given it.
std::string reference_name(const func& f, const insn& in);

// The function of symbol `s` decoded for what its instructions do, without
// texts, for an analysis that looks past the function it analyses (at a
// callee, a caller, a cold part); null when the symbol holds no bytes or more
// than `max_bytes`, or nothing decodes there.
std::unique_ptr<func> decode_symbol_facts(const binary& bin, const symbol& s, uint64_t max_bytes);

// The range [lo, hi) of section `section` as decode_func clamps it: the
// `lo` and `hi` of the func it makes.
std::pair<uint64_t, uint64_t> decoded_range(const binary& bin, uint32_t section, uint64_t lo,
                                            uint64_t hi);

// Decodes [lo, hi) of section `section` straight through as decode_func
// does, and hands each instruction to `visit` as soon as it is decoded, with
// its facts (all but the access size), its direct branch target and its
// noreturn bit: no text, mnemonic, reference name or probe bit, and nothing
// is kept. Stops early where `visit` returns false. For a walk that reads
// only what the instructions do, at far less than decode_func's cost.
void decode_facts(const binary& bin, uint32_t section, uint64_t lo, uint64_t hi,
                  llvm::function_ref<bool(const insn&)> visit);

// The bit of an MCInst's flags that LLVM's x86 printers read as a LOCK
// prefix. The decoder returns the prefix as an instruction of its own; when
// it folds the prefix into the locked instruction it sets this bit, so that
// the instruction alone still says it is locked (its printed text and its
// measured form, "lock add m32,r32", depend on it).
inline constexpr unsigned lock_prefix_flag = 1u << 4;

}  // namespace qelt
