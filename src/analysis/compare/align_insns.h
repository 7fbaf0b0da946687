// Instruction-level comparison of two paired regions: a bounded alignment of
// their instruction streams, a byte comparison and the mnemonic count changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/compare/align_op.h"

namespace qelt {

struct region_analysis;

// Result of `compare_bytes`.
struct byte_diff {
  uint32_t insns_differ = 0;  // 0 exactly when the regions are the same code
  int64_t size_delta = 0;     // bytes of B minus bytes of A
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

// Counts the instructions whose bytes differ (a moved call or jump that keeps
// its symbolic target counts as the same) and the change in byte size.
byte_diff compare_bytes(const region_analysis& a, const region_analysis& b);

// The mnemonics whose counts differ, largest change first.
std::vector<opcode_delta> opcode_deltas(const region_analysis& a, const region_analysis& b);

}  // namespace qelt
