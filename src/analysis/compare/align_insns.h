// Instruction-level comparison of two paired regions: a bounded alignment of
// their instruction streams, a byte comparison and the mnemonic count changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/compare/align_op.h"

namespace qelt {

struct region_analysis;

// Result of `compare_bytes`.
struct byte_diff {
  uint32_t insns_differ = 0;  // 0 exactly when the regions are the same code
  int64_t size_delta = 0;     // bytes of B minus bytes of A
  // Instructions counted as the same although their bytes differ: only
  // their addresses moved (a displacement to the same data or function, a
  // branch to the counterpart of its target, a short form for a near one).
  uint32_t insns_moved = 0;
};

// A mnemonic whose count differs between the two regions.
struct opcode_delta {
  std::string mnemonic;
  int32_t a = 0;  // instructions with that mnemonic in A
  int32_t b = 0;  // the same in B
};

// Most inserted plus deleted positions an alignment may hold.
inline constexpr int32_t align_limit = 3000;

// Lines up the two regions' instructions by operation (`operation_of`), so
// that another encoding or vector width of the same instruction lines up;
// none when the streams are too different to align within the limit.
std::optional<std::vector<align_op>> align_insns(const region_analysis& a,
                                                 const region_analysis& b);

// Counts the instructions that differ and the change in byte size. Code that
// only moved counts as the same: padding (nops) is passed over; an operand
// or branch that addresses code or data counts by what it addresses (the
// symbolic target of a relocation; in a linked file the function, data
// symbol, GOT entry or constant at the address, addressed_place), not by its
// displacement; a branch to an instruction of the region is the same when
// its target is the other's target's counterpart in the alignment.
byte_diff compare_bytes(const region_analysis& a, const region_analysis& b);

// For each step of an alignment of the two regions (align_insns), whether
// its two instructions are different code under compare_bytes' rules, a
// branch inside the region following that alignment; false for '-' and '+'
// steps.
std::vector<bool> aligned_code_differs(const region_analysis& a, const region_analysis& b,
                                       std::span<const align_op> alignment);

// The mnemonics whose counts differ, largest change first.
std::vector<opcode_delta> opcode_deltas(const region_analysis& a, const region_analysis& b);

}  // namespace qelt
