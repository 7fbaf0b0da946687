#include "analysis/units.h"

#include <algorithm>

#include "analysis/blocks.h"
#include "core/fmt.h"

namespace qelt {

namespace {

bool contains(std::span<const uint32_t> sorted, uint32_t x) {
  return std::binary_search(sorted.begin(), sorted.end(), x);
}

// The unit's instructions in block b, ascending: found from the unit's list,
// so that a small unit in a large block costs its own size.
std::span<const uint32_t> unit_insns_in(const func& f, const unit& u, uint32_t b) {
  const block& bl = f.blocks[b];
  auto from = std::lower_bound(u.insns.begin(), u.insns.end(), bl.first);
  auto to = std::upper_bound(from, u.insns.end(), bl.last);
  return {from, to};
}

// A block holds a real instruction of the unit when one of its unit
// instructions is neither padding nor a trap.
bool holds_real_insn(const func& f, const unit& u, uint32_t b) {
  for (uint32_t i : unit_insns_in(f, u, b))
    if (!f.insns[i].has(insn_flag::nop | insn_flag::trap)) return true;
  return false;
}

struct path_frame {
  uint32_t b;
  // The unit's instructions in block b: [insn_from, insn_to) of its list,
  // found once when the block is pushed, for every path that passes it.
  uint32_t insn_from = 0, insn_to = 0;
  uint32_t succ[2];
  uint8_t nsucc = 0, next = 0;
  bool considered = false, recorded = false;
};

// The walker's lists, kept per thread so that each unit's walk reuses the
// room of the last; every walk sizes and clears them before use.
struct path_scratch {
  std::vector<uint8_t> on_path, visited;
  std::vector<path_frame> stack;
  std::vector<uint32_t> starts, sorted;
};

thread_local path_scratch path_lists;

struct path_walker {
  const func& f;
  unit& u;
  const bool loop_unit;
  std::vector<uint8_t>& on_path;
  std::vector<uint8_t>& visited;
  using frame = path_frame;
  std::vector<frame>& stack;
  bool stopped = false;

  path_walker(const func& fn, unit& un, path_scratch& sc)
      : f(fn),
        u(un),
        loop_unit(un.loop_index.has_value()),
        on_path(sc.on_path),
        visited(sc.visited),
        stack(sc.stack) {
    on_path.assign(fn.blocks.size(), 0);
    visited.assign(fn.blocks.size(), 0);
    stack.clear();
  }

  bool in_unit(uint32_t b) const { return contains(u.blocks, b); }

  // Returns false when the cap stopped the enumeration.
  bool record() {
    if (u.paths.size() >= max_paths) {
      u.paths_capped = true;
      stopped = true;
      return false;
    }
    // Most units have a few paths: room for all at once spares the regrowth.
    if (u.paths.empty()) u.paths.reserve(max_paths);
    path p;
    p.blocks.reserve(stack.size());
    size_t n = 0;
    for (const frame& fr : stack) n += fr.insn_to - fr.insn_from;
    p.insns.reserve(n);
    for (const frame& fr : stack) {
      p.blocks.push_back(fr.b);
      p.insns.insert(p.insns.end(), u.insns.begin() + fr.insn_from, u.insns.begin() + fr.insn_to);
    }
    u.paths.push_back(std::move(p));
    return true;
  }

  void push(uint32_t b) {
    frame fr;
    fr.b = b;
    on_path[b] = visited[b] = 1;
    const block& bl = f.blocks[b];
    const std::span<const uint32_t> mine = unit_insns_in(f, u, b);
    fr.insn_from = static_cast<uint32_t>(mine.data() - u.insns.data());
    fr.insn_to = fr.insn_from + static_cast<uint32_t>(mine.size());
    // A block cut off by the end of the region has no successors here: its
    // last instruction is not the unit's.
    if (!mine.empty() && mine.back() == bl.last) {
      if (bl.fallthrough) fr.succ[fr.nsucc++] = *bl.fallthrough;
      if (bl.taken && bl.taken != bl.fallthrough) fr.succ[fr.nsucc++] = *bl.taken;
    }
    stack.push_back(fr);
  }

  void walk(uint32_t s) {
    push(s);
    while (!stack.empty() && !stopped) {
      frame& top = stack.back();
      if (top.next < top.nsucc) {
        const uint32_t d = top.succ[top.next++];
        if (d >= f.blocks.size() || !in_unit(d)) {
          if (loop_unit) continue;  // paths do not follow loop exits
          top.considered = true;
          if (!top.recorded) {
            top.recorded = true;
            record();
          }
        } else {
          top.considered = true;
          if (!on_path[d]) {
            push(d);
          } else if (!top.recorded) {
            top.recorded = true;
            record();
          }
        }
        continue;
      }
      if (!top.considered && !record()) break;
      on_path[top.b] = 0;
      stack.pop_back();
    }
    for (const frame& fr : stack) on_path[fr.b] = 0;
    stack.clear();
  }
};

// Finds up to eight paths of a unit whose insns, blocks and entries are set;
// may append to its entries the blocks that the entries do not reach.
void enumerate_paths(const func& f, unit& u) {
  u.paths.clear();
  u.paths_capped = false;
  if (u.blocks.empty() || f.blocks.empty()) return;
  path_scratch& sc = path_lists;
  path_walker w(f, u, sc);
  // A copy: the walk below may append to the unit's entries.
  std::vector<uint32_t>& starts = sc.starts;
  starts.assign(u.entries.begin(), u.entries.end());
  for (uint32_t e : starts) {
    if (e >= f.blocks.size()) continue;
    w.walk(e);
    if (w.stopped) return;
  }

  std::vector<uint32_t>& sorted = sc.sorted;
  sorted.clear();
  for (uint32_t b : u.blocks)
    if (b < f.blocks.size()) sorted.push_back(b);
  if (sorted.empty()) return;
  auto key = [&](uint32_t b) { return b < f.block_order.size() ? f.block_order[b] : b; };
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return key(a) != key(b) ? key(a) < key(b) : a < b;
  });
  for (uint32_t b : sorted) {
    if (w.visited[b] || !holds_real_insn(f, u, b)) continue;
    if (u.paths.size() >= max_paths) {
      u.paths_capped = true;
      return;
    }
    u.entries.push_back(b);
    w.walk(b);
    if (w.stopped) return;
  }
  if (u.paths.empty()) {
    u.entries.push_back(sorted.front());
    w.walk(sorted.front());
  }
}

}  // namespace

std::vector<unit> make_units(const func& f, std::span<const uint32_t> region_insns,
                             std::span<const uint64_t> entries) {
  std::vector<unit> units;
  units.reserve(std::count_if(f.loops.begin(), f.loops.end(),
                              [](const loop& lp) { return lp.innermost; }));
  for (uint32_t l = 0; l < f.loops.size(); ++l) {
    const loop& lp = f.loops[l];
    if (!lp.innermost) continue;
    // Both lists are sorted: the search starts at the loop's first
    // instruction, so that a region of many loops is not walked per loop.
    auto from = lp.insns.empty() ? region_insns.begin()
                                 : std::lower_bound(region_insns.begin(), region_insns.end(),
                                                    lp.insns.front());
    if (!std::includes(from, region_insns.end(), lp.insns.begin(), lp.insns.end())) continue;
    unit u;
    u.label = format("loop@{:#x}", lp.lo);
    u.loop_index = l;
    u.insns = lp.insns;
    u.blocks = lp.blocks;
    u.entries = {lp.head};
    enumerate_paths(f, u);
    units.push_back(std::move(u));
  }
  if (!units.empty() || region_insns.empty()) return units;

  unit u;
  u.label = "region";
  u.insns.assign(region_insns.begin(), region_insns.end());
  for (uint32_t i : u.insns) {
    if (i >= f.insns.size()) continue;
    const uint32_t b = f.insns[i].block;
    if (u.blocks.empty() || u.blocks.back() != b) u.blocks.push_back(b);
  }
  for (uint64_t a : entries) {
    auto i = insn_at(f, a);
    if (i && contains(u.insns, *i)) u.entries.push_back(f.insns[*i].block);
  }
  if (u.entries.empty()) {
    for (uint32_t b : u.blocks) {
      if (b >= f.blocks.size()) continue;
      bool inner_pred = false;
      for (uint32_t p : f.blocks[b].preds)
        if (contains(u.blocks, p) && contains(u.insns, f.blocks[p].last)) inner_pred = true;
      if (!inner_pred && holds_real_insn(f, u, b)) u.entries.push_back(b);
    }
  }
  std::sort(u.entries.begin(), u.entries.end());
  u.entries.erase(std::unique(u.entries.begin(), u.entries.end()), u.entries.end());
  enumerate_paths(f, u);
  units.push_back(std::move(u));
  return units;
}

}  // namespace qelt
