/*
 * Turns lists of instruction indices into counts per operation and scores two such counts, either
 * by absolute numbers, where code size matters, or by each operation's fraction of its side's
 * total.
 */
#include "analysis/compare/opcode_mix.h"

#include <algorithm>

#include "analysis/compare/operations.h"
#include "analysis/units.h"
#include "binary/decode/func.h"

namespace qelt {

namespace {

// Counts the operations of the instructions `insns` of `f`.
opcode_hist opcode_histogram(const func& f, std::span<const uint32_t> insns) {
  opcode_hist h;
  for (uint32_t i : insns) {
    // Indices beyond the function's instruction list are skipped, so a histogram's total can be
    // below the length of `insns`.
    if (i < f.insns.size()) ++h[operation_of(f, f.insns[i])];
  }
  return h;
}

}  // namespace

double opcode_similarity(const opcode_hist& a, const opcode_hist& b) {
  int64_t common = 0, total_a = 0, total_b = 0;
  for (const auto& [op, n] : a) {
    total_a += n;
    auto it = b.find(op);
    if (it != b.end()) common += std::min(n, it->second);
  }
  for (const auto& [op, n] : b) total_b += n;
  // {x:3, y:1} against {x:2, z:4} shares 2 of max(4, 6), about 0.33; the 1 avoids 0/0 when both
  // are empty.
  return static_cast<double>(common) /
         static_cast<double>(std::max({total_a, total_b, int64_t{1}}));
}

double mix_similarity(const opcode_hist& a, const opcode_hist& b) {
  int64_t total_a = 0, total_b = 0;
  for (const auto& [op, n] : a) total_a += n;
  for (const auto& [op, n] : b) total_b += n;
  if (total_a <= 0 || total_b <= 0) return 0;
  // min(n/total_a, m/total_b) summed over total_a·total_b, in integers, so
  // that equal mixes give exactly 1 whatever the order of the sum.
  __int128 shared = 0;
  // {x:1, y:3} against {x:2, y:2} adds min(4, 8) and min(12, 8), giving 12/16 = 0.75.
  for (const auto& [op, n] : a)
    if (auto it = b.find(op); it != b.end())
      shared += std::min(__int128{n} * total_b, __int128{it->second} * total_a);
  return std::min(1.0, static_cast<double>(shared) /
                           (static_cast<double>(total_a) * static_cast<double>(total_b)));
}

std::vector<opcode_hist> path_histograms(const func& f, std::span<const path> paths) {
  std::vector<opcode_hist> out;
  out.reserve(paths.size());
  // A path without instructions still adds an empty histogram, keeping indices aligned with
  // `paths`.
  for (const path& p : paths) out.push_back(opcode_histogram(f, p.insns));
  return out;
}

}  // namespace qelt
