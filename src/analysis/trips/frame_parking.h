// Which frame cells a loop's walk may set aside: the cells no memory operand
// of the loop's nest can reach, so that they need not travel through every
// state of its walk. A loop with thousands of cells in its frame touches a
// few, so the cells that stay are found either by asking each cell or, on an
// indexed list, without looking at the others; both ways give the same cells.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/trips/cell_list.h"
#include "analysis/trips/walk_ctx.h"

namespace qelt {

// A register through which the nest reaches the frame, unchanged in the
// loop, and its form (a stack address with an exact constant).
struct frame_base {
  unsigned unit = 0;
  const sym_form* at = nullptr;
};

// The positions (ascending) of the cells that stay, `met` (ascending) being
// those an operand of the nest meets: asking every cell.
std::vector<uint32_t> staying_cells_by_scan(const walk_ctx& ctx, std::span<const frame_base> bases,
                                            const cell_list& cells, std::span<const uint32_t> met);

// The same positions through the list's lookups, which cost what they find
// on an indexed list: the cells of the bases' term lists stay when met or
// too far off a base, and only the cells of other term lists are asked.
std::vector<uint32_t> staying_cells_by_lookup(const walk_ctx& ctx,
                                              std::span<const frame_base> bases,
                                              const cell_list& cells,
                                              std::span<const uint32_t> met);

// Moves the cells not at the positions `stay` (ascending) out of `cells`
// into the returned list, both keeping their order; whichever part is
// smaller is the one moved.
cell_list take_parked(cell_list& cells, std::span<const uint32_t> stay);

}  // namespace qelt
