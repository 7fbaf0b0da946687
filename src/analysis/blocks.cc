#include "analysis/blocks.h"

#include <algorithm>
#include <vector>

#include "binary/object/binary.h"
#include "binary/object/function_names.h"

namespace qelt {

namespace {

// A call to a function that never returns ends its block like a trap: the
// code after it (a landing pad, another function's cold part) is reached
// from elsewhere, if at all.
constexpr uint32_t terminator_mask =
    insn_flag::branch | insn_flag::ret | insn_flag::trap | insn_flag::noreturn;
constexpr uint32_t no_fallthrough_mask = insn_flag::ret | insn_flag::trap | insn_flag::noreturn;

bool is_unconditional_branch(const insn& i) {
  return i.has(insn_flag::branch) && !i.has(insn_flag::cond);
}

// The instruction index each direct branch goes to, in instruction order
// (UINT32_MAX where none of the function starts there): found once for the
// leaders and read again for the edges. Kept by each thread from function to
// function.
thread_local std::vector<uint32_t> branch_target_insns;
// The instructions' addresses, in order: the search for a branch target
// reads these 8 bytes apiece rather than whole instruction records.
thread_local std::vector<uint64_t> block_insn_addresses;

}  // namespace

std::vector<reg_set> build_blocks(func& f, const reg_set& leave_live) {
  const uint32_t n = static_cast<uint32_t>(f.insns.size());
  std::vector<reg_set> exit_live;
  if (n == 0) return exit_live;

  // Leaders: the entry, whatever follows a terminator, and every branch
  // target that starts an instruction of this function.
  std::vector<uint8_t> leader(n, 0);
  leader[0] = 1;
  std::vector<uint32_t>& targets = branch_target_insns;
  targets.clear();
  std::vector<uint64_t>& addresses = block_insn_addresses;
  addresses.resize(n);
  for (uint32_t i = 0; i < n; ++i) addresses[i] = f.insns[i].address;
  // As insn_at finds it.
  auto insn_index = [&](uint64_t a) -> uint32_t {
    const auto it = std::lower_bound(addresses.begin(), addresses.end(), a);
    return it == addresses.end() || *it != a ? UINT32_MAX : uint32_t(it - addresses.begin());
  };
  for (uint32_t i = 0; i < n; ++i) {
    const insn& in = f.insns[i];
    if (in.has(terminator_mask) && i + 1 < n) leader[i + 1] = 1;
    if (in.has(insn_flag::branch) && in.branch_target) {
      const uint32_t t = insn_index(*in.branch_target);
      if (t != UINT32_MAX) leader[t] = 1;
      targets.push_back(t);
    }
  }

  f.blocks.clear();
  f.blocks.reserve(static_cast<size_t>(std::count(leader.begin(), leader.end(), uint8_t{1})));
  for (uint32_t i = 0; i < n; ++i) {
    if (leader[i]) {
      f.blocks.emplace_back();
      f.blocks.back().first = i;
    }
    f.blocks.back().last = i;
    f.insns[i].block = static_cast<uint32_t>(f.blocks.size() - 1);
  }

  const uint32_t nb = static_cast<uint32_t>(f.blocks.size());
  exit_live.assign(nb, reg_set{});
  // A branch ends its block, so the blocks' last instructions meet the
  // branches in the order the first pass found their targets.
  size_t next_target = 0;
  for (uint32_t j = 0; j < nb; ++j) {
    block& b = f.blocks[j];
    const insn& w = f.insns[b.last];
    if (w.has(insn_flag::branch)) {
      const uint32_t t = w.branch_target ? targets[next_target++] : UINT32_MAX;
      if (w.has(insn_flag::indirect)) {
        f.cfg_approximate = true;
      } else if (t != UINT32_MAX) {
        b.taken = f.insns[t].block;
      } else {
        exit_live[j] = leave_live;
      }
    }
    if (!w.has(no_fallthrough_mask) && !is_unconditional_branch(w) && j + 1 < nb)
      b.fallthrough = j + 1;
  }

  for (uint32_t j = 0; j < nb; ++j) {
    block& b = f.blocks[j];
    if (b.taken) b.succs.push_back(*b.taken);
    if (b.fallthrough && b.fallthrough != b.taken) b.succs.push_back(*b.fallthrough);
    std::sort(b.succs.begin(), b.succs.end());
    for (uint32_t s : b.succs) f.blocks[s].preds.push_back(j);
  }
  return exit_live;
}

std::vector<reg_set> build_blocks(func& f) {
  reg_set leave_live;
  if (f.binary && f.binary->target) {
    const reg_model& m = f.binary->target->regs;
    leave_live = m.callee_saved | m.entry_live;
  }
  return build_blocks(f, leave_live);
}

namespace {

// The working lists of mark_unreached, kept by each thread from function to
// function.
struct unreached_scratch {
  std::vector<std::pair<uint32_t, uint32_t>> pads;  // (block of the call, pad)
  std::vector<uint8_t> reached;
  std::vector<uint32_t> work;
};

thread_local unreached_scratch unreached_lists;

}  // namespace

void mark_unreached(func& f, std::span<const unwind_edge> unwind) {
  const uint32_t n = static_cast<uint32_t>(f.blocks.size());
  if (n == 0) return;
  unreached_scratch& w = unreached_lists;
  // The landing pads by the block of their call; the order among one
  // block's pads does not change what is reached.
  std::vector<std::pair<uint32_t, uint32_t>>& pads = w.pads;
  pads.clear();
  for (const unwind_edge& e : unwind)
    if (e.pad && e.call < f.insns.size() && f.insns[e.call].block < n)
      pads.push_back({f.insns[e.call].block, *e.pad});
  std::sort(pads.begin(), pads.end());
  const bool own_symbol =
      f.binary != nullptr && function_starting_at(*f.binary, f.section, f.lo) != nullptr;
  std::vector<uint8_t>& reached = w.reached;
  reached.assign(n, 0);
  std::vector<uint32_t>& work = w.work;
  work.clear();
  auto reach = [&](uint32_t b) {
    if (b < n && !reached[b]) {
      reached[b] = 1;
      work.push_back(b);
    }
  };
  reach(0);
  if (f.cfg_approximate || !own_symbol)
    for (uint32_t b = 1; b < n; ++b)
      if (f.blocks[b].preds.empty()) reach(b);
  while (!work.empty()) {
    const uint32_t b = work.back();
    work.pop_back();
    for (uint32_t s : f.blocks[b].succs) reach(s);
    if (pads.empty()) continue;
    auto it = std::lower_bound(pads.begin(), pads.end(), std::pair<uint32_t, uint32_t>{b, 0});
    for (; it != pads.end() && it->first == b; ++it) reach(it->second);
  }
  for (uint32_t b = 0; b < n; ++b) {
    if (reached[b]) continue;
    for (uint32_t i = f.blocks[b].first; i <= f.blocks[b].last && i < f.insns.size(); ++i)
      f.insns[i].flags |= insn_flag::unreached;
  }
}

}  // namespace qelt
