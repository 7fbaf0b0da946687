// The whole-binary overview of two builds: the functions whose code changed,
// ranked by how much (bytes, spill traffic, loop spills, warnings), at most
// --top rows, then the pair totals and the names of the functions that one
// build alone has.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/region_summary.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct region_analysis;
struct region_comparison;
struct region_pair;
struct report_options;

// One function that differs between the builds. The name is a view into
// what outlives the report: build A's record or symbol table.
struct changed_row {
  std::string_view name;  // build A's function, demangled
  region_summary summary_a;
  region_summary summary_b;
  uint32_t insns_differ = 0;
  double key = 0;  // the ranking key, larger first
};

// What the pairs hold: the changed functions in ranking order and the counts
// of the others.
struct two_build_rows {
  std::vector<changed_row> changed;
  uint32_t identical = 0;
  uint32_t only_a = 0;
  uint32_t only_b = 0;
  // The demangled names of the functions of one build alone, in pair order,
  // views as those of the rows.
  std::vector<std::string_view> only_in_a, only_in_b;
};

// Puts `changed` (in pair order) in ranking order: larger key first, then
// more differing instructions; equal rows keep their order.
void rank_rows(std::vector<changed_row>& changed);

// `comparisons`: one per pair; a two-sided pair beyond them is left out.
two_build_rows rank_changed(std::span<const region_analysis> a,
                            std::span<const region_analysis> b,
                            std::span<const region_pair> pairs,
                            std::span<const region_comparison> comparisons);

// The text overview of two builds: the changed functions of `rows`
// (rank_changed of the run, made before the report), the counts and the
// functions of one build alone.
void print_two_build_overview(llvm::raw_ostream& out, const two_build_rows& rows,
                              const report_options& options);

}  // namespace qelt
