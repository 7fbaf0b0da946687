/*
 * Builds the LLVM MC objects for one x86-64 triple and attaches the register model of its ABI.
 * make_target creates the objects in dependency order, checks the required ones, sets up both
 * printers and adds the model last, so a caller gets either a complete target or an error status.
 * register_unit_named then resolves register names against that finished target.
 */
#include "binary/machine/target.h"

#include <mutex>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "core/absl_view.h"
#include "llvm/MC/MCDisassembler/MCDisassembler.h"
#include "llvm/MC/MCTargetOptions.h"

extern "C" {
void LLVMInitializeX86TargetInfo();
void LLVMInitializeX86TargetMC();
void LLVMInitializeX86Disassembler();
}

namespace qelt {

namespace {

// The one-time registration of LLVM's X86 target pieces (info, MC,
// disassembler); make_target runs it under a process-wide once flag.
void init_x86_target() {
  LLVMInitializeX86TargetInfo();
  LLVMInitializeX86TargetMC();
  LLVMInitializeX86Disassembler();
}

}  // namespace

// The architecture is checked before LLVM is touched, so a refused triple registers nothing.
// Concurrent first callers wait in call_once until registration is complete, which lookupTarget
// depends on.
absl::StatusOr<std::unique_ptr<target>> make_target(const llvm::Triple& triple, abi a) {
  if (triple.getArch() != llvm::Triple::x86_64)
    return absl::UnimplementedError(absl::StrCat("unsupported architecture: ", triple.str()));
  static std::once_flag registered;
  std::call_once(registered, init_x86_target);

  auto t = std::make_unique<target>();
  t->triple = triple;
  std::string error;
  t->llvm_target = llvm::TargetRegistry::lookupTarget(t->triple, error);
  if (!t->llvm_target) return absl::InternalError(error);
  const llvm::Target& lt = *t->llvm_target;

  t->mri.reset(lt.createMCRegInfo(t->triple));
  // The assembler info is built from the register info, and the context below needs both plus the
  // subtarget info. A null result skips what depends on it and is reported by the joint check
  // further down.
  if (t->mri) t->mai.reset(lt.createMCAsmInfo(*t->mri, t->triple, llvm::MCTargetOptions()));
  t->mii.reset(lt.createMCInstrInfo());
  if (t->mii) {
    t->mia.reset(lt.createMCInstrAnalysis(t->mii.get()));
    t->opcode_names.reserve(t->mii->getNumOpcodes());
    for (unsigned op = 0; op < t->mii->getNumOpcodes(); ++op) {
      const llvm::StringRef name = t->mii->getName(op);
      // The position in opcode_names is the opcode. The views point at LLVM's own name strings, so
      // nothing is copied.
      t->opcode_names.emplace_back(name.data(), name.size());
    }
  }
  t->sti.reset(lt.createMCSubtargetInfo(t->triple, "", ""));
  if (t->mai && t->mri && t->sti)
    t->ctx = std::make_unique<llvm::MCContext>(t->triple, t->mai.get(), t->mri.get(),
                                               t->sti.get(), nullptr, nullptr, true);

  const std::string no_disassembler = absl::StrCat("no disassembler for ", triple.str());
  if (!t->mai || !t->mii || !t->mri || !t->ctx) return absl::InternalError(no_disassembler);
  t->intel_printer.reset(lt.createMCInstPrinter(t->triple, 1, *t->mai, *t->mii, *t->mri));
  t->att_printer.reset(lt.createMCInstPrinter(t->triple, 0, *t->mai, *t->mii, *t->mri));
  // Built only to prove that a disassembler can be made for this triple; the target does not keep
  // it.
  std::unique_ptr<llvm::MCDisassembler> probe(lt.createMCDisassembler(*t->sti, *t->ctx));
  if (!probe || !t->intel_printer || !t->att_printer) return absl::InternalError(no_disassembler);
  probe.reset();

  for (llvm::MCInstPrinter* p : {t->intel_printer.get(), t->att_printer.get()}) {
    p->setPrintImmHex(true);
    // Branches print their target address instead of the distance to it.
    p->setPrintBranchImmAsAddress(true);
  }

  t->regs = build_reg_model(*t->mri, a);
  if (t->regs.empty())
    return absl::UnimplementedError(absl::StrCat("register model unavailable for ", triple.str()));
  return t;
}

// Scans LLVM's whole register list, so sub-registers work too: "EAX" yields the unit of rax. It
// also accepts "eflags", whose unit find_unit knows only as "flags".
opt_reg_unit register_unit_named(const target& t, std::string_view name) {
  const unsigned n = t.mri ? t.mri->getNumRegs() : 0;
  for (unsigned r = 1; r < n; ++r)
    if (absl::EqualsIgnoreCase(t.mri->getName(r), to_absl(name)))
      return t.regs.unit_of(r);
  return no_unit;
}

}  // namespace qelt
