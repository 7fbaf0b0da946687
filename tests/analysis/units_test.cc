// Estimate units, their paths, and the region record of small assembled
// functions.
#include <memory>
#include <string>

#include "analysis/region_analysis.h"
#include "analysis/units.h"
#include "support/loaded.h"
#include "core/fmt.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

using test::load_fixture;

std::shared_ptr<const func> analysed(std::string_view name) {
  const binary* bin = load_fixture("an_paths.o");
  if (!bin) return nullptr;
  auto f = test::analysed(*bin, name);
  EXPECT_TRUE(f) << name;
  return std::shared_ptr<const func>(std::move(f));
}

// Paths as "b,b,b" joined by " | ", then " capped" when capped.
std::string paths_text(const unit& u) {
  std::string out;
  for (const path& p : u.paths) {
    if (!out.empty()) out += " | ";
    out += format("{}", fmt::join(p.blocks, ","));
  }
  if (u.paths_capped) out += " capped";
  return out;
}

// A region over instructions [from, to) of the function.
region insn_region(const func& f, uint32_t from, uint32_t to) {
  region r;
  r.name = "r";
  const uint64_t hi = to < f.insns.size() ? f.insns[to].address : f.hi;
  r.ranges.push_back({f.insns[from].address, hi});
  return r;
}

struct unit_case {
  const char* name;
  uint32_t from, to;  // region instructions; to = 0 for the whole function
  const char* label;  // "loop" for the loop at instruction `loop_insn`, or "region"
  uint32_t loop_insn;
  const char* entries;
  const char* paths;
};

class Units : public ::testing::TestWithParam<unit_case> {};

TEST_P(Units, UnitsAndPaths) {
  const unit_case& c = GetParam();
  auto f = analysed(c.name);
  ASSERT_TRUE(f);
  const uint32_t to = c.to ? c.to : uint32_t(f->insns.size());
  region_analysis ra = make_region_analysis(f, insn_region(*f, c.from, to), true);
  ASSERT_EQ(ra.units.size(), 1u);
  const unit& u = ra.units[0];
  if (std::string(c.label) == "loop") {
    EXPECT_EQ(u.label, format("loop@{:#x}", f->insns[c.loop_insn].address));
    EXPECT_TRUE(u.loop_index);
  } else {
    EXPECT_EQ(u.label, "region");
    EXPECT_FALSE(u.loop_index);
  }
  EXPECT_EQ(format("{}", fmt::join(u.entries, ",")), c.entries);
  EXPECT_EQ(paths_text(u), c.paths);
  for (const path& p : u.paths)
    for (uint32_t i : p.insns)
      EXPECT_TRUE(std::binary_search(u.insns.begin(), u.insns.end(), i));
}

INSTANTIATE_TEST_SUITE_P(
    Functions, Units,
    ::testing::Values(
        unit_case{"pa_ifelse", 0, 0, "loop", 1, "1", "1,2,4 | 1,3,4"},
        // Half of the loop: a region unit cut off inside block 2, whose
        // branch out of the region ends the other path.
        unit_case{"pa_ifelse", 0, 4, "region", 0, "0", "0,1,2 | 0,1"},
        // The break edge leaves the loop and is not followed.
        unit_case{"pa_break", 0, 0, "loop", 1, "1", "1,2"},
        unit_case{"pa_straight", 0, 0, "region", 0, "0", "0,1 | 0,2"},
        unit_case{"pa_straight", 0, 4, "region", 0, "0", "0,1 | 0"}),
    [](const auto& info) {
      return format("{}_{}_{}", info.param.name, info.param.from, info.param.to);
    });

TEST(Units, FourIfElseInARowAreCappedAtEight) {
  auto f = analysed("pa_four");
  ASSERT_TRUE(f);
  region_analysis ra = make_region_analysis(f, insn_region(*f, 0, f->insns.size()), true);
  ASSERT_EQ(ra.units.size(), 1u);
  const unit& u = ra.units[0];
  EXPECT_EQ(u.paths.size(), 8u);
  EXPECT_TRUE(u.paths_capped);
  const uint32_t last = f->insns[12].block;
  for (const path& p : u.paths) {
    EXPECT_EQ(p.blocks.front(), 0u);
    EXPECT_EQ(p.blocks.back(), last);
  }
  EXPECT_EQ(fmt::format("{}", fmt::join(u.paths[0].blocks, ",")), "0,1,2,3,4,5,6,7,8");
}

TEST(Units, EntryAddressesPickEntryBlocks) {
  auto f = analysed("pa_straight");
  ASSERT_TRUE(f);
  region r = insn_region(*f, 0, f->insns.size());
  // An entry at an instruction of the region names its block.
  std::vector<uint64_t> at_else{f->insns[4].address};
  auto units = make_units(*f, make_region_analysis(f, r, false).insns, at_else);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(format("{}", fmt::join(units[0].entries, ",")), "2,0");
  // An entry inside an instruction falls back to the blocks without inner
  // predecessors.
  std::vector<uint64_t> inside{f->insns[0].address + 1};
  units = make_units(*f, make_region_analysis(f, r, false).insns, inside);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(format("{}", fmt::join(units[0].entries, ",")), "0");
}

TEST(RegionAnalysis, MarkerRegionCoversWhatEntriesReachBeforeExit) {
  auto f = analysed("pa_marked");
  ASSERT_TRUE(f);
  region r;
  r.name = "mark:m";
  r.entries = {f->insns[1].address};
  r.exits = {f->insns[5].address};
  region_analysis ra = make_region_analysis(f, r, true);
  EXPECT_EQ(ra.name, "mark:m");
  EXPECT_EQ(ra.insns, (std::vector<uint32_t>{1, 2, 3, 4}));
  ASSERT_EQ(ra.ranges.size(), 1u);
  EXPECT_EQ(ra.ranges[0].lo, f->insns[1].address);
  EXPECT_EQ(ra.ranges[0].hi, f->insns[5].address);
  ASSERT_EQ(ra.units.size(), 1u);
  EXPECT_EQ(ra.units[0].label, format("loop@{:#x}", f->insns[2].address));
  EXPECT_TRUE(ra.cpus.empty());

  // Entries that start no instruction cover nothing.
  r.entries = {f->insns[1].address + 1};
  ra = make_region_analysis(f, r, true);
  EXPECT_TRUE(ra.insns.empty());
  EXPECT_TRUE(ra.ranges.empty());
  EXPECT_TRUE(ra.units.empty());
}

TEST(RegionAnalysis, PlainRegionKeepsItsRangesAndNoUnitsWithoutRegions) {
  auto f = analysed("pa_ifelse");
  ASSERT_TRUE(f);
  region r = insn_region(*f, 2, 5);
  region_analysis ra = make_region_analysis(f, r, false);
  EXPECT_EQ(ra.ranges, r.ranges);
  EXPECT_EQ(ra.insns, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_TRUE(ra.units.empty());
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

TEST(Units, SiblingInnermostLoopsGiveOneUnitEach) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_cfg.o"));
  auto f = std::shared_ptr<const func>(test::analysed(bin, "cf_nested"));
  ASSERT_TRUE(f);
  region_analysis ra = make_region_analysis(f, insn_region(*f, 0, f->insns.size()), true);
  ASSERT_EQ(ra.units.size(), 2u);
  EXPECT_EQ(ra.units[0].label, format("loop@{:#x}", f->insns[2].address));
  EXPECT_EQ(ra.units[1].label, format("loop@{:#x}", f->insns[5].address));
  EXPECT_EQ(ra.units[0].loop_index, 1u);
  EXPECT_EQ(ra.units[1].loop_index, 2u);
}

// Every function of every fixture, whole and as its first half, gives
// well-formed units: whatever the control flow (indirect jumps, traps,
// irreducible cycles, unreachable code, padding).
TEST(Units, EveryFixtureFunctionGivesWellFormedUnits) {
  for (const char* fx : {"an_cfg.o", "an_live.o", "an_paths.o"}) {
    ASSERT_SET_UP(const binary& bin, load_fixture(fx));
    for (const symbol& s : bin.symbols) {
      if (!s.is_function) continue;
      SCOPED_TRACE(s.name);
      auto f = std::shared_ptr<const func>(test::analysed(bin, s.name));
      ASSERT_TRUE(f);
      for (uint32_t to : {uint32_t(f->insns.size()), uint32_t(f->insns.size() / 2)}) {
        if (to == 0) continue;
        region_analysis ra = make_region_analysis(f, insn_region(*f, 0, to), true);
        ASSERT_FALSE(ra.units.empty());
        for (const unit& u : ra.units) {
          EXPECT_TRUE(std::is_sorted(u.insns.begin(), u.insns.end()));
          EXPECT_FALSE(u.paths.empty());
          EXPECT_LE(u.paths.size(), max_paths);
          for (const path& p : u.paths) {
            std::vector<uint32_t> b = p.blocks;
            std::sort(b.begin(), b.end());
            EXPECT_EQ(std::adjacent_find(b.begin(), b.end()), b.end()) << "cyclic path";
            for (uint32_t x : p.blocks)
              EXPECT_TRUE(std::binary_search(u.blocks.begin(), u.blocks.end(), x));
          }
        }
      }
    }
  }
}

// Consumers of a function that was never cut into blocks, or has no
// instructions, make no paths and do not fail.
TEST(Units, FunctionsWithoutBlocksGiveNoPaths) {
  ASSERT_SET_UP(const binary& bin, load_fixture("an_paths.o"));
  auto raw = std::shared_ptr<const func>(test::decode_named(bin, "pa_ifelse"));
  ASSERT_TRUE(raw);
  region_analysis ra = make_region_analysis(raw, insn_region(*raw, 0, raw->insns.size()), true);
  ASSERT_EQ(ra.units.size(), 1u);
  EXPECT_TRUE(ra.units[0].paths.empty());

  auto empty = std::make_shared<const func>();
  region r;
  r.ranges.push_back({0, 100});
  ra = make_region_analysis(empty, r, true);
  EXPECT_TRUE(ra.insns.empty());
  EXPECT_TRUE(ra.units.empty());
}

}  // namespace
}  // namespace qelt
