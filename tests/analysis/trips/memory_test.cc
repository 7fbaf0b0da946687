#include "analysis/trips/memory.h"

#include <gtest/gtest.h>

#include "analysis/trips/forms_testing.h"
#include "binary/decode/func.h"
#include "support/targets.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;

enum : uint32_t { rsp = 0, rdi = 1, rsi = 2, rbx = 3 };

struct Walk {
  walk_ctx ctx;
  walk_state s;
  bool ready = false;  // false when the target could not be made (a failed test)

  Walk() {
    const target* t = test::test_target(abi::sysv);
    if (!t) return;
    ctx = test::walk_context(t, nullptr,
                             {test::named_input("rsp", 0), test::named_input("rdi", 3),
                              test::named_input("rsi", 3), test::named_input("rbx", 3)});
    ctx.inputs[rdi].name = "buf";
    s = empty_state(ctx);
    s.regs.edit(ctx.reg_model->sp) = lin({{rsp, 1}});
    ready = true;
  }
  opt_form load(const sym_form& a, uint8_t w) { return load_form(ctx, s, a, w); }
  void store(const opt_form& a, uint8_t w, opt_form v, bool frame = false) {
    store_form(ctx, s, a, w, std::move(v), frame);
  }
  std::string key_of(const opt_form& v) {
    if (!v || v->terms.size() != 1) return "-";
    return ctx.inputs[v->terms[0].input].key;
  }
};

sym_form at(uint32_t base, int64_t off) { return lin({{base, 1}}, off); }

TEST(Memory, EntryLoadsBecomeNamedInputs) {
  Walk w;
  ASSERT_TRUE(w.ready);
  opt_form a = w.load(at(rsp, 8), 8);
  EXPECT_EQ(w.key_of(a), "[rsp+0x8]");
  EXPECT_EQ(w.load(at(rsp, 8), 8), a);  // the same input again
  EXPECT_EQ(w.key_of(w.load(at(rsp, 8), 4)), "[rsp+0x8]:4");
  EXPECT_NE(w.load(at(rsp, 8), 4), a);
  EXPECT_EQ(w.load(at(rsp, 0), 8), std::nullopt);  // return address
  EXPECT_EQ(w.load(at(rsp, -8), 8), std::nullopt);  // own frame, never stored
  opt_form f = w.load(at(rdi, 0x10), 4);
  EXPECT_EQ(w.key_of(f), "[rdi+0x10]:4");
  EXPECT_EQ(w.ctx.inputs[f->terms[0].input].name, "[buf+0x10]:4");
  EXPECT_EQ(w.ctx.inputs[f->terms[0].input].order_class, 2);
  EXPECT_EQ(w.ctx.inputs[f->terms[0].input].order_offset, 0x10);
  // Fixed addresses (globals) and inexact addresses are unknown.
  EXPECT_EQ(w.load(cst(0x401000), 8), std::nullopt);
  EXPECT_EQ(w.load(lin({{rdi, 1}}, 0, 8), 8), std::nullopt);
  // Narrow loads of unknown contents are ranges, not inputs.
  EXPECT_EQ(w.load(at(rdi, 3), 1), cst(0, 255));
  EXPECT_EQ(w.load(at(rdi, 3), 2), cst(0, 65535));
}

TEST(Memory, StoresAnswerLoadsOfTheSameAddressAndWidth) {
  Walk w;
  ASSERT_TRUE(w.ready);
  w.store(at(rsp, -8), 8, lin({{rbx, 1}}, 3));
  EXPECT_EQ(w.load(at(rsp, -8), 8), lin({{rbx, 1}}, 3));
  EXPECT_EQ(w.load(at(rsp, -8), 4), std::nullopt);  // overlaps
  EXPECT_EQ(w.load(at(rsp, -8), 1), cst(0, 255));
  // Unknown contents stay unknown instead of becoming an input.
  w.store(at(rbx, 0x20), 8, std::nullopt);
  EXPECT_EQ(w.load(at(rbx, 0x20), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rbx, 0x1c), 8), std::nullopt);  // part of it was written
  EXPECT_EQ(w.key_of(w.load(at(rbx, 0x28), 8)), "[rbx+0x28]");
}

TEST(Memory, NarrowStoresKeepOnlyTheirBytes) {
  Walk w;
  ASSERT_TRUE(w.ready);
  // An imm8 0xf0 reads as -16.
  w.store(at(rsp, -1), 1, cst(-16));
  EXPECT_EQ(w.load(at(rsp, -1), 1), cst(0xf0));
  w.store(at(rsp, -8), 4, cst(-1));
  EXPECT_EQ(w.load(at(rsp, -8), 4), cst(0xffffffff));
  w.store(at(rsp, -16), 8, cst(-1));
  EXPECT_EQ(w.load(at(rsp, -16), 8), cst(-1));
}

TEST(Memory, OtherBasesAndUntrackedStores) {
  Walk w;
  ASSERT_TRUE(w.ready);
  w.store(at(rsi, 0), 8, cst(1));
  w.store(at(rsp, -8), 8, cst(2));
  w.store(at(rsp, -16), 8, cst(3));
  w.store(at(rdi, 0), 8, cst(4));  // different base: no alias
  EXPECT_EQ(w.load(at(rsi, 0), 8), cst(1));
  w.store(std::nullopt, 8, cst(5));  // through an unknown pointer
  // The cell at [rsi] still hides the entry contents but lost its value.
  EXPECT_EQ(w.load(at(rsi, 0), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rdi, 0), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rsp, -8), 8), cst(2));
  EXPECT_EQ(w.load(at(rsp, -16), 8), cst(3));
  // Fixed addresses are untracked too.
  w.store(cst(0x601000), 8, cst(6));
  EXPECT_EQ(w.load(cst(0x601000), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rsp, -8), 8), cst(2));
}

TEST(Memory, UnknownStoresIntoTheFrame) {
  Walk w;
  ASSERT_TRUE(w.ready);
  w.store(at(rsp, -16), 8, cst(4));
  w.store(at(rdi, 0), 8, cst(1));
  // A local array at an unknown index: the address is unknown but built on
  // the frame.
  w.store(std::nullopt, 8, cst(0), /*may_hit_frame=*/true);
  EXPECT_EQ(w.load(at(rsp, -16), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rdi, 0), 8), std::nullopt);
  // So is a frame address whose offset is a range.
  Walk v;
  ASSERT_TRUE(v.ready);
  v.store(at(rsp, -16), 8, cst(4));
  v.store(lin({{rsp, 1}}, -64, -8), 8, cst(0));
  EXPECT_EQ(v.load(at(rsp, -16), 8), std::nullopt);
  EXPECT_EQ(v.s.cells.size(), 1u);
}

TEST(Memory, PartlyRewrittenCellsKeepStanding) {
  Walk w;
  ASSERT_TRUE(w.ready);
  w.store(at(rdi, 0), 8, cst(5));
  w.store(at(rdi, 4), 4, cst(1));
  EXPECT_EQ(w.load(at(rdi, 0), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rdi, 4), 4), cst(1));
  EXPECT_EQ(w.load(at(rdi, 0), 4), std::nullopt);
  // A store that covers a cell replaces it.
  w.store(at(rdi, 0), 8, cst(7));
  EXPECT_EQ(w.load(at(rdi, 0), 8), cst(7));
  EXPECT_EQ(w.s.cells.size(), 1u);
}

TEST(Memory, StoresOfUnknownSize) {
  Walk w;
  ASSERT_TRUE(w.ready);
  w.store(at(rsp, -8), 8, cst(2));
  w.store(at(rsp, -64), 0, cst(9));  // no cell of its own, but it may hit any slot
  EXPECT_EQ(w.s.cells.size(), 1u);
  EXPECT_EQ(w.load(at(rsp, -8), 8), std::nullopt);
  w.store(at(rsp, -8), 8, cst(3));  // and a later store still replaces that slot
  EXPECT_EQ(w.s.cells.size(), 1u);
  EXPECT_EQ(w.load(at(rsp, -8), 8), cst(3));
  EXPECT_EQ(w.load(at(rsp, -8), 0), std::nullopt);
}

TEST(Memory, AddressesNearTheTopOfTheRange) {
  Walk w;
  ASSERT_TRUE(w.ready);
  const int64_t top = rational_max - 3;  // 2^63 - 4
  w.store(at(rdi, top), 8, cst(1));
  EXPECT_EQ(w.load(at(rdi, top), 8), cst(1));
  EXPECT_EQ(w.load(at(rdi, top - 4), 8), std::nullopt);  // overlaps the cell
  EXPECT_EQ(w.key_of(w.load(at(rdi, top - 8), 8)), "[rdi+0x7ffffffffffffff4]");
  w.store(at(rdi, top - 4), 8, cst(2));
  EXPECT_EQ(w.load(at(rdi, top), 8), std::nullopt);  // partly rewritten
}

TEST(Memory, PerIterationAddresses) {
  Walk w;
  ASSERT_TRUE(w.ready);
  sym_input it;
  it.per_iteration = true;
  it.order_class = 2;
  const uint32_t i = add_input(w.ctx, it);
  EXPECT_EQ(w.load(at(i, 8), 8), std::nullopt);
  w.store(at(rsi, 0), 8, cst(1));
  w.store(at(i, 0), 8, cst(2));  // untracked
  EXPECT_EQ(w.load(at(rsi, 0), 8), std::nullopt);
}

TEST(Memory, Calls) {
  Walk w;
  ASSERT_TRUE(w.ready);
  const unsigned sp = w.ctx.reg_model->sp;
  w.store(at(rdi, 8), 8, cst(0));     // s->n = 0
  w.store(at(rsp, -16), 8, cst(4));   // a local
  w.store(at(rsp, -40), 8, cst(5));   // below the stack pointer at the call
  w.store(at(rsp, 16), 8, cst(6));    // the caller's argument area
  w.s.regs.edit(sp) = lin({{rsp, 1}}, -32);
  forget_memory_at_call(w.ctx, w.s);
  w.s.clobbered = true;
  EXPECT_EQ(w.load(at(rdi, 8), 8), std::nullopt);  // refill(s) may have set it
  EXPECT_EQ(w.load(at(rdi, 0x10), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rsp, -16), 8), cst(4));
  EXPECT_EQ(w.load(at(rsp, -40), 8), std::nullopt);
  EXPECT_EQ(w.load(at(rsp, 16), 8), std::nullopt);
  EXPECT_EQ(w.key_of(w.load(at(rsp, 24), 8)), "[rsp+0x18]");  // stack arguments stay
  EXPECT_FALSE(w.s.frame_escaped);
}

TEST(Memory, EscapedFrameAddresses) {
  Walk w;
  ASSERT_TRUE(w.ready);
  const reg_model& rm = *w.ctx.reg_model;
  w.store(at(rsp, -16), 8, cst(4));
  w.s.regs.edit(rm.sp) = lin({{rsp, 1}}, -32);
  w.s.regs.edit(rm.find_unit("rdi")) = lin({{rsp, 1}}, -16);  // &local as the argument
  forget_memory_at_call(w.ctx, w.s);
  EXPECT_TRUE(w.s.frame_escaped);
  EXPECT_EQ(w.load(at(rsp, -16), 8), std::nullopt);
  // Stored into memory, a frame address escapes as well.
  Walk v;
  ASSERT_TRUE(v.ready);
  v.store(at(rsp, -16), 8, cst(4));
  v.store(at(rdi, 0), 8, lin({{rsp, 1}}, -16));
  EXPECT_TRUE(v.s.frame_escaped);
}

TEST(Memory, StackAddresses) {
  const uint32_t align = 7;
  struct Case {
    sym_form f;
    bool stack;
  } cases[] = {
      {at(rsp, -8), true},
      {lin({{rsp, 1}, {align, -1}}, 8), true},
      {lin({{rsp, 1}, {align, -2}}), false},
      {lin({{rsp, 2}}), false},
      {lin({{rsp, 1}, {rdi, 1}}), false},
      {lin({{align, -1}}), false},
      {cst(8), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(is_stack_address(rsp, align, cases[i].f.terms), cases[i].stack) << "case " << i;
}

TEST(Memory, AddressTexts) {
  Walk w;
  ASSERT_TRUE(w.ready);
  sym_form a = lin({{rdi, 2}, {rsi, -1}}, -8);
  EXPECT_EQ(address_text(w.ctx, a, false), "2·rdi-rsi-0x8");
  EXPECT_EQ(address_text(w.ctx, a, true), "2·buf-rsi-0x8");
  EXPECT_EQ(address_text(w.ctx, lin({{rdi, 1}}), false), "rdi");
  EXPECT_EQ(address_text(w.ctx, lin({{rdi, 1}}, 0, 8), false), "rdi");
  sym_form half = lin({{rsi, 1}}, 16);
  half.terms[0].coef = test::rat(-3, 2);
  EXPECT_EQ(address_text(w.ctx, half, false), "-3/2·rsi+0x10");
}

TEST(Memory, AddressForms) {
  Walk w;
  ASSERT_TRUE(w.ready);
  const reg_model& rm = *w.ctx.reg_model;
  w.s.regs.edit(rm.find_unit("rdi")) = lin({{rdi, 1}});
  w.s.regs.edit(rm.find_unit("rsi")) = lin({{rsi, 1}}, 1);
  insn in;
  in.has_memory = true;
  in.base = rm.find_unit("rdi");
  in.index = rm.find_unit("rsi");
  in.scale = 4;
  in.displacement = -8;
  EXPECT_EQ(address_form(w.s, in), lin({{rdi, 1}, {rsi, 4}}, -4));
  in.index = rm.find_unit("rax");  // unknown
  EXPECT_EQ(address_form(w.s, in), std::nullopt);
  in.segment_override = true;  // fs:, gs:
  EXPECT_EQ(address_form(w.s, in), std::nullopt);
  insn rip;
  rip.has_memory = true;
  rip.rip_relative = true;
  rip.address = 0x401000;
  rip.length = 7;
  rip.displacement = 0x100;
  EXPECT_EQ(address_form(w.s, rip), cst(0x401107));
  EXPECT_EQ(w.load(*address_form(w.s, rip), 8), std::nullopt);
  insn far;
  far.has_memory = true;
  far.displacement = INT64_MIN;
  EXPECT_EQ(address_form(w.s, far), std::nullopt);
}

}  // namespace
}  // namespace qelt
