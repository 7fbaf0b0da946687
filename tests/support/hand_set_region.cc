/*
 * Analyses one fixture function, wraps it whole as a region and sizes the trip records to its
 * loops and blocks.
 */
#include "support/hand_set_region.h"

#include <utility>

#include "support/loaded.h"
#include "support/whole_region.h"

namespace qelt::test {

hand_set_region::hand_set_region(std::vector<input_leaf> inputs) {
  const binary& bin = *load_fixture("rs_counts.o");
  f = analysed(bin, "rs_fp");
  ra = whole_region(f, "rs_fp", /*with_units=*/true);
  f->trips.inputs = std::move(inputs);
  f->trips.loops.resize(f->loops.size());
  f->trips.block_reached.assign(f->blocks.size(), 1);
  cpu.name = "testcpu";
  // Comes last because it is built from the region as set up above.
  ra.cpus = {blank_result(cpu, ra)};
}

}  // namespace qelt::test
