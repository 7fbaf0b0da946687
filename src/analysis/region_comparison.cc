#include "analysis/region_comparison.h"

namespace qelt {

region_comparison compare_regions(const region_analysis& a, const region_analysis& b,
                                  bool bytes_only) {
  region_comparison c;
  c.bytes = compare_bytes(a, b);
  if (bytes_only) return c;
  c.opcodes = opcode_deltas(a, b);
  c.units = pair_units(a, b);
  c.alignment = align_insns(a, b);
  return c;
}

}  // namespace qelt
