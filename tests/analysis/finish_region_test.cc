// What the analysis completes of a region's records for the reports: one
// estimate per unit, one cost per instruction with their coverage, and the
// first unit of every instruction.
#include "analysis/finish_region.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "analysis/region_analysis.h"

namespace qelt {
namespace {

// An estimate of one path of this bound.
unit_estimate single_path(double bound) {
  unit_estimate e;
  e.paths.emplace_back().bound = bound;
  return e;
}

unit unit_of(std::vector<uint32_t> insns) {
  unit u;
  u.insns = std::move(insns);
  return u;
}

TEST(FinishRegion, OneEstimatePerUnitAndEachInstructionsFirstUnit) {
  region_analysis ra;
  ra.insns = {2, 3, 4, 5, 6, 9};
  // Instruction 4 lies in both units and belongs to the first; 7 is no
  // instruction of the region; 2 and 9 are in no unit.
  ra.units = {unit_of({3, 4}), unit_of({4, 5, 6, 7})};
  ra.cpus.resize(2);
  ra.cpus[0].estimates.resize(1);  // the second unit has none
  ra.cpus[0].estimates[0] = single_path(5);
  ra.cpus[1].estimates.resize(3);  // one beyond the units
  finish_region(ra);

  ASSERT_EQ(ra.cpus[0].estimates.size(), 2u);
  EXPECT_TRUE(ra.cpus[0].estimates[0].status.ok());
  EXPECT_EQ(ra.cpus[0].estimates[0].paths.size(), 1u);
  const unit_estimate& made = ra.cpus[0].estimates[1];
  EXPECT_EQ(made.status.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(made.status.message(), "no estimate was made for this unit");
  EXPECT_TRUE(made.paths.empty());
  EXPECT_FALSE(made.worst_path);
  EXPECT_EQ(ra.cpus[1].estimates.size(), 2u);

  ASSERT_EQ(ra.insn_units.size(), ra.insns.size());
  const std::optional<unit_place> none;
  const std::optional<unit_place> want[] = {none,
                                            unit_place{0, 0},
                                            unit_place{0, 1},
                                            unit_place{1, 1},
                                            unit_place{1, 2},
                                            none};
  for (size_t j = 0; j < ra.insns.size(); ++j) {
    ASSERT_EQ(ra.insn_units[j].has_value(), want[j].has_value()) << ra.insns[j];
    if (!want[j]) continue;
    EXPECT_EQ(ra.insn_units[j]->unit, want[j]->unit) << ra.insns[j];
    EXPECT_EQ(ra.insn_units[j]->position, want[j]->position) << ra.insns[j];
  }

  // Without units nothing is kept per instruction.
  region_analysis bare;
  bare.insns = {0, 1};
  bare.cpus.resize(1);
  finish_region(bare);
  EXPECT_TRUE(bare.insn_units.empty());
  EXPECT_TRUE(bare.cpus[0].estimates.empty());
}

TEST(FinishRegion, CostsAndTheirCoverage) {
  const form_record record;
  std::vector<sched_info> costs(6);
  costs[1].valid = true;                    // modelled
  costs[2].valid = true;                    // measured
  costs[2].measured.record = &record;
  costs[3].measured.record = &record;       // measured, without a valid model
  costs[5].valid = true;                    // outside the region
  auto f = std::make_shared<func>();
  f->insns.resize(8);
  region_analysis ra;
  ra.func = f;
  ra.insns = {0, 1, 2, 3, 4, 7};
  ra.cpus.resize(1);
  ra.cpus[0].sched = costs;
  finish_region(ra);
  EXPECT_EQ(ra.cpus[0].coverage.measured, 2u);
  EXPECT_EQ(ra.cpus[0].coverage.modelled, 1u);
  // One cost per instruction of the function; the missing ones are unknown.
  ASSERT_EQ(ra.cpus[0].sched.size(), f->insns.size());
  EXPECT_TRUE(ra.cpus[0].sched[5].valid);
  EXPECT_FALSE(ra.cpus[0].sched[7].valid);
  EXPECT_FALSE(ra.cpus[0].sched[7].measured);

  // A list of the right length stays the one the function's regions share.
  region_analysis other;
  other.func = f;
  other.insns = {5};
  other.cpus.resize(1);
  other.cpus[0].sched = ra.cpus[0].sched;
  finish_region(other);
  EXPECT_TRUE(other.cpus[0].sched.same_as(ra.cpus[0].sched));
  EXPECT_EQ(other.cpus[0].coverage.modelled, 1u);
  EXPECT_EQ(other.cpus[0].coverage.measured, 0u);
}

}  // namespace
}  // namespace qelt
