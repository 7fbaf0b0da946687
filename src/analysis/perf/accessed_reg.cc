#include "analysis/perf/accessed_reg.h"

#include "binary/object/binary.h"
#include "llvm/MC/MCInstrDesc.h"

namespace qelt {

std::string accessed_reg_name(const func& f, std::span<const uint32_t> insns, int16_t unit) {
  const target& t = *f.binary->target;
  const reg_model& rm = t.regs;
  const std::string fallback(rm.unit_name(unit));
  if (!t.mii || !t.mri || rm.unit_class(unit) == reg_class::flags) return fallback;
  unsigned best = 0;
  auto consider = [&](unsigned r) {
    if (r == 0 || r >= rm.infos.size() || rm.unit_of(r) != unit) return;
    if (best == 0 || rm.infos[r].width > rm.infos[best].width) best = r;
  };
  for (uint32_t k : insns) {
    if (k >= f.insns.size()) continue;
    const packed_inst& inst = f.insns[k].inst;
    if (inst.getOpcode() >= t.mii->getNumOpcodes()) continue;
    for (const llvm::MCOperand& op : inst)
      if (op.isReg()) consider(op.getReg());
    const llvm::MCInstrDesc& d = t.mii->get(inst.getOpcode());
    for (llvm::MCPhysReg r : d.implicit_uses()) consider(r);
    for (llvm::MCPhysReg r : d.implicit_defs()) consider(r);
  }
  return best == 0 ? fallback : llvm::StringRef(t.mri->getName(best)).lower();
}

}  // namespace qelt
