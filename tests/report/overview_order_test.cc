/*
 * Checks the index order overview_order returns under several sort keys, using hand-made regions
 * with no binary behind them. Small rows carry a section, address, name and summary; order_of
 * turns them into the two parallel vectors the call takes, and the tests compare the returned row
 * indices.
 */
#include "report/overview.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/region_analysis.h"

namespace qelt {
namespace {

struct row {
  uint32_t section;
  uint64_t lo;
  std::string name;
  region_summary s;
};

// Row k fills index k of both vectors, so an expected {1, 0} means the second row comes first.
std::vector<uint32_t> order_of(const std::vector<row>& rows, std::string_view sort) {
  std::vector<region_analysis> regions;
  std::vector<region_summary> sums;
  for (const row& r : rows) {
    auto f = std::make_shared<func>();
    f->section = r.section;
    f->lo = r.lo;
    f->demangled = r.name;
    region_analysis ra;
    ra.func = f;
    regions.push_back(std::move(ra));
    sums.push_back(r.s);
  }
  return overview_order(regions, sums, sort);
}

region_summary spills(uint32_t stores, uint32_t in_loops) {
  region_summary s;
  s.spill_stores = stores;
  s.spill_in_loops = in_loops;
  return s;
}

region_summary pressure(uint32_t gpr, uint32_t vec) {
  region_summary s;
  s.peak_live = {gpr, vec, 0};
  return s;
}

TEST(OverviewOrder, SortKeys) {
  // Section first, compared exactly even where a double would merge the two
  // addresses (2^60 and 2^60 + 1 are one double).
  const uint64_t big = uint64_t{1} << 60;
  std::vector<row> addr_rows = {
      {2, 0x10, "c", {}}, {1, big + 1, "b", {}}, {1, big, "a", {}}, {0, ~uint64_t{0}, "z", {}}};
  // Row 3 leads despite the highest address because its section is 0; row 0 has the lowest address
  // but comes last with section 2.
  EXPECT_EQ(order_of(addr_rows, "addr"), (std::vector<uint32_t>{3, 2, 1, 0}));
  // An unknown key gives address order.
  EXPECT_EQ(order_of(addr_rows, "bogus"), (std::vector<uint32_t>{3, 2, 1, 0}));

  // One spill in a loop outweighs 1000 outside.
  std::vector<row> spill_rows = {{0, 0, "x", spills(1000, 0)}, {0, 8, "y", spills(1, 1)},
                                 {0, 16, "z", spills(0, 0)}};
  EXPECT_EQ(order_of(spill_rows, "spills"), (std::vector<uint32_t>{1, 0, 2}));

  // One live vec outranks 99 live gpr, so ordering by the plain sum or maximum would fail here.
  std::vector<row> pressure_rows = {{0, 0, "x", pressure(99, 0)}, {0, 8, "y", pressure(0, 1)}};
  EXPECT_EQ(order_of(pressure_rows, "pressure"), (std::vector<uint32_t>{1, 0}));

  // Names by unsigned bytes, a prefix first; equal names keep address order.
  std::vector<row> name_rows = {{0, 0x30, "b", {}},    {0, 0x20, "ab", {}}, {0, 0x10, "a", {}},
                                {0, 0x08, "\xc3\xa9", {}}, {0, 0x40, "a", {}}};
  // Byte 0xc3 is 195 unsigned and sorts last; compared as signed chars it would come first.
  EXPECT_EQ(order_of(name_rows, "name"), (std::vector<uint32_t>{2, 4, 1, 0, 3}));

  region_summary big_s, small_s;
  big_s.bytes = 100;
  small_s.bytes = 10;
  // The two 10-byte rows tie and stay in address order, 0 before 16.
  std::vector<row> size_rows = {{0, 0, "s", small_s}, {0, 8, "b", big_s}, {0, 16, "t", small_s}};
  EXPECT_EQ(order_of(size_rows, "size"), (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(order_of(size_rows, "Size"), (std::vector<uint32_t>{0, 1, 2}));  // exact match only
}

}  // namespace
}  // namespace qelt
