/*
 * Splits a loop's cells into those that stay and those set aside. Both searches rest on the same
 * test: one puts it to every cell, the other only to cells whose terms match no base. Either way
 * the positions come out ascending and without repeats, which take_parked relies on when it cuts
 * the list in two.
 */
#include "analysis/trips/frame_parking.h"

#include <algorithm>
#include <cstdint>

#include "analysis/trips/memory.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

namespace {

// Whether cell c may be parked: a frame cell (an exact constant and a known
// width) that no operand of the nest meets (`met`) and that no base sees at
// an offset nest_touches cannot take (within 64 of either end of int64).
bool parks_cell(const walk_ctx& ctx, std::span<const frame_base> bases, const mem_cell& c,
                bool met) {
  const sym_form& a = c.address;
  if (met || c.width == 0 || !(a.lo == a.hi && a.lo.den == 1) ||
      !is_stack_address(ctx.rsp_input, ctx.align_input, a.terms))
    return false;
  for (const frame_base& b : bases) {
    if (!(b.at->terms == a.terms)) continue;
    const int128 off = int128(a.lo.num) - b.at->lo.num;
    if (off < INT64_MIN + 64 || off > INT64_MAX - 64) return false;
  }
  return true;
}

}  // namespace

std::vector<uint32_t> staying_cells_by_scan(const walk_ctx& ctx, std::span<const frame_base> bases,
                                            const cell_list& cells, std::span<const uint32_t> met) {
  std::vector<uint32_t> stay;
  for (uint32_t i = 0; i < cells.size(); ++i)
    if (!parks_cell(ctx, bases, cells[i], std::binary_search(met.begin(), met.end(), i)))
      stay.push_back(i);
  return stay;
}

std::vector<uint32_t> staying_cells_by_lookup(const walk_ctx& ctx,
                                              std::span<const frame_base> bases,
                                              const cell_list& cells,
                                              std::span<const uint32_t> met) {
  std::vector<uint32_t> stay(met.begin(), met.end()), hit;
  llvm::SmallVector<const sym_form*, 2> forms;
  for (const frame_base& b : bases) {
    forms.push_back(b.at);
    // These two ranges are the offsets parks_cell refuses: up to INT64_MIN + 63 and from INT64_MAX
    // - 63. With the base at 100, cells up to INT64_MIN + 163 stay.
    cells.placed_between(*b.at, INT64_MIN, int128(b.at->lo.num) + INT64_MIN + 63, hit);
    stay.insert(stay.end(), hit.begin(), hit.end());
    cells.placed_between(*b.at, int128(b.at->lo.num) + INT64_MAX - 63, INT64_MAX, hit);
    stay.insert(stay.end(), hit.begin(), hit.end());
  }
  cells.all_but_placed(forms, hit);
  for (uint32_t i : hit)
    if (!parks_cell(ctx, bases, cells[i], std::binary_search(met.begin(), met.end(), i)))
      stay.push_back(i);
  // A cell can come in twice, as met and as too far off a base.
  std::sort(stay.begin(), stay.end());
  stay.erase(std::unique(stay.begin(), stay.end()), stay.end());
  return stay;
}

cell_list take_parked(cell_list& cells, std::span<const uint32_t> stay) {
  const size_t n = cells.size();
  // Of 10 cells with 6 staying, the 4 others are taken out; with 3 staying, the whole list moves
  // to out and the 3 are taken back.
  if (stay.size() * 2 >= n) {
    std::vector<uint32_t> parked;
    parked.reserve(n - stay.size());
    // k moves on only at a match, so a repeated or unordered position in stay would hold it back
    // and park cells meant to stay.
    for (uint32_t i = 0, k = 0; i < n; ++i) {
      if (k < stay.size() && stay[k] == i)
        ++k;
      else
        parked.push_back(i);
    }
    return cells.take(parked);
  }
  cell_list out = std::move(cells);
  cells = out.take(stay);
  return out;
}

}  // namespace qelt
