#include "analysis/trips/walk_state.h"

#include <gtest/gtest.h>

#include "analysis/trips/forms_testing.h"
#include "analysis/trips/memory.h"
#include "support/targets.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;
using test::cmp;
using test::logic;

enum : uint32_t { rsp = 0, n = 1, m = 2 };

struct Fixture {
  walk_ctx ctx;
  unsigned rax = 0, rcx = 0, flags = 0;
  size_t units = 0;
  bool ready = false;  // false when the target could not be made (a failed test)

  Fixture() {
    const target* t = test::test_target(abi::sysv);
    if (!t) return;
    ctx = test::walk_context(t, nullptr, {test::named_input("rsp", 1),
                                          test::named_input("rdi", 1),
                                          test::named_input("rsi", 1)});
    rax = unsigned(t->regs.find_unit("rax"));
    rcx = unsigned(t->regs.find_unit("rcx"));
    flags = unsigned(t->regs.find_unit("flags"));
    units = t->regs.unit_count();
    ready = true;
  }
  walk_state state() { return empty_state(ctx); }
};

bool same_state(const walk_state& a, const walk_state& b) {
  if (a.regs != b.regs || !(a.flags == b.flags) || a.clobbered != b.clobbered ||
      a.cells.size() != b.cells.size())
    return false;
  for (size_t i = 0; i < a.cells.size(); ++i)
    if (!(a.cells[i].address == b.cells[i].address) || a.cells[i].width != b.cells[i].width ||
        a.cells[i].value != b.cells[i].value)
      return false;
  return true;
}

TEST(WalkState, RegisterFormsAndByteForms) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  walk_state s = f.state();
  EXPECT_EQ(s.regs.size(), 2 * f.units);
  s.regs.edit(f.units + f.rax) = cst(0, 1);
  set_register_form(f.ctx, s, f.rax, lin({{n, 1}}));
  EXPECT_EQ(s.regs[f.rax], lin({{n, 1}}));
  EXPECT_EQ(s.regs[f.units + f.rax], std::nullopt);
}

TEST(WalkState, JoinWithItselfIsTheSameState) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  walk_state s = f.state();
  s.regs.edit(f.rax) = lin({{n, 1}}, 2);
  s.flags = cmp(lin({{n, 1}}), cst(3), 4);
  store_form(f.ctx, s, lin({{rsp, 1}}, -8), 8, cst(1));
  store_form(f.ctx, s, lin({{m, 1}}, 8), 4, std::nullopt);
  EXPECT_TRUE(same_state(join_states(s, s), s));
}

TEST(WalkState, JoinOfDifferentPaths) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  walk_state a = f.state(), b = f.state();
  a.regs.edit(f.rax) = lin({{n, 1}});
  b.regs.edit(f.rax) = lin({{n, 1}}, 8);
  a.regs.edit(f.rcx) = lin({{n, 1}});
  b.regs.edit(f.rcx) = lin({{m, 1}});
  a.regs.edit(f.units + f.rcx) = cst(0, 1);  // byte forms join slot by slot
  b.regs.edit(f.units + f.rcx) = cst(1, 3);
  a.flags = logic(cst(0), 4);
  b.flags = logic(cst(0));
  b.clobbered = true;
  store_form(f.ctx, a, lin({{rsp, 1}}, -8), 8, cst(1));
  store_form(f.ctx, b, lin({{rsp, 1}}, -8), 8, cst(5));
  store_form(f.ctx, a, lin({{n, 1}}, 8), 8, cst(0));  // only on path a
  store_form(f.ctx, a, lin({{m, 1}}), 8, lin({{n, 1}}));
  store_form(f.ctx, b, lin({{m, 1}}), 8, lin({{m, 1}}));
  store_form(f.ctx, b, lin({{rsp, 1}}, -16), 4, cst(2));  // only on path b
  walk_state j = join_states(a, b);
  EXPECT_EQ(j.regs[f.rax], lin({{n, 1}}, 0, 8));
  EXPECT_EQ(j.regs[f.rcx], std::nullopt);
  EXPECT_EQ(j.regs[f.units + f.rcx], cst(0, 3));
  EXPECT_EQ(j.flags, flags_record{});  // differ in width only
  EXPECT_TRUE(j.clobbered);
  ASSERT_EQ(j.cells.size(), 4u);
  EXPECT_EQ(j.cells[0].value, cst(1, 5));
  // A cell written on one path only stays, hiding the entry contents.
  EXPECT_EQ(j.cells[1].address, lin({{n, 1}}, 8));
  EXPECT_EQ(j.cells[1].value, std::nullopt);
  EXPECT_EQ(j.cells[2].value, std::nullopt);  // terms differ
  EXPECT_EQ(j.cells[3].width, 4);
  EXPECT_EQ(load_form(f.ctx, j, lin({{n, 1}}, 8), 8), std::nullopt);
  EXPECT_EQ(load_form(f.ctx, j, lin({{rsp, 1}}, -16), 4), std::nullopt);
  EXPECT_EQ(f.ctx.inputs.size(), 3u);  // no entry input was made for them
}

// What the join keeps beside the forms, made in place as a pending state
// takes a second path: why values are unknown (read from each side before
// the join), the flags' writer, the units written at 32 bits, and no
// condition bytes.
TEST(WalkState, JoinInPlaceKeepsWhyValuesAreUnknown) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  const unsigned rdx = unsigned(test::test_target(abi::sysv)->regs.find_unit("rdx"));
  walk_state a = f.state(), b = f.state();
  a.origin[f.rax] = 5;  // unknown on a, known on b: a's reason
  b.regs.edit(f.rax) = lin({{n, 1}});
  a.regs.edit(f.rcx) = lin({{n, 1}});
  a.origin[f.rcx] = 3;  // a stale reason beside a known value
  b.origin[f.rcx] = 7;  // unknown on b: b's reason
  a.regs.edit(rdx) = lin({{n, 1}});
  b.regs.edit(rdx) = lin({{n, 1}});
  a.origin[rdx] = 9;  // known after the join: no reason
  a.flags = logic(cst(0), 4);
  b.flags = logic(cst(0));
  b.flags_origin = 11;
  a.flags_from = 4;
  b.flags_from = 6;
  a.narrow.set(f.rax);
  b.narrow.set(f.rcx);
  b.frame_escaped = true;
  a.conditions.push_back({f.rax, a.flags, 4});
  for (int in_place = 0; in_place < 2; ++in_place) {
    walk_state j = a;
    if (in_place)
      join_into(j, b);
    else
      j = join_states(a, b);
    SCOPED_TRACE(in_place ? "in place" : "anew");
    EXPECT_EQ(j.regs[f.rax], std::nullopt);
    EXPECT_EQ(j.origin[f.rax], 5u);
    EXPECT_EQ(j.regs[f.rcx], std::nullopt);
    EXPECT_EQ(j.origin[f.rcx], 7u);
    EXPECT_EQ(j.regs[rdx], lin({{n, 1}}));
    EXPECT_EQ(j.origin[rdx], 0u);
    EXPECT_EQ(j.flags, flags_record{});
    EXPECT_EQ(j.flags_origin, 11u);
    EXPECT_EQ(j.flags_from, 0u);
    EXPECT_TRUE(j.narrow.test(f.rax));
    EXPECT_TRUE(j.narrow.test(f.rcx));
    EXPECT_TRUE(j.frame_escaped);
    EXPECT_TRUE(j.conditions.empty());
  }
  // Equal flags keep a's record and its reason; one writer on both sides
  // stays named.
  b.flags = a.flags;
  a.flags_origin = 2;
  b.flags_from = 4;
  join_into(a, b);
  EXPECT_EQ(a.flags, logic(cst(0), 4));
  EXPECT_EQ(a.flags_origin, 2u);
  EXPECT_EQ(a.flags_from, 4u);
}

TEST(WalkState, ClobberCall) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  walk_state s = f.state();
  s.regs.edit(f.rax) = cst(1);
  s.regs.edit(f.rcx) = cst(2);
  s.regs.edit(f.units + f.rcx) = cst(0, 1);
  s.flags = logic(cst(0));
  store_form(f.ctx, s, lin({{n, 1}}), 8, cst(1));
  // The per-unit bits and the condition bytes of a clobbered unit go with
  // its forms; those of a unit the call keeps stay.
  for (unsigned u : {f.rax, f.rcx}) {
    s.narrow.set(u);
    s.low_word.set(u);
    s.low_dword.set(u);
    s.conditions.push_back({u, s.flags, 4});
  }
  reg_set set;
  set.set(f.rcx).set(f.flags);
  clobber_call(f.ctx, s, set);
  EXPECT_EQ(s.regs[f.rax], cst(1));
  EXPECT_EQ(s.regs[f.rcx], std::nullopt);
  EXPECT_EQ(s.regs[f.units + f.rcx], std::nullopt);
  EXPECT_EQ(s.flags, flags_record{});
  EXPECT_EQ(s.cells.size(), 1u);
  EXPECT_FALSE(s.clobbered);
  EXPECT_TRUE(s.narrow.test(f.rax) && s.low_word.test(f.rax) && s.low_dword.test(f.rax));
  EXPECT_FALSE(s.narrow.test(f.rcx) || s.low_word.test(f.rcx) || s.low_dword.test(f.rcx));
  ASSERT_EQ(s.conditions.size(), 1u);
  EXPECT_EQ(s.conditions[0].unit, f.rax);
}

// Low forms join slot by slot like whole forms, but only when both stand
// for the same number of low bytes.
TEST(WalkState, JoinOfLowForms) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  walk_state a = f.state(), b = f.state();
  for (walk_state* s : {&a, &b}) {
    set_low_form(f.ctx, *s, f.rax, lin({{n, 1}}, s == &a ? 0 : 4), 2);
    set_low_form(f.ctx, *s, f.rcx, lin({{n, 1}}), s == &a ? 1 : 4);
  }
  walk_state j = join_states(a, b);
  EXPECT_EQ(j.regs[f.units + f.rax], lin({{n, 1}}, 0, 4));
  EXPECT_TRUE(j.low_word.test(f.rax));
  EXPECT_EQ(j.regs[f.units + f.rcx], std::nullopt);
  EXPECT_FALSE(j.low_dword.test(f.rcx));
}

// A state's slots track which of them may hold a form, so that copies and
// joins skip the rest. A copy into a state that held other forms (a spare
// box reused for a branch's copy), a slot made absent through its reference,
// or slots dropped and grown again must leave no stale form behind.
TEST(WalkState, CopiesAndJoinsLeaveNoStaleForms) {
  Fixture f;
  ASSERT_TRUE(f.ready);
  const reg_model& rm = *f.ctx.reg_model;
  const unsigned rdx = unsigned(rm.find_unit("rdx")), last = unsigned(2 * f.units - 1);
  walk_state src = f.state();
  src.regs.edit(f.rax) = lin({{n, 1}}, 1);
  set_low_form(f.ctx, src, f.rcx, cst(0, 3), 1);
  src.regs.edit(rdx) = cst(4);
  src.regs.edit(rdx).reset();  // absent, though reached for writing
  walk_state box = f.state();
  box.regs.edit(f.rax) = lin({{m, 1}});
  box.regs.edit(f.rcx) = cst(9);
  box.regs.edit(rdx) = cst(8);
  box.regs.edit(last) = cst(7);
  box = src;
  EXPECT_TRUE(same_state(box, src));
  struct slot_case {
    unsigned slot;
    opt_form want;
  };
  const slot_case copied[] = {{f.rax, lin({{n, 1}}, 1)}, {f.rcx, std::nullopt},
                              {unsigned(f.units + f.rcx), cst(0, 3)}, {rdx, std::nullopt},
                              {last, std::nullopt}};
  for (const slot_case& c : copied) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(box.regs[c.slot], c.want);
    EXPECT_EQ(walk_state(src).regs[c.slot], c.want);
  }
  // Joined with a path that knows rdx and the last slot: unknown on one side
  // they stay unknown, and each unknown unit keeps the reason of the side
  // that lost it, flagged or not.
  walk_state other = f.state();
  other.regs.edit(f.rax) = lin({{n, 1}}, 5);
  other.regs.edit(rdx) = cst(4);
  other.regs.edit(last) = cst(7);
  set_low_form(f.ctx, other, f.rcx, cst(2, 6), 1);
  box.origin[rdx] = 3;
  other.origin[f.rcx] = 6;
  const unsigned rbx = unsigned(rm.find_unit("rbx"));
  other.origin[rbx] = 2;
  join_into(box, other);
  const slot_case joined[] = {{f.rax, lin({{n, 1}}, 1, 5)}, {f.rcx, std::nullopt},
                              {unsigned(f.units + f.rcx), cst(0, 6)}, {rdx, std::nullopt},
                              {last, std::nullopt}, {rbx, std::nullopt}};
  for (const slot_case& c : joined) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(box.regs[c.slot], c.want);
  }
  EXPECT_EQ(box.origin[rdx], 3u);
  EXPECT_EQ(box.origin[f.rcx], 6u);
  EXPECT_EQ(box.origin[rbx], 2u);
  // A copy of the joined state into the one it came from, and slots dropped
  // and grown again.
  src = box;
  EXPECT_TRUE(same_state(src, box));
  form_slots slots = {cst(1), cst(2), cst(3)};
  slots.resize(1);
  slots.resize(3);
  EXPECT_EQ(slots, (form_slots{cst(1), std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace qelt
