/*
 * Pins down the register model that a target carries: how registers are numbered as units, how
 * LLVM's registers map onto those units, and which units each calling convention keeps, clobbers
 * or passes values in. The tests take a target for one ABI and compare its tables with literal
 * expectations, going through small helpers that turn unit sets back into names. Unit numbers are
 * positions in one fixed list, so reordering that list changes the numbers expected in several
 * tests here. The last tests cover the set type itself and the making of targets.
 */
#include <gtest/gtest.h>

#include "support/targets.h"

#include <string>
#include <vector>

#include "binary/machine/target.h"

namespace qelt {
namespace {

// Searches by LLVM's own upper-case name, starting at 1 because LLVM reserves register 0 for "no
// register". An unknown name records a failure without stopping the test and returns 0, which is
// still a valid index into the register table.
unsigned llvm_reg(const target& t, std::string_view name) {
  for (unsigned r = 1; r < t.mri->getNumRegs(); ++r)
    if (name == t.mri->getName(r)) return r;
  ADD_FAILURE() << "no LLVM register " << name;
  return 0;
}

// Yields names in ascending unit order, so the expected lists below follow the unit numbering and
// not the order in which a convention passes arguments.
std::vector<std::string> names(const target& t, const reg_set& s) {
  std::vector<std::string> out;
  for (unsigned u : s) out.push_back(std::string(t.regs.unit_name(int(u))));
  return out;
}

// Both ends are included: ("zmm", 6, 15) gives ten names, zmm6 to zmm15.
std::vector<std::string> range(std::string_view stem, int lo, int hi) {
  std::vector<std::string> out;
  for (int i = lo; i <= hi; ++i) out.push_back(std::string(stem) + std::to_string(i));
  return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RegModel, UnitNumbering) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  const reg_model& m = sysv.regs;
  // Fatal on a mismatch, because the loop below indexes the per-unit tables up to 72.
  ASSERT_EQ(m.unit_count(), 73u);
  const std::vector<std::string> want = concat({
      {"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"},
      {"r16", "r17", "r18", "r19", "r22", "r23", "r24", "r25", "r26", "r27", "r30", "r31"},
      {"rbx", "r14", "r15", "r12", "r13", "r20", "r21", "r28", "r29", "rbp", "rsp"},
      range("zmm", 0, 31),
      range("k", 0, 7),
      {"flags"},
  });
  EXPECT_EQ(m.unit_names, want);
  // The classes are contiguous blocks: 32 general registers at 0-31, 32 vector registers at 32-63,
  // 8 masks at 64-71 and the flags at 72.
  for (unsigned u = 0; u < 73; ++u) {
    const reg_class want_cls = u < 32 ? reg_class::gpr
                               : u < 64 ? reg_class::vec
                               : u < 72 ? reg_class::mask
                                        : reg_class::flags;
    EXPECT_EQ(m.unit_classes[u], want_cls) << u;
    EXPECT_TRUE(m.class_units[size_t(want_cls)].test(u)) << u;
  }
  EXPECT_TRUE(m.class_units[0].empty());
  EXPECT_EQ(m.sp, 31);
  EXPECT_EQ(m.fp, 30);
  EXPECT_EQ(m.sp_set, reg_set({31}));
  EXPECT_EQ(reg_class_name(reg_class::none), "-");
  EXPECT_EQ(reg_class_name(reg_class::flags), "flags");
}

TEST(RegModel, LlvmRegistersMapToUnits) {
  struct row {
    const char* llvm;
    int unit;
    int width;
    reg_class cls;
    bool partial;
  };
  // Registers that overlap share one unit: AL, AH and RAX are all unit 0, and YMM16 is 32 + 16 =
  // 48. Writes of 8 or 16 bits leave the rest of the register intact and so count as partial,
  // while a 32-bit write clears the upper half and does not. Registers outside the model have unit
  // -1, though RIP still keeps its width.
  const row rows[] = {
      {"AL", 0, 1, reg_class::gpr, true},
      {"AH", 0, 1, reg_class::gpr, true},
      {"AX", 0, 2, reg_class::gpr, true},
      {"HAX", 0, 0, reg_class::gpr, true},
      {"EAX", 0, 4, reg_class::gpr, false},
      {"RAX", 0, 8, reg_class::gpr, false},
      {"R13B", 25, 1, reg_class::gpr, true},
      {"R31D", 20, 4, reg_class::gpr, false},
      {"SPL", 31, 1, reg_class::gpr, true},
      {"XMM5", 37, 16, reg_class::vec, false},
      {"YMM5", 37, 32, reg_class::vec, false},
      {"ZMM5", 37, 64, reg_class::vec, false},
      {"YMM16", 48, 32, reg_class::vec, false},
      {"K3", 67, 8, reg_class::mask, false},
      {"RIP", -1, 8, reg_class::none, false},
      {"EFLAGS", 72, 0, reg_class::flags, false},
      {"MM0", -1, 0, reg_class::none, false},
      {"ST0", -1, 0, reg_class::none, false},
      {"MXCSR", -1, 0, reg_class::none, false},
      {"CS", -1, 0, reg_class::none, false},
      {"FS", -1, 0, reg_class::none, false},
  };
  ASSERT_SET_UP(const target& t, test::test_target(abi::sysv));
  // The table is indexed directly by LLVM register number, so it needs one entry for each,
  // including the null register at 0.
  ASSERT_EQ(t.regs.infos.size(), t.mri->getNumRegs());
  const reg_info& null = t.regs.infos[0];
  EXPECT_EQ(null.reg_unit, -1);
  EXPECT_EQ(null.cls, reg_class::none);
  for (const row& r : rows) {
    const reg_info& info = t.regs.infos[llvm_reg(t, r.llvm)];
    EXPECT_EQ(info.reg_unit, r.unit) << r.llvm;
    EXPECT_EQ(info.width, r.width) << r.llvm;
    EXPECT_EQ(info.cls, r.cls) << r.llvm;
    EXPECT_EQ(info.partial_write, r.partial) << r.llvm;
  }
}

TEST(RegModel, SysvSets) {
  ASSERT_SET_UP(const target& t, test::test_target(abi::sysv));
  const reg_model& m = t.regs;
  EXPECT_EQ(names(t, m.callee_saved),
            (std::vector<std::string>{"rbx", "r14", "r15", "r12", "r13", "rbp"}));
  EXPECT_EQ(names(t, m.live_at_return),
            (std::vector<std::string>{"rax", "rdx", "rbx", "r14", "r15", "r12", "r13", "rbp",
                                      "rsp", "zmm0", "zmm1"}));
  // rax is live on entry although it is no integer parameter: System V variadic calls pass the
  // number of vector registers used in al.
  EXPECT_EQ(names(t, m.entry_live),
            concat({{"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9"}, range("zmm", 0, 7)}));
  // Exactly the units missing from callee_saved, apart from rsp, which is in neither set: 66
  // clobbered + 6 saved + rsp = 73.
  EXPECT_EQ(names(t, m.call_clobbered),
            concat({{"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"},
                    {"r16", "r17", "r18", "r19", "r22", "r23", "r24", "r25", "r26", "r27", "r30",
                     "r31", "r20", "r21", "r28", "r29"},
                    range("zmm", 0, 31), range("k", 0, 7), {"flags"}}));
  // Kept in argument order, unlike the sets: units 4, 3, 2, 1, 5, 6 are rdi, rsi, rdx, rcx, r8,
  // r9.
  EXPECT_EQ(m.int_params, (std::vector<opt_reg_unit>{4, 3, 2, 1, 5, 6}));
}

TEST(RegModel, Win64Sets) {
  ASSERT_SET_UP(const target& t, test::test_target(abi::win64));
  const reg_model& m = t.regs;
  // Unlike System V, this convention preserves rsi, rdi and vector registers 6 to 15, so they also
  // appear in live_at_return and drop out of call_clobbered.
  EXPECT_EQ(names(t, m.callee_saved),
            concat({{"rsi", "rdi", "rbx", "r14", "r15", "r12", "r13", "rbp"}, range("zmm", 6, 15)}));
  EXPECT_EQ(names(t, m.live_at_return),
            concat({{"rax", "rsi", "rdi", "rbx", "r14", "r15", "r12", "r13", "rbp", "rsp", "zmm0"},
                    range("zmm", 6, 15)}));
  EXPECT_EQ(names(t, m.entry_live), concat({{"rcx", "rdx", "r8", "r9"}, range("zmm", 0, 3)}));
  EXPECT_EQ(names(t, m.call_clobbered),
            concat({{"rax", "rcx", "rdx", "r8", "r9", "r10", "r11"},
                    {"r16", "r17", "r18", "r19", "r22", "r23", "r24", "r25", "r26", "r27", "r30",
                     "r31", "r20", "r21", "r28", "r29"},
                    range("zmm", 0, 5), range("zmm", 16, 31), range("k", 0, 7), {"flags"}}));
  EXPECT_EQ(m.int_params, (std::vector<opt_reg_unit>{1, 2, 5, 6}));
}

TEST(RegSet, Operations) {
  // The members sit on both sides of the 63/64 boundary and at the top of the range, where an
  // error in splitting a unit number into word and bit would show.
  reg_set a{0, 63, 64, 127};
  const reg_set b{63, 100};
  EXPECT_EQ(a.count(), 4u);
  EXPECT_EQ(a.units(), (std::vector<unsigned>{0, 63, 64, 127}));
  EXPECT_EQ((a | b).units(), (std::vector<unsigned>{0, 63, 64, 100, 127}));
  EXPECT_EQ((a & b).units(), (std::vector<unsigned>{63}));
  EXPECT_EQ((a - b).units(), (std::vector<unsigned>{0, 64, 127}));
  EXPECT_FALSE(a.test(128));
  // -1 is the "no unit" value of the register table, and asking for it is answered with false.
  EXPECT_FALSE(a.test_opt(-1));
  a.set(200);  // beyond the set: ignored, not a write out of bounds
  EXPECT_EQ(a.count(), 4u);
  a.reset(0);
  EXPECT_FALSE(a.test(0));
}

TEST(Target, RefusesOtherArchitectures) {
  // i386 shows that being x86 is not enough: the target must be 64-bit. The message repeats the
  // whole triple.
  for (const char* triple : {"i386-unknown-linux-gnu", "aarch64-unknown-linux-gnu"}) {
    auto r = make_target(llvm::Triple(triple), abi::sysv);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kUnimplemented);
    EXPECT_EQ(r.status().message(), std::string("unsupported architecture: ") + triple);
  }
}

TEST(Target, ObjectsAndPrinters) {
  ASSERT_SET_UP(const target& t, test::test_target(abi::sysv));
  EXPECT_EQ(t.triple.str(), "x86_64-unknown-linux-gnu");
  EXPECT_TRUE(t.llvm_target && t.mri && t.mai && t.mii && t.mia && t.sti && t.ctx);
  // Must hold before the printers are dereferenced below.
  ASSERT_TRUE(t.intel_printer && t.att_printer);
  EXPECT_TRUE(t.intel_printer->getPrintImmHex());
  EXPECT_TRUE(t.att_printer->getPrintImmHex());
}

}  // namespace
}  // namespace qelt
