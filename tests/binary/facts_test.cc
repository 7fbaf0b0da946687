// Instruction facts of single instructions assembled by llvm-mc: flags,
// registers read and written, memory operand, move and merge registers,
// vector width and lowering class.
#include <string>

#include "binary/decode/decode.h"
#include "binary/decode/insn_facts.h"
#include "binary/machine/target.h"
#include "support/insn_text.h"
#include "support/loaded.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

using test::decode_named;
using test::describe;
using test::flag_text;
using test::load_fixture;
using test::mem_text;
using test::unit_text;
using test::units_text;

// One row holds the expected facts of one instruction, written as the test helpers print them, so
// that a mismatch reads as two texts. An empty string stands for an empty set of flags or
// registers, while "-" stands for an absent operand, register or class.
struct fact_case {
  // Names a function in the fixture. Only its first instruction is compared, so whatever follows
  // it there has no influence on the row.
  const char* symbol;
  // The whole string is compared, so the words must stand in the order flag_text prints them:
  // "load store fusible" passes where "store load fusible" would fail.
  const char* flags;
  // Registers appear under the widest name of their unit, so eax is listed as rax and an xmm
  // operand as zmm. A write that keeps part of the old value also counts as a read: vsqrtsd_masked
  // lists its destination zmm0 here, vsqrtsd_zero_masked does not.
  const char* uses;
  const char* defs;
  // Sizes are in bytes. An access through the stack pointer that is only implied, as in pop_rbx,
  // still gives "-", and an address that is computed but not accessed, as in lea_index, has
  // size=0.
  const char* mem;  // "-" without a memory operand
  // For a load this is the register that receives the value, not a source: mov_load reads through
  // rsp and expects rax. For a store it is the register stored, and for a cross-class move the
  // register read.
  const char* copy;
  // In the rows that name a register here it is also among the uses, because its old contents pass
  // into the result.
  const char* merge;
  // Counted in bytes and taken from the widest vector operand, not from the result: vextracti128
  // writes 16 bytes but expects 32 for its ymm source. It is 0 for mask moves and general-register
  // instructions.
  int vector_width;
  // Operands can decide the class, not just the opcode: vmovaps from a rip-relative address is
  // const_materialize, the same load through rdi has none.
  const char* lowering;
};

// clang-format off
const fact_case cases[] = {
  // Zero idioms need one source register; the sources then count as unread.
  {"xor_same", "zero-idiom fusible", "", "rax flags", "-", "-", "-", 0, "-"},
  {"xor_diff", "fusible", "rax rcx", "rax flags", "-", "-", "-", 0, "-"},
  {"sub_same64", "zero-idiom fusible", "", "rax flags", "-", "-", "-", 0, "-"},
  {"pxor_same", "zero-idiom sse", "", "zmm0", "-", "-", "-", 16, "-"},
  {"pxor_diff", "sse", "zmm0 zmm1", "zmm0", "-", "-", "-", 16, "-"},
  {"vpxor_same", "zero-idiom vex", "", "zmm0", "-", "-", "-", 16, "-"},
  {"vpxor_diff_ymm", "vex", "zmm1 zmm2", "zmm0", "-", "-", "-", 32, "-"},
  {"vpxord_zmm_same", "zero-idiom evex", "", "zmm3", "-", "-", "-", 64, "-"},
  {"vpcmpeqd_same", "zero-idiom vex", "", "zmm2", "-", "-", "-", 16, "const_materialize"},
  // Scalar operations merge into a source: operand 0 in legacy encodings,
  // operand 1 in VEX and EVEX ones; masked forms merge nothing.
  {"cvtsi2sd_legacy", "sse", "rax zmm0", "zmm0", "-", "-", "zmm0", 16, "-"},
  {"cvtsi2sd_vex", "vex", "rax zmm1", "zmm0", "-", "-", "zmm1", 16, "-"},
  {"vsqrtsd_evex", "evex", "zmm17 zmm18", "zmm16", "-", "-", "zmm17", 16, "-"},
  {"vsqrtsd_masked", "evex", "zmm0 zmm1 zmm2 k1", "zmm0", "-", "-", "-", 16, "-"},
  {"vsqrtsd_zero_masked", "evex", "zmm1 zmm2 k1", "zmm0", "-", "-", "-", 16, "-"},
  {"vaddps_masked", "evex", "zmm0 zmm1 zmm2 k2", "zmm0", "-", "-", "-", 64, "-"},
  // vzeroupper defines no vector unit although LLVM lists the registers.
  {"vzeroupper", "vex vzeroupper", "", "", "-", "-", "-", 0, "-"},
  // Mask moves.
  {"kmov_kk", "vex", "k2", "k1", "-", "-", "-", 0, "move"},
  {"kmov_kr", "vex cross_class", "rax", "k1", "-", "rax", "-", 0, "mask_convert"},
  {"kmov_rk", "vex cross_class", "k3", "rcx", "-", "k3", "-", 0, "mask_convert"},
  {"kmov_km", "load vex", "rdi", "k1", "base=rdi index=- scale=1 disp=0 size=2", "k1", "-", 0, "mask_convert"},
  {"kmov_mk", "store vex", "rsi k5", "", "base=rsi index=- scale=1 disp=4 size=4", "k5", "-", 0, "mask_convert"},
  {"kxnor_same", "vex", "k1", "k1", "-", "-", "-", 0, "gather_setup"},
  {"kxnor_diff", "vex", "k2 k3", "k1", "-", "-", "-", 0, "-"},
  {"vpternlog_ff", "evex", "zmm0", "zmm0", "-", "-", "-", 64, "const_materialize"},
  {"vpternlog_96", "evex", "zmm0 zmm1 zmm2", "zmm0", "-", "-", "-", 64, "-"},
  // Prefixed instructions: a lock prefix joins the instruction it locks.
  {"lock_add", "load store fusible", "rax rdi", "flags", "base=rdi index=- scale=1 disp=0 size=4", "-", "-", 0, "-"},
  {"rep_movsb", "", "rsi rdi", "rsi rdi", "-", "-", "-", 0, "-"},
  // Memory operands.
  {"mov_store", "store", "rax rsp", "", "base=rsp index=- scale=1 disp=8 size=8", "rax", "-", 0, "-"},
  {"mov_load", "load", "rsp", "rax", "base=rsp index=- scale=1 disp=8 size=8", "rax", "-", 0, "-"},
  {"mov_indexed", "load", "rdx rbx", "rcx", "base=rbx index=rdx scale=4 disp=-16 size=4 seg", "rcx", "-", 0, "-"},
  {"lea_rip", "lea", "", "rax", "base=- index=- scale=1 disp=0 size=0 rip", "-", "-", 0, "-"},
  {"lea_index", "lea", "rsi rdi", "rcx", "base=rdi index=rsi scale=8 disp=3 size=0", "-", "-", 0, "-"},
  // LEAVE shares LEA's first letters and is no address computation.
  {"leave", "load", "rbp rsp", "rbp rsp", "-", "-", "-", 0, "-"},
  {"zmm_load", "load evex", "rdi", "zmm1", "base=rdi index=- scale=1 disp=0 size=64", "zmm1", "-", 64, "-"},
  {"fld_tbyte", "load", "rdi", "", "base=rdi index=- scale=1 disp=0 size=10", "-", "-", 0, "-"},
  // Lowering classes.
  {"vmovaps_rr", "vex", "zmm1", "zmm0", "-", "-", "-", 16, "move"},
  {"vmovaps_cpool", "load vex", "", "zmm0", "base=- index=- scale=1 disp=0 size=16 rip", "zmm0", "-", 16, "const_materialize"},
  {"vmovaps_base", "load vex", "rdi", "zmm0", "base=rdi index=- scale=1 disp=0 size=16", "zmm0", "-", 16, "-"},
  {"vmovd_gpr_to_vec", "vex cross_class", "rax", "zmm0", "-", "rax", "-", 16, "extract_insert"},
  {"vmovmskps", "vex", "zmm0", "rax", "-", "-", "-", 16, "mask_convert"},
  {"vpbroadcastd_gpr", "evex", "rax", "zmm1", "-", "-", "-", 16, "const_materialize"},
  {"vpbroadcastd_cpool", "load vex", "", "zmm1", "base=- index=- scale=1 disp=0 size=4 rip", "-", "-", 32, "const_materialize"},
  {"vextracti128", "vex", "zmm1", "zmm0", "-", "-", "-", 32, "extract_insert"},
  {"vpmovqd", "evex", "zmm1", "zmm0", "-", "-", "-", 64, "narrowing"},
  {"packssdw", "sse", "zmm0 zmm1", "zmm0", "-", "-", "-", 16, "narrowing"},
  {"vgatherdps", "load vex", "rdi zmm0 zmm1 zmm2", "zmm0 zmm2", "base=rdi index=zmm1 scale=4 disp=0 size=4", "-", "-", 32, "gather_setup"},
  {"mov8_partial", "partial-write", "rax rbx", "rax", "-", "-", "-", 0, "move"},
  {"movaps_rr", "sse", "zmm1", "zmm0", "-", "-", "-", 16, "move"},
  // Encodings: legacy prefixes before a legacy opcode, XOP, APX.
  {"prefixed_sse", "sse", "zmm0 zmm1", "zmm0", "-", "-", "-", 16, "-"},
  {"xop_vpcmov", "vex", "zmm1 zmm2 zmm3", "zmm0", "-", "-", "-", 16, "-"},
  {"apx_add_ndd", "evex fusible", "rcx rbx", "rax flags", "-", "-", "-", 0, "-"},
  {"apx_rex2_mov", "", "rax", "r16", "-", "-", "-", 0, "move"},
  {"apx_push2", "store evex push_pop", "rax rbx rsp", "rsp", "-", "-", "-", 0, "-"},
  // Name-based bits.
  {"cmp_rr", "fusible", "rax rcx", "flags", "-", "-", "-", 0, "-"},
  {"test_ri", "fusible", "rbx", "flags", "-", "-", "-", 0, "-"},
  {"add_ri32", "fusible", "rax", "rax flags", "-", "-", "-", 0, "-"},
  {"cmpxchg8b", "load store", "rax rcx rdx rdi rbx", "rax rdx flags", "base=rdi index=- scale=1 disp=0 size=8", "-", "-", 0, "-"},
  {"addps_rr", "sse", "zmm0 zmm1", "zmm0", "-", "-", "-", 16, "-"},
  {"andn", "vex", "rcx rbx", "rax flags", "-", "-", "-", 0, "-"},
  {"int3", "load store trap", "", "", "-", "-", "-", 0, "-"},
  {"hlt", "trap", "", "", "-", "-", "-", 0, "-"},
  {"ud2", "load trap", "", "", "-", "-", "-", 0, "-"},
  {"int_imm", "load store", "", "", "-", "-", "-", 0, "-"},
  {"pop_rbx", "load push_pop", "rsp", "rbx rsp", "-", "-", "-", 0, "-"},
  {"popcnt", "", "rcx", "rax flags", "-", "-", "-", 0, "-"},
  {"nopl", "nop", "rax", "", "base=rax index=- scale=1 disp=0 size=4", "-", "-", 0, "-"},
  // Control flow.
  {"jmp_reg", "branch indirect", "rax", "", "-", "-", "-", 0, "-"},
  {"jne_fwd", "branch cond", "flags", "", "-", "-", "-", 0, "-"},
};
// clang-format on

TEST(InsnFacts, Table) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_facts.o"));
  for (const fact_case& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto f = decode_named(bin, c.symbol);
    // A failed ASSERT leaves the whole test, so the remaining rows go unchecked; the EXPECT lines
    // below let the loop go on and report each wrong fact of a row.
    ASSERT_NE(f, nullptr);
    // Calling front() on an empty vector is undefined, so this check has to come first.
    ASSERT_FALSE(f->insns.empty());
    const insn& i = f->insns.front();
    // Added to the symbol's trace only now, since it needs a decoded instruction to describe.
    SCOPED_TRACE(describe(bin, i));
    EXPECT_EQ(flag_text(i.flags), c.flags);
    EXPECT_EQ(units_text(bin, i.uses), c.uses);
    EXPECT_EQ(units_text(bin, i.defs), c.defs);
    EXPECT_EQ(mem_text(bin, i), c.mem);
    EXPECT_EQ(unit_text(bin, i.copy_source), c.copy);
    EXPECT_EQ(unit_text(bin, i.merge_dest), c.merge);
    EXPECT_EQ(int(i.vector_width), c.vector_width);
    // Both sides are C strings, so the characters must be compared; EXPECT_EQ would compare
    // pointers.
    EXPECT_STREQ(lowering_class_name(i.lowering), c.lowering);
  }
}

// A lock prefix and the instruction it locks are one record.
TEST(InsnFacts, LockMergesIntoItsInstruction) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_facts.o"));
  auto f = decode_named(bin, "lock_add");
  ASSERT_NE(f, nullptr);
  // A prefix decoded as a record of its own would make this two.
  ASSERT_EQ(f->insns.size(), 1u);
  const insn& i = f->insns[0];
  EXPECT_EQ(i.text(), "lock add dword ptr [rdi], eax");
  // The mnemonic is only the first word of the text, so code looking for the locked operation has
  // to use the opcode, which is still that of the add.
  EXPECT_EQ(i.mnemonic(), "lock");
  // One byte each for the lock prefix, the opcode and the ModRM byte.
  EXPECT_EQ(i.length, 3);
  EXPECT_EQ(opcode_name(*bin.target, i), "ADD32mr");
}

// The register sets of calls and returns come from the ABI of the binary.
TEST(InsnFacts, CallAndReturnSetsFollowTheAbi) {
  // Both objects must define call_mem and ret_plain. The expected sets are read from each binary's
  // own register model, so the same checks serve both ABIs.
  for (const char* fx : {"dec_facts.o", "dec_win.obj"}) {
    SCOPED_TRACE(fx);
    ASSERT_SET_UP(const binary& bin, load_fixture(fx));
    const reg_model& rm = bin.target->regs;
    auto call = decode_named(bin, "call_mem");
    ASSERT_NE(call, nullptr);
    ASSERT_FALSE(call->insns.empty());
    const insn& c = call->insns[0];
    EXPECT_EQ(flag_text(c.flags), "call indirect load");
    // Tests for a subset, not equality: every clobbered register must be among the defs, but the
    // call may define others as well.
    EXPECT_EQ(c.defs & rm.call_clobbered, rm.call_clobbered);
    // A copy, so that adding the stack pointer leaves the shared register model unchanged.
    reg_set want = rm.entry_live;
    // The call pushes its return address, so it reads the stack pointer besides the registers that
    // may carry arguments.
    want.set(rm.sp);
    EXPECT_EQ(units_text(bin, c.uses), units_text(bin, want));

    auto ret = decode_named(bin, "ret_plain");
    ASSERT_NE(ret, nullptr);
    ASSERT_FALSE(ret->insns.empty());
    const insn& r = ret->insns[0];
    // No "load" is expected although a return pops its address, unlike pop_rbx in the table above.
    EXPECT_EQ(flag_text(r.flags), "ret");
    // Unlike for the call, nothing is added to the model's set: the uses must match it exactly.
    EXPECT_EQ(units_text(bin, r.uses), units_text(bin, rm.live_at_return));
  }
  // The loop compares decoded sets with the model itself, so an error in the model would pass
  // there. This part pins the Windows argument registers by name, four integer and four vector
  // ones.
  ASSERT_SET_UP(const binary& win_bin, load_fixture("dec_win.obj"));
  const reg_model& win = win_bin.target->regs;
  EXPECT_EQ(units_text(win_bin, win.entry_live),
            "rcx rdx r8 r9 zmm0 zmm1 zmm2 zmm3");
}

// The size comes from searching the text for phrases such as "dword ptr". Since "word ptr" is also
// the tail of the longer phrases, the order of the search matters: the vpgatherdd row meets "dword
// ptr" first in the text, yet expects 16 for the "xmmword ptr" behind it. A size word without
// "ptr" does not count, so the movzx row gives 1.
TEST(InsnFacts, MemSizeFromText) {
  const struct {
    // Need not be a valid instruction: a bare "word ptr" already gives 2.
    const char* text;
    // In bytes; 0 when no size phrase occurs, as for lea, AT&T syntax or an empty text.
    int size;
  } texts[] = {
      {"vmovups zmmword ptr [rdi], zmm0", 64}, {"vmovups ymm0, ymmword ptr [rdi]", 32},
      {"movaps xmm0, xmmword ptr [rip + 0x10]", 16}, {"fld tbyte ptr [rax]", 10},
      {"mov rax, qword ptr [rsp]", 8}, {"mov dword ptr [rsp], eax", 4},
      {"mov word ptr [rsp], ax", 2}, {"mov byte ptr [rsp], al", 1},
      // The table order decides between phrases, not their position.
      {"movzx eax, byte ptr [rdi + dword]", 1}, {"vpgatherdd xmm0 {k1}, dword ptr [rdi + xmmword ptr]", 16},
      {"lea rax, [rdi]", 0}, {"movl %eax, (%rdi)", 0}, {"", 0}, {"word ptr", 2}, {"ptr", 0},
  };
  for (const auto& t : texts) EXPECT_EQ(int(mem_size_from_text(t.text)), t.size) << t.text;
}

}  // namespace
}  // namespace qelt
