#include "analysis/parking.h"

#include <algorithm>
#include <limits>
#include <map>

#include "binary/machine/target.h"

namespace qelt {

namespace {

constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

// The unit of register operand k of `i`, -1 when operand k is missing, not a
// register, or a register without a unit.
int operand_unit(const target& t, const insn& i, unsigned k) {
  if (k >= i.inst.getNumOperands()) return -1;
  const llvm::MCOperand& op = i.inst.getOperand(k);
  if (!op.isReg()) return -1;
  return t.regs.unit_of(op.getReg().id());
}

// The smaller width of the first two register operands of a move between
// register classes (the bytes the parked value can have).
uint8_t moved_width(const target& t, const insn& i) {
  uint8_t w[2] = {0, 0};
  unsigned n = 0;
  for (unsigned k = 0; k < i.inst.getNumOperands() && n < 2; ++k) {
    const llvm::MCOperand& op = i.inst.getOperand(k);
    if (!op.isReg() || !op.getReg().isValid()) continue;
    unsigned r = op.getReg().id();
    w[n++] = r < t.regs.infos.size() ? t.regs.infos[r].width : 0;
  }
  return n < 2 ? 0 : std::min(w[0], w[1]);
}

struct walk_item {
  reg_set set;
  uint32_t first;
  uint32_t blk;
};

}  // namespace

std::vector<spill_slot> find_parking(const func& f, const target& t) {
  const reg_model& m = t.regs;
  std::map<int, spill_slot> parked;  // by parking unit
  std::vector<uint32_t> entered(f.blocks.size(), none);
  std::vector<walk_item> walk;
  std::vector<uint32_t> restores;
  const uint32_t n = static_cast<uint32_t>(f.insns.size());

  for (uint32_t i = 0; i < n; ++i) {
    const insn& mv = f.insns[i];
    if (!mv.has(insn_flag::cross_class) || mv.block >= f.blocks.size()) continue;
    const reg_class src_cls = m.unit_class(mv.copy_source);
    restores.clear();
    walk.clear();
    walk.push_back({mv.defs, i + 1, mv.block});
    bool rejected = false;

    while (!walk.empty() && !rejected) {
      walk_item it = walk.back();
      walk.pop_back();
      const block& b = f.blocks[it.blk];
      reg_set set = it.set;
      for (uint32_t k = it.first; k <= b.last && k < n && set.any(); ++k) {
        const insn& in = f.insns[k];
        if (in.has(insn_flag::call | insn_flag::ret)) {
          set.clear();
          break;
        }
        if ((in.uses & set).any()) {
          if (in.has(insn_flag::cross_class) &&
              src_cls != reg_class::none && m.unit_class(operand_unit(t, in, 0)) == src_cls) {
            restores.push_back(k);
          } else if (in.lowering == lowering_class::move && !in.has_memory) {
            set |= in.defs;
          } else if (in.has(insn_flag::store) && !in.has(insn_flag::load) && in.has_memory &&
                     (in.base == int(m.sp) ||
                      (f.frame_pointer && m.fp >= 0 && in.base == m.fp))) {
            // Storing the parked copy to the stack leaves it where it is.
          } else {
            rejected = true;
            break;
          }
        } else {
          set -= in.defs;
        }
      }
      if (rejected) break;
      if (b.last < n && (set & f.insns[b.last].live_after).any()) {
        for (uint32_t s : b.succs) {
          if (s >= f.blocks.size() || entered[s] == i) continue;
          entered[s] = i;
          walk.push_back({set, f.blocks[s].first, s});
        }
      }
    }
    if (rejected || restores.empty()) continue;

    const int unit = operand_unit(t, mv, 0);
    if (unit < 0) continue;
    spill_slot& slot = parked[unit];
    slot.park = static_cast<int16_t>(unit);
    slot.stores.push_back(i);
    slot.reloads.insert(slot.reloads.end(), restores.begin(), restores.end());
    slot.width = std::max(slot.width, moved_width(t, mv));
  }

  std::vector<spill_slot> out;
  out.reserve(parked.size());
  for (auto& [unit, slot] : parked) {
    std::sort(slot.reloads.begin(), slot.reloads.end());
    slot.reloads.erase(std::unique(slot.reloads.begin(), slot.reloads.end()), slot.reloads.end());
    out.push_back(std::move(slot));
  }
  return out;
}

}  // namespace qelt
