#include "analysis/trips/apply_insn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/trips/conditions.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/forms_testing.h"
#include "analysis/trips/memory.h"
#include "support/loaded.h"
#include "support/targets.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;
using test::arith;
using test::cmp;
using test::logic;

// Entry inputs of every snippet: the stack pointer, two integer parameters
// in rdi and rsi, and rbx and rbp as unnamed registers.
enum : uint32_t { rsp = 0, n = 1, m = 2, k = 3, bp = 4 };

struct Snippet {
  std::unique_ptr<func> f;
  walk_ctx ctx;
  walk_state s;

  explicit Snippet(std::string_view name) {
    // A missing fixture or function has failed the test; the snippet then
    // stays empty on the plain target, and run() applies nothing.
    const binary* bin = test::load_fixture("trips_snippets.o");
    if (bin) f = test::decode_named(*bin, name);
    const target* t = bin ? bin->target.get() : test::test_target(abi::sysv);
    ctx = test::walk_context(t, f.get(),
                             {test::named_input("rsp", 0, 0), test::named_input("rdi", 1, 0),
                              test::named_input("rsi", 1, 1), test::named_input("rbx", 2, 19),
                              test::named_input("rbp", 2, 21)});
    s = empty_state(ctx);
    for (uint32_t id = 0; id < ctx.inputs.size(); ++id)
      s.regs.edit(unit(ctx.inputs[id].key.c_str())) = input_value(id);
  }
  unsigned unit(const char* reg) const {
    const opt_reg_unit u = ctx.reg_model->find_unit(reg);
    EXPECT_GE(u, 0) << reg;
    return unsigned(u);
  }
  opt_form& reg(const char* name) { return s.regs.edit(unit(name)); }
  opt_form& byte_form(const char* name) { return s.regs.edit(ctx.reg_model->unit_count() + unit(name)); }
  // Applies every instruction of the snippet.
  Snippet& run() {
    EXPECT_TRUE(f && !f->insns.empty());
    if (f)
      for (const insn& in : f->insns) apply_insn(ctx, s, in);
    return *this;
  }
  opt_form load(const sym_form& a, uint8_t w) { return load_form(ctx, s, a, w); }
  // How decisions read a form: its residues as their ranges.
  opt_form ranged(const opt_form& x) const { return residues_as_ranges(ctx.inputs, x); }
};


TEST(ApplyInsn, OpcodeStems) {
  EXPECT_EQ(opcode_stem("MOV64rm"), "MOV");
  EXPECT_EQ(opcode_stem("SHLX64rr"), "SHLX");
  EXPECT_EQ(opcode_stem("SETCCr"), "SETCC");
  EXPECT_EQ(opcode_stem("MOVSX64rr32"), "MOVSX");
  EXPECT_EQ(opcode_stem("anything"), "");
}

TEST(ApplyInsn, MovesAndWidthRules) {
  Snippet a("mov_regs");
  a.reg("rax") = cst(-7);
  a.reg("r8") = cst(-1);
  a.run();
  EXPECT_EQ(a.reg("rax"), cst(0xffffffff));  // a 32-bit write clears the upper half
  EXPECT_EQ(a.reg("rcx"), lin({{n, 1}}));
  EXPECT_EQ(a.reg("rdx"), lin({{m, 1}}));  // symbolic values are not truncated
  EXPECT_EQ(a.reg("r8"), cst(5));
  EXPECT_EQ(a.reg("r9"), cst(-2));

  Snippet al("mov_al");
  al.reg("rax") = cst(0x1234);
  EXPECT_EQ(al.run().reg("rax"), cst(0x1205));
  Snippet ah("mov_ah");
  ah.reg("rax") = cst(0x1234);
  EXPECT_EQ(ah.run().reg("rax"), cst(0x0534));
  Snippet ah_unknown("mov_ah");
  ah_unknown.run();
  EXPECT_EQ(ah_unknown.reg("rax"), std::nullopt);
  EXPECT_EQ(ah_unknown.byte_form("rax"), std::nullopt);  // AH never gives a byte form

  // A byte range into a zero register is the register's value; into any other
  // register it is the byte form.
  Snippet zero("mov_al_range");
  zero.reg("rax") = cst(0);
  zero.byte_form("rcx") = cst(0, 1);
  EXPECT_EQ(zero.run().reg("rax"), cst(0, 1));
  Snippet other("mov_al_range");
  other.reg("rax") = cst(0x100);
  other.byte_form("rcx") = cst(0, 1);
  other.run();
  EXPECT_EQ(other.reg("rax"), std::nullopt);
  EXPECT_EQ(other.byte_form("rax"), cst(0, 1));
}

TEST(ApplyInsn, HighByteAndNarrowReads) {
  Snippet s("high_byte_read");
  s.reg("rax") = cst(-1);
  s.run();
  EXPECT_EQ(s.reg("rcx"), cst(255));
  EXPECT_EQ(s.reg("rdx"), cst(255));
  EXPECT_EQ(s.reg("r8"), std::nullopt);  // 2-byte write into an unknown r8
  Snippet u("high_byte_read");
  u.reg("rax") = lin({{n, 1}});
  u.reg("r8") = cst(0);
  u.run();
  EXPECT_EQ(u.reg("rcx"), cst(0, 255));
  EXPECT_EQ(u.reg("r8"), cst(0, 65535));
}

TEST(ApplyInsn, LeaAndSignExtension) {
  Snippet lea("lea_scaled");
  lea.run();
  EXPECT_EQ(lea.reg("rax"), lin({{n, 1}, {m, 2}}, 8));
  const insn& second = lea.f->insns[1];
  EXPECT_EQ(lea.reg("rcx"), cst(int64_t(second.address + second.length + 0x100)));

  Snippet cdqe("cdqe_neg");
  cdqe.reg("rax") = cst(0xffffffff);
  EXPECT_EQ(cdqe.run().reg("rax"), cst(-1));
  Snippet cdqe_pos("cdqe_neg");
  cdqe_pos.reg("rax") = cst(0x7fffffff);
  EXPECT_EQ(cdqe_pos.run().reg("rax"), cst(0x7fffffff));

  Snippet sx("movsx_byte");
  sx.reg("rcx") = cst(0x80);
  sx.run();
  EXPECT_EQ(sx.reg("rax"), cst(-128));
  EXPECT_EQ(sx.reg("rdx"), cst(0xffffff80));
  EXPECT_EQ(sx.reg("r8"), cst(0x80));
  EXPECT_EQ(sx.reg("r9"), cst(-32768, 32767));  // unknown stack word
  Snippet sx_unknown("movsx_byte");
  sx_unknown.run();
  EXPECT_EQ(sx_unknown.reg("rax"), cst(-128, 127));
  EXPECT_EQ(sx_unknown.reg("r8"), cst(0, 255));

  Snippet sxd("movsxd_reg");
  sxd.reg("rcx") = cst(-1);
  sxd.run();
  EXPECT_EQ(sxd.reg("rax"), cst(-1));  // the 32-bit pattern 0xffffffff, sign-extended
  EXPECT_EQ(sxd.reg("rdx"), lin({{n, 1}}));
}

// while (*p) p++: a loaded byte may be zero, so the loop's exit stays open.
TEST(ApplyInsn, ByteScansMayEnd) {
  for (const char* name : {"byte_scan", "byte_cmp"}) {
    Snippet s(name);
    s.run();
    EXPECT_EQ(eval_condition(s.ctx, s.s.flags, 4), std::nullopt) << name;  // E
    EXPECT_EQ(eval_condition(s.ctx, s.s.flags, 5), std::nullopt) << name;  // NE
  }
}

TEST(ApplyInsn, SignExtensionOfUnknownWidth) {
  Snippet s("movsx_byte");
  insn in = s.f->insns[3];  // movsx r9, word ptr [rsp - 16]
  in.access_size = 0;
  s.reg("r9") = cst(1);
  apply_insn(s.ctx, s.s, in);
  EXPECT_EQ(s.reg("r9"), std::nullopt);
}

TEST(ApplyInsn, NarrowStoresAreMasked) {
  Snippet s("movzx_stored_byte");
  s.run();
  EXPECT_EQ(s.reg("rcx"), cst(0xf0));
  EXPECT_EQ(s.reg("rdx"), cst(0xfffffffe));  // movsx edx, word -2
}

TEST(ApplyInsn, TwoOperandAlu) {
  Snippet x("xor_same");
  x.run();
  EXPECT_EQ(x.reg("rax"), cst(0));
  EXPECT_EQ(x.s.flags, logic(cst(0), 4));

  Snippet sub("sub_same");
  sub.reg("rax") = lin({{n, 1}});
  sub.run();
  EXPECT_EQ(sub.reg("rax"), cst(0));
  EXPECT_EQ(sub.s.flags, cmp(lin({{n, 1}}), lin({{n, 1}})));

  Snippet add("add_imm");
  add.reg("rax") = lin({{n, 1}});
  add.reg("rcx") = lin({{n, 1}});
  add.run();
  EXPECT_EQ(add.reg("rax"), lin({{n, 1}}, 4096));  // the accumulator encoding
  EXPECT_EQ(add.reg("rcx"), lin({{n, 1}}, 4096));
  EXPECT_EQ(add.s.flags, arith(lin({{n, 1}}, 4096)));

  Snippet wrap("add_eax_wraps");
  wrap.reg("rax") = cst(0xffffffff);
  wrap.run();
  EXPECT_EQ(wrap.reg("rax"), cst(0));
  EXPECT_EQ(eval_condition(wrap.ctx, wrap.s.flags, 4), true);  // E

  // CMP AL, imm names AL only implicitly: the compare is a byte compare.
  Snippet al("cmp_al_imm");
  al.reg("rax") = cst(0x180);
  al.run();
  EXPECT_EQ(al.s.flags.width, 1);
  EXPECT_EQ(eval_condition(al.ctx, al.s.flags, 4), true);  // 0x80 == -0x80 as bytes

  Snippet c("cmp_regs");
  c.run();
  EXPECT_EQ(c.s.flags, cmp(lin({{n, 1}}), lin({{m, 1}})));
  EXPECT_EQ(c.reg("rdi"), lin({{n, 1}}));

  Snippet t("test_eax");
  t.reg("rax") = lin({{n, 1}});
  t.run();
  EXPECT_EQ(t.s.flags, logic(lin({{n, 1}}), 4));

  Snippet mem("alu_mem");
  mem.run();  // [rsp-8] unknown: stays unknown
  EXPECT_EQ(mem.reg("rax"), std::nullopt);
  EXPECT_EQ(mem.s.flags, cmp(std::nullopt, std::nullopt));

  Snippet masks("and_mask");
  masks.reg("rax") = lin({{n, 1}});
  masks.reg("rcx") = cst(6);
  masks.reg("rdx") = lin({{m, 1}});
  masks.run();
  EXPECT_EQ(masks.ranged(masks.reg("rax")), cst(0, 7));  // a residue of n modulo 8
  EXPECT_EQ(masks.reg("rcx"), cst(7));
  EXPECT_EQ(masks.reg("rdx"), lin({{m, 1}}));

  // What a mask or a shift rounds away and what the low mask keeps are one
  // residue: n & -8 and n & 7 add up to n, (m >> 4) << 4 and m & 15 to m;
  // a residue modulo another power of two is another input.
  Snippet split("residues_add_up");
  split.run();
  EXPECT_EQ(split.reg("rdi"), lin({{n, 1}}));
  EXPECT_EQ(split.reg("rax"), lin({{m, 1}}));
  ASSERT_TRUE(split.reg("r8") && split.reg("r8")->terms.size() == 1);
  const uint32_t r = split.reg("r8")->terms[0].input;
  EXPECT_TRUE(split.ctx.inputs[r].residue);
  EXPECT_EQ(split.ctx.inputs[r].residue_hi, 3);
  EXPECT_EQ(split.ranged(split.reg("rdx")), cst(0, 15));
  EXPECT_NE(split.reg("rdx"), split.reg("r8"));
}

// The carry taken in is 0 or 1: ADC reaches one above the sum, SBB one
// below the difference (sbb r, r is -1 or 0); the flags after are unknown.
TEST(ApplyInsn, CarriesWidenTheSumAndTheDifference) {
  Snippet c("carry_ops");
  c.reg("rdx") = lin({{m, 2}});
  c.run();
  EXPECT_EQ(c.reg("rdi"), lin({{n, 1}}, 0, 1));
  EXPECT_EQ(c.reg("rcx"), cst(-1, 0));
  EXPECT_EQ(c.reg("rdx"), lin({{m, 1}}, -1, 0));
  EXPECT_EQ(c.s.flags, flags_record{});
}

// A 32-bit LEA keeps the low half of its sum, which a register holding a
// negative 32-bit value decides; a 64-bit one needs the whole register.
TEST(ApplyInsn, ThirtyTwoBitLeaOfLowHalves) {
  Snippet l("lea_low_half");
  l.run();
  EXPECT_EQ(l.reg("rax"), lin({{n, 1}, {m, -1}}, 4));
  EXPECT_EQ(l.reg("rcx"), std::nullopt);
}

TEST(ApplyInsn, StackRealignment) {
  Snippet s("and_rsp");
  s.f->insns.resize(1);
  s.run();
  ASSERT_NE(s.ctx.align_input, ~uint32_t{0});
  EXPECT_EQ(s.ctx.inputs[s.ctx.align_input].key, "rsp.align");
  EXPECT_EQ(s.ctx.inputs[s.ctx.align_input].order_class, 0);
  EXPECT_EQ(s.reg("rsp"), lin({{rsp, 1}, {s.ctx.align_input, -1}}));
  EXPECT_EQ(s.s.flags.kind, flags_kind::logic);
  // A second realignment of the realigned pointer cannot be modelled.
  Snippet twice("and_rsp");
  twice.run();
  EXPECT_EQ(twice.reg("rsp"), std::nullopt);
  EXPECT_EQ(twice.ctx.inputs.size(), 6u);  // one rsp.align
}

TEST(ApplyInsn, OneOperandAlu) {
  Snippet s("inc_not");
  s.reg("rcx") = lin({{k, 1}});
  s.reg("rax") = cst(5);
  s.run();
  EXPECT_EQ(s.reg("rdi"), lin({{n, 1}}, 1));
  EXPECT_EQ(s.reg("rsi"), lin({{m, 1}}, -1));
  EXPECT_EQ(s.reg("rcx"), lin({{k, -1}}));
  EXPECT_EQ(s.reg("rax"), cst(-6));
  EXPECT_EQ(s.s.flags, cmp(cst(0), lin({{k, 1}})));  // NOT keeps NEG's flags

  Snippet neg("neg_flags");
  neg.run();
  EXPECT_EQ(neg.s.flags, cmp(cst(0), lin({{n, 1}})));
  EXPECT_EQ(neg.reg("rdi"), lin({{n, -1}}));
}

TEST(ApplyInsn, Shifts) {
  Snippet s("shifts");
  s.reg("rax") = cst(0x10000000);
  s.reg("rcx") = lin({{n, 1}});
  s.reg("rdx") = lin({{n, 1}});
  s.reg("r8") = cst(int64_t{1} << 31);
  s.reg("r9") = lin({{m, 1}});
  s.run();
  EXPECT_EQ(s.reg("rax"), cst(0));
  EXPECT_EQ(s.reg("rcx"), std::nullopt);  // 2^63 is no rational
  EXPECT_EQ(s.reg("rdx"), lin({{n, 8}}));
  EXPECT_EQ(s.reg("r8"), cst(0xc0000000));
  EXPECT_EQ(s.ranged(s.reg("r9")), add_forms(scale_form(lin({{m, 1}}), 1, 2),
                                             interval_form(test::rat(-1, 2), test::rat(0))));
  EXPECT_EQ(s.s.flags.kind, flags_kind::arith);

  Snippet zero("shl_masked_count");
  zero.reg("rax") = cst(3);
  zero.s.flags = logic(cst(1));
  zero.run();
  EXPECT_EQ(zero.reg("rax"), cst(3));
  EXPECT_EQ(zero.s.flags, logic(cst(1)));  // a zero count leaves the flags

  Snippet cl("shr_cl");
  cl.reg("rax") = cst(64);
  cl.s.flags = logic(cst(1));
  cl.run();
  EXPECT_EQ(cl.reg("rax"), std::nullopt);
  EXPECT_EQ(cl.s.flags, flags_record{});
  Snippet cl_known("shr_cl");
  cl_known.reg("rax") = cst(64);
  cl_known.reg("rcx") = cst(0x103);  // CL = 3
  EXPECT_EQ(cl_known.run().reg("rax"), cst(8));

  Snippet x("shrx_unknown");
  x.s.flags = logic(cst(1));
  x.run();
  EXPECT_EQ(x.reg("rax"), std::nullopt);
  EXPECT_EQ(x.s.flags, logic(cst(1)));
  Snippet x_known("shrx_unknown");
  x_known.reg("rcx") = cst(2);
  EXPECT_EQ(x_known.ranged(x_known.run().reg("rax")),
            add_forms(scale_form(lin({{n, 1}}), 1, 4), interval_form(test::rat(-3, 4), test::rat(0))));
}

TEST(ApplyInsn, Multiply) {
  Snippet s("imul_forms");
  s.s.flags = logic(cst(1));
  s.run();
  EXPECT_EQ(s.reg("rax"), lin({{n, 12}}));
  EXPECT_EQ(s.reg("rcx"), std::nullopt);  // rcx unknown times m
  const std::optional<sym_form> arg = s.load(lin({{rsp, 1}}, 8), 8);
  ASSERT_TRUE(arg);
  EXPECT_EQ(s.reg("rdx"), scale_form(arg, 3, 1));  // 3 * [rsp+0x8]
  EXPECT_EQ(s.s.flags, flags_record{});
}

TEST(ApplyInsn, ConditionalMovesAndSets) {
  Snippet known("cmov_known");
  known.reg("rax") = cst(1);
  known.reg("rcx") = cst(2);
  EXPECT_EQ(known.run().reg("rax"), cst(2));

  Snippet undecided("cmov_undecided");
  undecided.reg("rax") = cst(1);
  undecided.reg("rcx") = cst(2);
  EXPECT_EQ(undecided.run().reg("rax"), cst(1, 2));

  Snippet set("setcc_forms");
  set.reg("rax") = cst(0);
  set.reg("rcx") = cst(0);
  set.run();
  EXPECT_EQ(set.reg("rax"), cst(0, 1));
  EXPECT_EQ(set.reg("rcx"), cst(1));  // n > 10 for large n
}

TEST(ApplyInsn, StackInstructions) {
  Snippet s("push_pop");
  s.run();
  EXPECT_EQ(s.reg("rsp"), lin({{rsp, 1}}));
  EXPECT_EQ(s.reg("rcx"), lin({{k, 1}}));
  EXPECT_EQ(s.reg("rax"), cst(7));
  EXPECT_EQ(s.load(lin({{rsp, 1}}, -8), 8), cst(7));

  Snippet leave("leave_frame");
  leave.run();
  EXPECT_EQ(leave.reg("rsp"), lin({{rsp, 1}}));
  EXPECT_EQ(leave.reg("rbp"), lin({{bp, 1}}));
  EXPECT_EQ(leave.load(lin({{rsp, 1}}, -16), 8), lin({{n, 1}}));
}

TEST(ApplyInsn, CallsAndDefaultRule) {
  Snippet s("call_clobbers");
  s.reg("rax") = cst(1);
  s.s.flags = logic(cst(1));
  s.run();
  EXPECT_EQ(s.reg("rax"), std::nullopt);
  EXPECT_EQ(s.reg("rdi"), std::nullopt);
  EXPECT_EQ(s.reg("rbx"), lin({{k, 1}}));
  EXPECT_EQ(s.reg("rsp"), lin({{rsp, 1}}));
  EXPECT_EQ(s.s.flags, flags_record{});
  EXPECT_TRUE(s.s.clobbered);
  // [rsp-8] lies below the stack pointer at the call: the callee's now.
  EXPECT_EQ(s.load(lin({{rsp, 1}}, -8), 8), std::nullopt);
  ASSERT_EQ(s.s.cells.size(), 1u);

  Snippet v("vector_default");
  v.reg("zmm0") = cst(1);
  v.reg("rax") = cst(2);
  v.run();
  EXPECT_EQ(v.reg("zmm0"), std::nullopt);
  EXPECT_EQ(v.reg("rax"), cst(2));
  EXPECT_EQ(v.s.flags, cmp(lin({{n, 1}}), lin({{m, 1}})));
  EXPECT_EQ(v.reg("zmm2"), lin({{n, 1}}));  // cross-class moves copy
  EXPECT_EQ(v.reg("rcx"), lin({{n, 1}}));
}

TEST(ApplyInsn, FrameAddressesEscapeToCalls) {
  // Through an argument register that the call then clobbers.
  Snippet a("call_escape");
  a.run();
  EXPECT_TRUE(a.s.frame_escaped);
  EXPECT_EQ(a.load(lin({{rsp, 1}}, -24), 8), std::nullopt);
  // Through the frame pointer, which the callee can read.
  Snippet b("call_frame_pointer");
  b.run();
  EXPECT_TRUE(b.s.frame_escaped);
  EXPECT_EQ(b.load(lin({{rsp, 1}}, -16), 8), std::nullopt);
  // What stopped the walk is remembered: the call made rax unknown.
  EXPECT_EQ(a.reg("rax"), std::nullopt);
  ASSERT_TRUE(a.f);
  uint32_t call = 0;
  while (call < a.f->insns.size() && !a.f->insns[call].has(insn_flag::call)) ++call;
  EXPECT_EQ(a.s.origin[a.unit("rax")], call + 1);
}

TEST(ApplyInsn, CrossClassMovesOf32Bits) {
  Snippet s("movd_narrow");
  s.reg("rax") = cst((int64_t{1} << 40) + 5);
  s.run();
  EXPECT_EQ(s.reg("zmm1"), cst((int64_t{1} << 40) + 5));
  EXPECT_EQ(s.reg("rcx"), cst(5));
}

TEST(ApplyInsn, StoresThatMayHitTheFrame) {
  Snippet a("array_store");
  a.run();
  EXPECT_EQ(a.load(lin({{rsp, 1}}, -16), 8), std::nullopt);
  Snippet p("push_unknown_sp");
  p.run();
  EXPECT_EQ(p.load(lin({{rsp, 1}}, -16), 8), std::nullopt);
}

TEST(ApplyInsn, StoresThroughUnknownPointers) {
  Snippet s("store_unknown_ptr");
  s.run();
  // [rsi] was stored after the unknown store; rep stosb and pushfq take the
  // default rule and leave it (stosb has no memory operand; pushfq moves rsp).
  EXPECT_EQ(s.load(lin({{m, 1}}), 8), cst(1));
  EXPECT_EQ(s.reg("rsp"), std::nullopt);
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

using test::cst;
using test::lin;
using test::arith;
using test::cmp;
using test::logic;
using test::rat;

// BEXTR is a shift and a mask, ANDN an AND with the complement.
TEST(ApplyInsn, BitFieldExtractAndAndNot) {
  Snippet s("bmi_ops");
  s.run();
  // (m >> 6) & (2^25 - 1) of a 32-bit m: the mask only rounds.
  const sym_form sixty_fourth = *add_forms(scale_form(lin({{m, 1}}), 1, 64), interval_form(rat(-63, 64), rat(0)));
  EXPECT_EQ(s.reg("rax"), sixty_fourth);
  EXPECT_EQ(s.reg("r8"), lin({{n, 1}}, -15, 0));  // n & ~15
  EXPECT_EQ(s.s.flags, logic(lin({{n, 1}}, -15, 0)));
}

// The high half of a product with a division's reciprocal is the quotient;
// any other constant's is unknown, and so is the low half.
TEST(ApplyInsn, MultiplyHighByAReciprocal) {
  Snippet s("magic_mul");
  s.run();
  // (2/3·n + [-1, 1]) >> 4
  EXPECT_EQ(s.reg("r8"), *add_forms(scale_form(lin({{n, 1}}), 1, 24), interval_form(rat(-1), rat(1, 16))));
  EXPECT_EQ(s.reg("r9"), *add_forms(scale_form(lin({{m, 1}}), 4, 5), interval_form(rat(-1), rat(1))));
  EXPECT_EQ(s.reg("r10"), std::nullopt);
  EXPECT_EQ(s.reg("rdx"), std::nullopt);  // 0x123456789abcdef1 stands for no small fraction
  EXPECT_EQ(s.reg("rax"), std::nullopt);
  EXPECT_EQ(s.s.flags, flags_record{});
}

// ADD r, -1 sets the carry when r was not 0: its carry tests are those of a
// compare with 1, its other tests those of the result.
TEST(ApplyInsn, CarryOfAddingMinusOne) {
  Snippet s("add_carry");
  s.run();
  EXPECT_EQ(s.reg("rdi"), lin({{n, 1}}, -1));
  EXPECT_EQ(s.s.flags.carry_k, 1);
  EXPECT_EQ(eval_condition(s.ctx, s.s.flags, 2), true);   // B: n >= 1
  EXPECT_EQ(eval_condition(s.ctx, s.s.flags, 3), false);  // AE
  EXPECT_EQ(eval_condition(s.ctx, s.s.flags, 6), true);   // BE
  EXPECT_EQ(eval_condition(s.ctx, s.s.flags, 7), false);  // A
  EXPECT_EQ(eval_condition(s.ctx, s.s.flags, 5), true);   // NE: n - 1 is not 0
  // Exactly: 0 + -1 has no carry, 1 + -1 has one.
  flags_record zero = arith(cst(-1));
  zero.carry_k = 1;
  EXPECT_EQ(eval_condition(s.ctx, zero, 2), false);
  flags_record one = arith(cst(0));
  one.carry_k = 1;
  EXPECT_EQ(eval_condition(s.ctx, one, 2), true);
  unsigned cc = 7;
  ASSERT_TRUE(carry_as_compare(one, cc));
  EXPECT_EQ(cc, 2u);
  EXPECT_EQ(one, cmp(cst(1), cst(1)));
}

// A 32-bit copy of an input is its zero extension: shifting out 32 bits of
// it leaves nothing, while the 64-bit input keeps its high bits.
TEST(ApplyInsn, ZeroExtendedInputsStayBelow2To32) {
  Snippet s("zext_wrap_guard");
  s.run();
  EXPECT_EQ(s.reg("rcx"), cst(0));
  EXPECT_TRUE(s.ctx.inputs[m].below_2_32);
  EXPECT_FALSE(s.ctx.inputs[n].below_2_32);
  EXPECT_NE(s.reg("rdx"), cst(0));
  // For large inputs m - 2^33 is negative once m stays below 2^32.
  EXPECT_EQ(form_sign(s.ctx.inputs, lin({{m, 1}}, -(int64_t{1} << 33))), true);
  EXPECT_EQ(form_sign(s.ctx.inputs, lin({{n, 1}}, -(int64_t{1} << 33))), false);
}

// A 32-bit copy bounds its input only when the input is at most the copy:
// 2·m below 2^32 keeps m below it, (m + [0, 255])/2 below 2^32 says nothing
// of m.
TEST(ApplyInsn, ThirtyTwoBitCopiesOfMultiples) {
  struct row {
    const char* snippet;
    bool m_below;
  };
  for (const row& r : {row{"zext_wrap_guard", true}, row{"zext_half", false},
                       row{"zext_double", true}}) {
    SCOPED_TRACE(r.snippet);
    Snippet s(r.snippet);
    s.run();
    ASSERT_TRUE(s.reg("rax"));
    ASSERT_EQ(s.reg("rax")->terms.size(), 1u);
    EXPECT_EQ(s.reg("rax")->terms[0].input, m);
    EXPECT_EQ(s.ctx.inputs[m].below_2_32, r.m_below);
    EXPECT_FALSE(s.ctx.inputs[n].below_2_32);
    // m - 2^33 is negative for large inputs only where m stays below 2^32.
    EXPECT_EQ(form_sign(s.ctx.inputs, lin({{m, 1}}, -(int64_t{1} << 33))), r.m_below);
  }
}

// TEST of two bytes SETCC made from undecided conditions keeps both; a
// write to one of them forgets it.
TEST(ApplyInsn, TestOfTwoConditionBytes) {
  Snippet s("two_conditions");
  s.reg("r11") = std::nullopt;
  s.run();
  ASSERT_TRUE(s.s.flags.both);
  const auto& [a, b] = s.s.flags.both->sources;
  EXPECT_EQ(a.unit, s.unit("rax"));
  EXPECT_EQ(a.cc, 12u);  // L
  EXPECT_EQ(a.flags, cmp(lin({{n, 1}}), std::nullopt));
  EXPECT_EQ(b.unit, s.unit("rcx"));
  EXPECT_EQ(b.cc, 15u);  // G
  EXPECT_EQ(s.s.flags.lhs, cst(0, 1));
  set_register_form(s.ctx, s.s, s.unit("rax"), cst(1));
  EXPECT_EQ(s.s.conditions.size(), 1u);
}

}  // namespace
}  // namespace qelt
