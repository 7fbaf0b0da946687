#include "analysis/region_summary.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "analysis/finish_region.h"
#include "analysis/region_analysis.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::analysed;
using test::load_fixture;

// The summary fill_summaries gives a copy of the record.
region_summary summary_of(const region_analysis& ra) {
  region_analysis copy = ra;
  fill_summaries(copy);
  return copy.summary;
}

std::vector<uint32_t> all_insns(const func& f) {
  std::vector<uint32_t> v(f.insns.size());
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

TEST(RegionSummary, EmptyListCountsNothing) {
  const binary& bin = *load_fixture("rs_counts.o");
  std::unique_ptr<func> f = analysed(bin, "rs_fp");
  ASSERT_TRUE(f);
  region_summary s = insn_stats(*f, {});
  region_summary zero;
  EXPECT_EQ(s.insns, 0u);
  EXPECT_EQ(s.regs_used, zero.regs_used);
  EXPECT_EQ(s.peak_live, zero.peak_live);
  EXPECT_EQ(s.stack_refs, 0u);
  EXPECT_EQ(s.classes, zero.classes);
}

TEST(RegionSummary, StackReferencesWidthsCallsAndBranches) {
  const binary& bin = *load_fixture("rs_counts.o");
  std::unique_ptr<func> f = analysed(bin, "rs_fp");
  ASSERT_TRUE(f);
  ASSERT_EQ(f->insns.size(), 16u);
  ASSERT_TRUE(f->frame_pointer);
  region_summary s = insn_stats(*f, all_insns(*f));
  EXPECT_EQ(s.insns, 16u);
  uint32_t bytes = 0;
  for (const insn& in : f->insns) bytes += in.length;
  EXPECT_EQ(s.bytes, bytes);
  // [rsp+8] store, [rbp-8] load, [rsp+8] in the loop; not the push, pop,
  // lea or the call through [rsp+8].
  EXPECT_EQ(s.stack_refs, 3u);
  EXPECT_EQ(s.stack_refs_in_loops, 1u);
  EXPECT_EQ(s.calls, 1u);
  EXPECT_EQ(s.cond_branches, 1u);
  EXPECT_EQ(s.cond_branches_in_loops, 1u);
  EXPECT_EQ(s.xmm, 1u);
  EXPECT_EQ(s.ymm, 1u);
  EXPECT_EQ(s.zmm, 0u);
  // The loop alone.
  ASSERT_EQ(f->loops.size(), 1u);
  region_summary l = insn_stats(*f, f->loops[0].insns);
  EXPECT_EQ(l.insns, 6u);
  EXPECT_EQ(l.stack_refs, 1u);
  EXPECT_EQ(l.calls, 1u);
}

TEST(RegionSummary, FramePointerDecidesRbpReferences) {
  const binary& bin = *load_fixture("rs_counts.o");
  std::unique_ptr<func> f = analysed(bin, "rs_nofp");
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->frame_pointer);
  region_summary s = insn_stats(*f, all_insns(*f));
  EXPECT_EQ(s.stack_refs, 1u);
  EXPECT_EQ(s.zmm, 1u);
  // rax and rbp; rsp is used but never counted.
  EXPECT_EQ(s.regs_used.gpr, 2u);
  EXPECT_EQ(s.regs_used.vec, 3u);
  EXPECT_EQ(s.regs_used.mask, 0u);
}

// Spill slots set by hand, so that the counting rules are pinned whatever
// the spill analysis finds in the fixture.
TEST(RegionSummary, SpillEntriesCountedPerListAndOnlyInsideTheList) {
  const binary& bin = *load_fixture("rs_counts.o");
  std::unique_ptr<func> f = analysed(bin, "rs_fp");
  ASSERT_TRUE(f);
  f->spill_slots.clear();
  spill_slot stack;
  stack.base = static_cast<int16_t>(bin.target->regs.sp);
  stack.offset = 8;
  stack.width = 8;
  stack.stores = {3, 6};  // 6 updates the slot inside the loop
  stack.folded = {6};
  stack.reloads = {13};
  spill_slot parked;
  parked.park = 40;
  parked.width = 8;
  parked.stores = {7};
  parked.reloads = {8};
  f->spill_slots = {stack, parked};
  f->invariant_loads = {5, 9};
  f->callee_saved_saves = {0};
  f->callee_saved_restores = {14};

  region_summary s = insn_stats(*f, all_insns(*f));
  EXPECT_EQ(s.spill_stores, 3u);
  EXPECT_EQ(s.spill_reloads, 2u);
  EXPECT_EQ(s.spill_folded, 1u);
  EXPECT_EQ(s.spill_in_loops, 4u);  // 6 twice, 7 and 8
  EXPECT_EQ(s.spill_in_registers, 2u);
  EXPECT_EQ(s.spill_stack_bytes, 4u * 8u);
  EXPECT_EQ(s.invariant_loads_in_loops, 2u);
  EXPECT_EQ(s.callee_saved_saves, 1u);
  EXPECT_EQ(s.callee_saved_restores, 1u);

  const std::vector<uint32_t> part = {3, 4, 5};
  region_summary p = insn_stats(*f, part);
  EXPECT_EQ(p.spill_stores, 1u);
  EXPECT_EQ(p.spill_reloads, 0u);
  EXPECT_EQ(p.spill_in_loops, 0u);
  EXPECT_EQ(p.invariant_loads_in_loops, 1u);
  EXPECT_EQ(p.callee_saved_saves, 0u);

  // Counted through the function's entries by instruction, every list gives
  // the same counts.
  const insn_entries entries = index_insn_entries(*f);
  const std::vector<std::vector<uint32_t>> lists = {
      all_insns(*f), part, f->loops[0].insns, {}, {6}, {0, 7, 8, 14}};
  for (const std::vector<uint32_t>& list : lists) {
    const region_summary a = insn_stats(*f, list), b = insn_stats(*f, list, &entries);
    EXPECT_EQ(a.spill_stores, b.spill_stores);
    EXPECT_EQ(a.spill_reloads, b.spill_reloads);
    EXPECT_EQ(a.spill_folded, b.spill_folded);
    EXPECT_EQ(a.spill_in_loops, b.spill_in_loops);
    EXPECT_EQ(a.spill_in_registers, b.spill_in_registers);
    EXPECT_EQ(a.spill_stack_bytes, b.spill_stack_bytes);
    EXPECT_EQ(a.invariant_loads_in_loops, b.invariant_loads_in_loops);
    EXPECT_EQ(a.callee_saved_saves, b.callee_saved_saves);
    EXPECT_EQ(a.callee_saved_restores, b.callee_saved_restores);
    EXPECT_EQ(a.insns, b.insns);
  }
}

TEST(RegionSummary, InstructionsWithinAList) {
  struct row {
    std::vector<uint32_t> sub, list;
    bool within;
  };
  const row rows[] = {
      {{}, {}, true},                    // an empty list holds an empty one
      {{3, 4}, {2, 3, 4, 5}, true},      // a list without gaps: its span
      {{1, 4}, {2, 3, 4, 5}, false},
      {{4, 6}, {2, 3, 4, 5}, false},
      {{3, 5}, {2, 3, 5, 6}, true},      // with a gap: each one
      {{3, 4}, {2, 3, 5, 6}, false},
      {{7}, {}, false},
  };
  for (const row& r : rows) EXPECT_EQ(insns_within(r.sub, r.list), r.within);
}

TEST(RegionSummary, RecordCountsFirstCpuLoopsAndFrame) {
  const binary& bin = *load_fixture("rs_counts.o");
  std::shared_ptr<func> f = analysed(bin, "rs_fp");
  ASSERT_TRUE(f);
  region_analysis ra;
  ra.func = f;
  ra.insns = all_insns(*f);
  cpu_result first, second;
  sched_info two, five;
  two.uops = 2;
  five.uops = 5;
  first.sched = std::vector<sched_info>(f->insns.size(), two);
  second.sched = std::vector<sched_info>(f->insns.size(), five);
  first.findings = {{"a", severity::info, 0, ""},
                    {"b", severity::warn, 0, ""},
                    {"c", severity::error, 0, ""}};
  second.findings = {{"d", severity::warn, 0, ""}};
  ra.cpus = {first, second};

  region_summary s = summary_of(ra);
  EXPECT_EQ(s.uops, 2u * f->insns.size());
  EXPECT_EQ(s.warnings, 2u);  // "error" counts as a warning
  EXPECT_EQ(s.infos, 1u);
  EXPECT_EQ(s.loops, 1u);
  EXPECT_EQ(s.frame_bytes, f->frame_size);

  // A loop with one instruction outside the region is not counted.
  ra.insns.erase(ra.insns.begin() + 6);
  EXPECT_EQ(summary_of(ra).loops, 0u);
  EXPECT_EQ(summary_of(ra).uops, 2u * (f->insns.size() - 1));

  // No instructions: the record still gives its findings and frame.
  ra.insns.clear();
  region_summary e = summary_of(ra);
  EXPECT_EQ(e.insns, 0u);
  EXPECT_EQ(e.warnings, 2u);
  EXPECT_EQ(e.frame_bytes, f->frame_size);
}

}  // namespace
}  // namespace qelt
