#include "analysis/trips/level_walk.h"

#include <algorithm>

#include "binary/func.h"

namespace qelt {

std::optional<uint32_t> block_loop(const func& f, uint32_t b) {
  if (b >= f.blocks.size()) return std::nullopt;
  const block& bl = f.blocks[b];
  if (bl.first <= bl.last && bl.first < f.insns.size()) {
    const std::optional<uint32_t> l = f.insns[bl.first].innermost_loop;
    if (!l || *l < f.loops.size()) return l;
    return std::nullopt;
  }
  // An empty block has no first instruction to ask.
  std::optional<uint32_t> best;
  for (uint32_t l = 0; l < f.loops.size(); ++l) {
    const loop& lp = f.loops[l];
    if (!std::binary_search(lp.blocks.begin(), lp.blocks.end(), b)) continue;
    if (!best || lp.depth > f.loops[*best].depth) best = l;
  }
  return best;
}

bool at_level(const func& f, std::optional<uint32_t> level, uint32_t b) {
  const std::optional<uint32_t> m = block_loop(f, b);
  if (m == level) return true;
  return m && f.loops[*m].head == b && f.loops[*m].parent == level;
}

std::optional<uint8_t> exit_orderings(const flags_record& flags, std::optional<unsigned> cond,
                                      bool taken) {
  using namespace ordering;
  if (!cond || flags.kind == flags_kind::none || *cond < 2 || *cond > 15) return std::nullopt;
  constexpr int absent = -1;
  // Per even code 2..14 and flags kind compare, logic, arith: the orderings
  // for which the even code holds.
  static constexpr int table[7][3] = {
      {less, 0, absent},                          // B
      {equal, equal, equal},                      // E
      {less | equal, equal, absent},              // BE
      {less, less, less},                         // S
      {absent, absent, absent},                   // P
      {less, less, less},                         // L
      {less | equal, less | equal, less | equal}  // LE
  };
  const int col = flags.kind == flags_kind::compare ? 0 : flags.kind == flags_kind::logic ? 1 : 2;
  const int cell = table[*cond / 2 - 1][col];
  if (cell == absent) return std::nullopt;
  uint8_t holds = uint8_t(cell);
  if (*cond & 1) holds = uint8_t(all & ~holds);
  return taken ? holds : uint8_t(all & ~holds);
}

void propagate_state(level_walk& walk, uint32_t to_block, const walk_state& state,
                     std::optional<unsigned> cond, bool taken) {
  const func& f = *walk.ctx->func;
  if (walk.level) {
    const loop& l = f.loops[*walk.level];
    if (to_block == l.head) {
      std::optional<walk_state>& back = walk.result->back_edge;
      if (back)
        back = join_states(*back, state);
      else
        back = state;
      return;
    }
    if (!std::binary_search(l.blocks.begin(), l.blocks.end(), to_block)) {
      walk.result->exits.push_back({to_block, state, exit_orderings(state.flags, cond, taken)});
      return;
    }
  }
  if (to_block >= f.blocks.size() || !at_level(f, walk.level, to_block)) return;
  auto it = walk.block_states.find(to_block);
  if (it == walk.block_states.end())
    walk.block_states.emplace(to_block, state);
  else
    it->second = join_states(it->second, state);
}

}  // namespace qelt
