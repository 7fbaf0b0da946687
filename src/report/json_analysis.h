// The body of the JSON document of an analysis run: "cpus", then the
// whole-binary "functions", the "diffs" of two builds or the "regions".
#pragma once

#include <span>

#include "llvm/Support/JSON.h"

namespace qelt {

struct cpu_model;
struct region_analysis;
struct region_pair;
struct report_options;

// The report arguments (see report_writer) that the body reads.
struct json_analysis_ctx {
  std::span<const cpu_model* const> cpus;
  std::span<const region_analysis> a;
  bool two_builds = false;
  std::span<const region_analysis> b;
  std::span<const region_pair> pairs;
  bool overview = false;
  const report_options& options;
};

// Writes "cpus" and one of "functions", "diffs", "regions" into the root
// object.
void json_analysis_body(const json_analysis_ctx& ctx, llvm::json::OStream& json);

}  // namespace qelt
