/*
 * Folds LLVM's x86 registers onto register units and derives an ABI's register sets from lists of
 * names. build_reg_model first numbers the units, then maps LLVM's registers to a unit, class and
 * width, and last resolves the ABI's names through find_unit. The order matters, because the later
 * steps read the unit tables that the first one fills. When a width class is missing the result is
 * an empty model, which make_target turns into an error.
 */
#include "binary/machine/reg_model.h"

#include <initializer_list>

#include "absl/strings/ascii.h"
#include "llvm/MC/MCRegisterInfo.h"

namespace qelt {

opt_reg_unit reg_model::find_unit(std::string_view name) const {
  for (size_t u = 0; u < unit_names.size(); ++u)
    if (unit_names[u] == name) return static_cast<opt_reg_unit>(u);
  return no_unit;
}

namespace {

// The classes that give widths, in the order they are tested.
struct width_class {
  const char* name;
  uint8_t width;
};
constexpr width_class width_classes[] = {
    {"GR8", 1},     {"GR16", 2},    {"GR32", 4},  {"GR64", 8},
    {"VR128X", 16}, {"VR256X", 32}, {"VR512", 64}, {"VK64", 8},
};

const llvm::MCRegisterClass* find_class(const llvm::MCRegisterInfo& mri, std::string_view name) {
  for (const llvm::MCRegisterClass& rc : mri.regclasses())
    if (std::string_view(mri.getRegClassName(&rc)) == name) return &rc;
  return nullptr;
}

unsigned find_reg(const llvm::MCRegisterInfo& mri, std::string_view name) {
  for (unsigned r = 1; r < mri.getNumRegs(); ++r)
    if (std::string_view(mri.getName(r)) == name) return r;
  // LLVM numbers real registers from 1, so 0 is free to mean not found.
  return 0;
}

// Vector registers are listed as zmm because units take their names from VR512; "xmm0" would find
// no unit.
struct abi_names {
  std::initializer_list<std::string_view> callee_saved, returns, entry_live, int_params;
};

const abi_names& names_of(abi a) {
  static const abi_names sysv = {
      {"rbx", "rbp", "r12", "r13", "r14", "r15"},
      {"rax", "rdx", "zmm0", "zmm1"},
      {"rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax", "zmm0", "zmm1", "zmm2", "zmm3", "zmm4",
       "zmm5", "zmm6", "zmm7"},
      {"rdi", "rsi", "rdx", "rcx", "r8", "r9"},
  };
  static const abi_names win64 = {
      {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15", "zmm6", "zmm7", "zmm8", "zmm9",
       "zmm10", "zmm11", "zmm12", "zmm13", "zmm14", "zmm15"},
      {"rax", "zmm0"},
      {"rcx", "rdx", "r8", "r9", "zmm0", "zmm1", "zmm2", "zmm3"},
      {"rcx", "rdx", "r8", "r9"},
  };
  return a == abi::win64 ? win64 : sysv;
}

reg_set set_of(const reg_model& m, std::initializer_list<std::string_view> names) {
  reg_set s;
  for (auto n : names)
    if (opt_reg_unit u = m.find_unit(n); u >= 0) s.set(unsigned(u));
  return s;
}

}  // namespace

reg_model build_reg_model(const llvm::MCRegisterInfo& mri, abi a) {
  const llvm::MCRegisterClass* classes[std::size(width_classes)];
  for (size_t i = 0; i < std::size(width_classes); ++i) {
    classes[i] = find_class(mri, width_classes[i].name);
    if (!classes[i]) return {};
  }
  const unsigned eflags = find_reg(mri, "EFLAGS");
  const unsigned rip = find_reg(mri, "RIP");

  reg_model m;
  const unsigned nregs = mri.getNumRegs();
  std::vector<int> unit_of_reg(nregs, -1);
  // A unit's number is the length of unit_names before the push, which keeps names, classes and
  // class_units in step. With 32 general-purpose, 32 vector and 8 mask units before it, flags
  // becomes unit 72.
  auto add_unit = [&](unsigned r, std::string name, reg_class cls) {
    const auto u = static_cast<unsigned>(m.unit_names.size());
    unit_of_reg[r] = int(u);
    m.unit_names.push_back(std::move(name));
    m.unit_classes.push_back(cls);
    m.class_units[size_t(cls)].set(u);
  };
  // GR64, VR512 and VK64 are classes 3, 6 and 7 of the width table.
  const std::pair<const llvm::MCRegisterClass*, reg_class> unit_classes[] = {
      {classes[3], reg_class::gpr}, {classes[6], reg_class::vec}, {classes[7], reg_class::mask}};
  for (auto [rc, cls] : unit_classes)
    for (llvm::MCPhysReg r : *rc) {
      // GR64 also contains rip, which must stay without a unit.
      if (r == rip || r >= nregs || unit_of_reg[r] >= 0) continue;
      add_unit(r, absl::AsciiStrToLower(mri.getName(r)), cls);
    }
  if (eflags) add_unit(eflags, "flags", reg_class::flags);

  m.infos.assign(nregs, reg_info{});
  for (unsigned r = 1; r < nregs; ++r) {
    reg_info& info = m.infos[r];
    // The walk starts at r itself and climbs: al has no unit of its own, so it takes that of rax,
    // with width 1 from GR8.
    for (llvm::MCPhysReg s : mri.superregs_inclusive(r))
      if (s < nregs && unit_of_reg[s] >= 0) {
        info.reg_unit = static_cast<opt_reg_unit>(unit_of_reg[s]);
        info.cls = m.unit_classes[unit_of_reg[s]];
        break;
      }
    for (size_t i = 0; i < std::size(width_classes); ++i)
      if (classes[i]->contains(r)) {
        info.width = width_classes[i].width;
        break;
      }
    // A 4-byte write clears the upper half of its 64-bit register, while a 1- or 2-byte write
    // keeps the other bits.
    info.partial_write = info.cls == reg_class::gpr && info.width < 3;
  }

  // sp is unsigned, so an absent rsp (-1) is clamped to 0 instead of wrapping to 65535.
  m.sp = static_cast<reg_unit_t>(std::max<opt_reg_unit>(m.find_unit("rsp"), 0));
  m.fp = m.find_unit("rbp");
  m.sp_set.set(m.sp);

  const abi_names& n = names_of(a);
  m.callee_saved = set_of(m, n.callee_saved);
  m.entry_live = set_of(m, n.entry_live);
  // An absent register is pushed as -1, unlike in set_of, so that later arguments keep their
  // positions.
  for (auto p : n.int_params) m.int_params.push_back(m.find_unit(p));
  for (unsigned u = 0; u < m.unit_count(); ++u)
    if (u != m.sp && !m.callee_saved.test(u)) m.call_clobbered.set(u);
  m.live_at_return = set_of(m, n.returns) | m.callee_saved | m.sp_set;
  return m;
}

}  // namespace qelt
