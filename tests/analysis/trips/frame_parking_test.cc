// Which frame cells a loop's walk sets aside: asking every cell and going
// through the list's lookups give the same cells on short lists and on long,
// indexed ones; and the cells moved keep their order on both sides.
#include "analysis/trips/frame_parking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/trips/forms_testing.h"
#include "support/walk_context.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;

// The entry stack pointer, a realignment and a parameter.
enum : uint32_t { rsp = 0, align = 1, n = 2 };

walk_ctx context() {
  walk_ctx ctx = test::walk_context(nullptr, nullptr,
                                    {test::named_input("rsp"), test::named_input("rsp.align"),
                                     test::named_input("rdi", 1)});
  ctx.rsp_input = rsp;
  ctx.align_input = align;
  return ctx;
}

mem_cell cell(sym_form address, uint8_t width = 8) { return {std::move(address), width, cst(1)}; }

// `slots` frame cells rsp-8, rsp-16, ... of 8 bytes, and after every
// hundredth one each kind of cell that stays or parks without a base
// seeing it: no known width, an inexact constant, not in the frame, far
// below the base, and one of the realigned frame.
struct frame {
  cell_list cells;
  std::vector<uint32_t> must_stay;  // besides the met ones
};

frame make_frame(int slots) {
  frame f;
  auto add = [&](mem_cell c, bool stays) {
    if (stays) f.must_stay.push_back(uint32_t(f.cells.size()));
    f.cells.push_back(std::move(c));
  };
  for (int k = 1; k <= slots; ++k) {
    add(cell(lin({{rsp, 1}}, -8 * k)), false);
    if (k % 100 != 1) continue;
    add(cell(lin({{rsp, 1}}, -4 * k - 2), 0), true);
    add(cell(lin({{rsp, 1}}, -8 * k, -8 * k + 4)), true);
    add(cell(lin({{n, 1}}, 8 * k)), true);
    add(cell(lin({{rsp, 1}}, -9223372036854775807 + k / 100)), true);
    add(cell(lin({{rsp, 1}, {align, -1}}, -8 * k)), false);
  }
  return f;
}

TEST(FrameParking, ScanAndLookupFindTheSameCells) {
  const walk_ctx ctx = context();
  const sym_form sp = lin({{rsp, 1}}, -0x20);
  const sym_form fp = lin({{rsp, 1}, {align, -1}}, -0x10);
  const struct {
    const char* what;
    int slots;
    std::vector<frame_base> bases;
  } rows[] = {
      {"no base", 20, {}},
      {"the stack pointer", 20, {{0, &sp}}},
      {"two bases, short list", 120, {{0, &sp}, {1, &fp}}},
      {"two bases, long list", 1000, {{0, &sp}, {1, &fp}}},
  };
  for (const auto& r : rows) {
    frame f = make_frame(r.slots);
    // Ascending, as the nest's operands give them.
    const uint32_t size = uint32_t(f.cells.size());
    const std::vector<uint32_t> met = {1, 2, size / 2, size - 1};
    std::vector<uint32_t> want = f.must_stay;
    want.insert(want.end(), met.begin(), met.end());
    // Far below a base it sees: only the stack pointer's terms meet it.
    if (r.bases.empty())
      std::erase_if(want, [&](uint32_t i) { return f.cells[i].address.lo.num < -(int64_t(1) << 62); });
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    const std::vector<uint32_t> scan = staying_cells_by_scan(ctx, r.bases, f.cells, met);
    EXPECT_EQ(scan, want) << r.what;
    EXPECT_EQ(f.cells.indexed(256), r.slots >= 256) << r.what;
    EXPECT_EQ(staying_cells_by_lookup(ctx, r.bases, f.cells, met), scan) << r.what;
  }
}

TEST(FrameParking, TakingKeepsTheOrderOfBothParts) {
  for (const size_t stay_count : {size_t(2), size_t(9)}) {
    cell_list cells;
    for (int k = 0; k < 10; ++k) cells.push_back(cell(lin({{rsp, 1}}, -8 * k)));
    std::vector<uint32_t> stay;
    for (uint32_t i = 0; i < stay_count; ++i) stay.push_back(i * 10 / uint32_t(stay_count));
    const cell_list parked = take_parked(cells, stay);
    ASSERT_EQ(cells.size(), stay.size());
    ASSERT_EQ(parked.size(), 10 - stay.size());
    for (size_t i = 0; i < stay.size(); ++i)
      EXPECT_EQ(cells[i].address.lo.num, -8 * int64_t(stay[i])) << stay_count;
    int64_t last = 8;
    for (const mem_cell& c : parked) {
      EXPECT_LT(c.address.lo.num, last);
      EXPECT_EQ(std::count(stay.begin(), stay.end(), uint32_t(-c.address.lo.num / 8)), 0);
      last = c.address.lo.num;
    }
  }
}

}  // namespace
}  // namespace qelt
