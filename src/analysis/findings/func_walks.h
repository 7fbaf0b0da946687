// The finding checks that follow a function's instructions: the state of the
// upper vector bits along its control flow, and stores with the loads of their block
// that they would have to forward to. What they find depends on the function
// alone, not on the region or the CPU model, so the function is walked once
// and every region takes the hits that lie in it: a function of many regions
// costs one walk, not one per region and CPU.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qelt {

struct analysis_caches;
struct func;

// One entry of the per-block store list of the store-forwarding walk.
struct store_record {
  int16_t base = -1;  // base register unit of the store's memory operand
  int64_t lo = 0;     // first stored byte, relative to the base register
  int64_t hi = 0;     // end of the stored bytes, exclusive
  uint32_t insn = 0;  // the storing instruction
};

// A load that overlaps the newest store in play before it without lying
// inside it: store-to-load forwarding fails.
struct forward_miss {
  uint32_t load = 0;
  uint32_t store = 0;
};

struct func_walks {
  // By load, ascending.
  std::vector<forward_miss> forward_misses;
  // Calls, returns and jumps out of the function that control flow may
  // reach while the upper state is dirty, ascending; left out are those that
  // hand on a register whose upper half holds data (a return's wide result, a
  // call's or tail jump's wide arguments, and between functions of one
  // binary the registers the other side reads), where a vzeroupper would
  // destroy it.
  std::vector<uint32_t> dirty_exits;
  // Legacy-SSE instructions that may run while it is dirty, ascending.
  std::vector<uint32_t> dirty_sse;
};

// Both walks over every instruction of `f`. `caches`, those of f's binary,
// tell what the functions on the other side of its calls and returns read;
// without them (null) no exit is taken to hand a register on beyond what the
// ABI names.
func_walks walk_func(const func& f, const analysis_caches* caches);

// The positions in `hits` (ascending instruction indices, each given by
// `index_of(hits[j])`) whose instruction is one of `region` (ascending too),
// in order. Costs the smaller of the two lists, each entry searched for in the
// other, never the function.
template <class T, class Index>
std::vector<size_t> hits_in(std::span<const T> hits, std::span<const uint32_t> region,
                            const Index& index_of) {
  std::vector<size_t> out;
  if (hits.empty() || region.empty()) return out;
  auto below = [&](const T& h, uint32_t i) { return index_of(h) < i; };
  auto above = [&](uint32_t i, const T& h) { return i < index_of(h); };
  // Only the hits between the region's first and last instruction can be in
  // it.
  const size_t from = size_t(std::lower_bound(hits.begin(), hits.end(), region.front(), below) - hits.begin());
  const size_t to = size_t(std::upper_bound(hits.begin(), hits.end(), region.back(), above) - hits.begin());
  if (to - from <= region.size()) {
    for (size_t j = from; j < to; ++j)
      if (std::binary_search(region.begin(), region.end(), index_of(hits[j]))) out.push_back(j);
    return out;
  }
  for (uint32_t i : region) {
    auto it = std::lower_bound(hits.begin() + from, hits.begin() + to, i, below);
    if (it != hits.begin() + to && index_of(*it) == i) out.push_back(size_t(it - hits.begin()));
  }
  return out;
}

}  // namespace qelt
