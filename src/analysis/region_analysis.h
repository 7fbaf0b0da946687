// The result record of one region of one build.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/region_summary.h"
#include "analysis/units.h"
#include "binary/decode/func.h"
#include "binary/region/region.h"

namespace qelt {

struct analysis_caches;
struct dwarf_reader;
struct symbol;

// Where an instruction of a region lies among its units: the first unit (in
// unit order) whose list holds it, and its position in that list.
struct unit_place {
  uint32_t unit = 0;
  uint32_t position = 0;
};

struct region_analysis {
  std::string name;
  std::shared_ptr<const ::qelt::func> func;  // shared with the function's other regions
  const ::qelt::symbol* symbol = nullptr;    // enclosing function symbol, may be null
  std::vector<code_range> ranges;            // half-open, ascending
  std::vector<uint32_t> insns;               // indices into func->insns, ascending
  std::vector<unit> units;                   // only when the run names regions
  std::vector<cpu_result> cpus;              // one per CPU model, in CPU order
  // Made once the CPU results are complete (see fill_summaries); the survey
  // makes it before it lets the instructions and the cost lists go.
  region_summary summary;
  // One per loop of the function: the counters of its instructions.
  std::vector<region_summary> loop_summaries;
  // One per loop and one per irreducible cycle of the function: whether all
  // of its instructions are in `insns` (fill_summaries).
  std::vector<bool> loops_in_region;
  std::vector<bool> cycles_in_region;
  // Per instruction of `insns`, its place among the units (finish_region);
  // empty without units.
  std::vector<std::optional<unit_place>> insn_units;
  // Those of the binary of `func`, owned by the run; null for a record made
  // without a run (its DWARF, callees and addressed places are then unknown).
  const analysis_caches* caches = nullptr;
};

// Builds the record of `r` inside the analysed `f`. A marker region covers
// what its entries reach before an exit; any other region, the instructions
// in its ranges. Units are made when `with_units` is set.
region_analysis make_region_analysis(std::shared_ptr<const func> f, const region& r,
                                     bool with_units);

// The DWARF reader of the region's binary: that of its caches, null without
// them.
const dwarf_reader* dwarf_of(const region_analysis& r);

}  // namespace qelt
