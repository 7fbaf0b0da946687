// One x86-64 target: the LLVM MC objects for a triple and the register model
// of its ABI. Made once per binary (and once for the --cpus listing), then
// shared read-only by every thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "binary/machine/reg_model.h"
#include "llvm/MC/MCAsmInfo.h"
#include "llvm/MC/MCContext.h"
#include "llvm/MC/MCInstPrinter.h"
#include "llvm/MC/MCInstrAnalysis.h"
#include "llvm/MC/MCInstrInfo.h"
#include "llvm/MC/MCRegisterInfo.h"
#include "llvm/MC/MCSubtargetInfo.h"
#include "llvm/MC/TargetRegistry.h"
#include "llvm/TargetParser/Triple.h"

namespace qelt {

// Fields are destroyed in reverse order: printers and context go before the
// infos they refer to.
struct target {
  llvm::Triple triple;
  const llvm::Target* llvm_target = nullptr;
  std::unique_ptr<llvm::MCRegisterInfo> mri;
  std::unique_ptr<llvm::MCAsmInfo> mai;
  std::unique_ptr<llvm::MCInstrInfo> mii;
  // mii's name of each opcode, measured once: the analyses ask for names of
  // instructions by the million, each of which LLVM would measure again.
  std::vector<std::string_view> opcode_names;
  std::unique_ptr<llvm::MCInstrAnalysis> mia;
  std::unique_ptr<llvm::MCSubtargetInfo> sti;  // generic: CPU "", no features
  std::unique_ptr<llvm::MCContext> ctx;
  std::unique_ptr<llvm::MCInstPrinter> intel_printer;  // syntax variant 1
  std::unique_ptr<llvm::MCInstPrinter> att_printer;    // syntax variant 0
  reg_model regs;
};

// Builds the target for an x86-64 triple. Errors: Unimplemented
// "unsupported architecture: T" / "register model unavailable for T",
// Internal with LLVM's lookup text or "no disassembler for T".
// Safe to call from any thread.
absl::StatusOr<std::unique_ptr<target>> make_target(const llvm::Triple& triple, abi a);

// The unit of the register called `name`: any of LLVM's register names, in
// any case ("rax", "EAX", "xmm1"); no_unit when none is, or the register
// has no unit.
opt_reg_unit register_unit_named(const target& t, std::string_view name);

}  // namespace qelt
