// What an analysis run hands its report writers: the records of one or two
// builds, their pairing and comparisons, and the report options. The
// writers only format it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "llvm/ADT/STLFunctionalExtras.h"
#include "report/report_options.h"

namespace qelt {

struct cpu_model;
struct overview_row;
struct region_analysis;
struct region_comparison;
struct region_pair;
struct two_build_rows;

// The region records of one build made while its report is written, so that
// the records of the whole build are never held at once. run(format, take)
// calls format on each region's record, on any thread, once the record is
// made, and take on the calling thread with the texts in region order; each
// record goes once formatted.
struct region_stream {
  size_t count = 0;  // regions
  std::function<void(llvm::function_ref<std::string(const region_analysis&)> format,
                     llvm::function_ref<void(std::string& text)> take)>
      run;
};

// Everything the analysis run made for a report; the writers only format it.
struct report_input {
  std::span<const cpu_model* const> cpus;  // in --cpu order (never empty)
  std::span<const region_analysis> a;      // build A's region analyses
  bool two_builds = false;
  std::span<const region_analysis> b;      // build B's; empty for one build
  std::span<const region_pair> pairs;      // the pairing; empty for one build
  std::span<const region_comparison> comparisons;  // one per pair
  bool overview = false;                   // no --region was given
  // The text overview of one build may come as rows alone: then `a` is
  // empty and the rows stand for its records.
  std::span<const overview_row> rows;
  // The overview's order of one build: of `rows`, or of `a` without rows.
  std::span<const uint32_t> order;
  // The overview of two builds: its pairs ranked (rank_changed).
  const two_build_rows* ranked = nullptr;
  report_options options;
  unsigned width = 1;  // threads that format the region sections
  // Set for one build with regions named: its records come from here, and
  // `a` is empty.
  const region_stream* stream = nullptr;
};

}  // namespace qelt
