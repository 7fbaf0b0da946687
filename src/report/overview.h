// The whole-binary overview of one build: one row per function, sorted by
// --sort, at most --top rows, then a totals line.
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
struct report_options;

// What the overview shows of one function: the counters of its row, its
// place, its demangled name and its available registers. The text overview
// of a whole build keeps one per function and nothing else, so the row holds
// only the counters shown (of the function's summary) and its name is a view
// into storage that outlives the report (the binary's symbol table, or the
// record it was read from).
struct overview_row {
  uint64_t lo = 0;
  std::string_view demangled;
  uint32_t section = 0;
  uint32_t gpr_avail = 0;
  uint32_t vec_avail = 0;
  uint32_t bytes = 0;
  uint32_t insns = 0;
  uint32_t loops = 0;
  uint32_t spill_stores = 0;
  uint32_t spill_reloads = 0;
  uint32_t spill_folded = 0;
  uint32_t spill_in_loops = 0;
  uint32_t peak_gpr = 0;  // peak_live.gpr
  uint32_t peak_vec = 0;  // peak_live.vec
  uint32_t warnings = 0;
};

// The row of a record; its name is a view into the record's function. A
// record without a function gives a row of zeros with an empty name.
overview_row overview_row_of(const region_analysis& ra);

// The text overview of one build, its rows (or records) in `order`
// (overview_order of them, made before the report).
void print_overview(llvm::raw_ostream& out, std::span<const region_analysis> regions,
                    std::span<const uint32_t> order, const report_options& options);
void print_overview(llvm::raw_ostream& out, std::span<const overview_row> rows,
                    std::span<const uint32_t> order, const report_options& options);

// The row order of the overview: region indices sorted by the --sort text
// ("size", "spills", "pressure", "warn", "name"; anything else is address
// order: section, then start address).
std::vector<uint32_t> overview_order(std::span<const region_analysis> regions,
                                     std::span<const region_summary> summaries,
                                     std::string_view sort);
// The same order over rows, by their own counters.
std::vector<uint32_t> overview_order(std::span<const overview_row> rows, std::string_view sort);
// The same order over records, by their summaries.
std::vector<uint32_t> overview_order(std::span<const region_analysis> regions,
                                     std::string_view sort);

}  // namespace qelt
