// The findings of one region on one CPU model: short diagnostic notes on
// single instructions (CPU quirks the code runs into, code shapes that cost
// cycles in loops, missing cost data), kept sorted by address and then from
// errors down to infos.
#pragma once

#include <memory>

#include "analysis/cpu_result.h"
#include "analysis/findings/finding_context.h"
#include "analysis/findings/func_walks.h"
#include "analysis/region_analysis.h"

namespace qelt {

// Runs every check on the region for the CPU model of `out` (one of the
// region's results, its costs and estimates filled) and leaves the appended
// findings sorted. Reports nothing; missing inputs raise nothing. `walks`,
// when given, is walk_func of the region's function, shared by all its
// regions and CPU models; otherwise the function is walked here.
void build_findings(const region_analysis& ra, cpu_result& out,
                    const func_walks* walks = nullptr);

// What of a region's findings no CPU model changes, made once for all of its
// models: the findings of the checks that read nothing of the CPU, each
// check's in its own list (empty where the region has none, or where
// build_findings would check nothing).
struct region_findings {
  std::vector<std::vector<finding>> of_check;  // per CPU-blind check, in check order
  // What the other checks find of the region before they look at the CPU,
  // filled in as the first of its models asks for each part; the models'
  // build_findings may then run at the same time.
  std::unique_ptr<region_facts> facts;
};

// Those findings of the region, with `cpu` (any of its models) standing in
// for the model that the checks do not read; `walks` as for build_findings.
region_findings find_cpu_blind(const region_analysis& ra, const cpu_model& cpu,
                               const func_walks* walks = nullptr);

// build_findings with the findings of the CPU-blind checks taken from
// `blind` (find_cpu_blind of the same region) rather than made again: the
// same findings, in the same order.
void build_findings(const region_analysis& ra, cpu_result& out, const func_walks* walks,
                    const region_findings& blind);

// Stable order of findings: by address, then by severity, highest first.
void sort_findings(std::vector<finding>& findings);

}  // namespace qelt
