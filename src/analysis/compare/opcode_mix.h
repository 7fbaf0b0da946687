// The opcode mix of a unit or a path, counted by operation, and how alike
// the mixes of two builds' code are.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace qelt {

struct func;
struct path;

// Count of instructions per operation (`operation_of`): the encodings and
// vector widths of one operation count together.
using opcode_hist = absl::flat_hash_map<uint32_t, int32_t>;

// The shared opcode count over the larger total, 0 to 1; 0 for two empty
// histograms.
double opcode_similarity(const opcode_hist& a, const opcode_hist& b);

// The shared share of the opcode mix: the sum over opcodes of the smaller of
// the two fractions of each side's total, 0 to 1 (0 when either is empty).
// A body repeated k times, as unrolling makes it, keeps its similarity.
double mix_similarity(const opcode_hist& a, const opcode_hist& b);

// One histogram per path, in path order.
std::vector<opcode_hist> path_histograms(const func& f, std::span<const path> paths);

}  // namespace qelt
