#include "analysis/blocks.h"

#include <algorithm>

#include "binary/object/binary.h"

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

}  // namespace

std::vector<reg_set> build_blocks(func& f, const reg_set& leave_live) {
  const uint32_t n = static_cast<uint32_t>(f.insns.size());
  std::vector<reg_set> exit_live;
  if (n == 0) return exit_live;

  // Leaders: the entry, whatever follows a terminator, and every branch
  // target that starts an instruction of this function.
  std::vector<uint8_t> leader(n, 0);
  leader[0] = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const insn& in = f.insns[i];
    if (in.has(terminator_mask) && i + 1 < n) leader[i + 1] = 1;
    if (in.has(insn_flag::branch) && in.branch_target) {
      if (auto t = insn_at(f, *in.branch_target)) leader[*t] = 1;
    }
  }

  f.blocks.clear();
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
  for (uint32_t j = 0; j < nb; ++j) {
    block& b = f.blocks[j];
    const insn& w = f.insns[b.last];
    if (w.has(insn_flag::branch)) {
      if (w.has(insn_flag::indirect)) {
        f.cfg_approximate = true;
      } else if (auto t = w.branch_target ? insn_at(f, *w.branch_target) : std::nullopt) {
        b.taken = f.insns[*t].block;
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

}  // namespace qelt
