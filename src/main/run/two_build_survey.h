// The analysis behind the whole-binary overview of two builds, which reads of
// each pair of functions only the two sides' summaries, headers and findings
// and their byte comparison: the regions are paired first, and each group of
// paired functions is decoded, analysed, compared and summarised on one pool
// item, then its instructions are let go.
#pragma once

#include <span>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/machine/cpu.h"
#include "binary/region/region.h"
#include "core/pool.h"
#include "analysis/compare/pair_regions.h"
#include "report/two_build_overview.h"

namespace qelt {

struct analysis_caches;

struct surveyed_builds {
  std::vector<region_analysis> a;  // one per region of build A, as analyse_survey makes them
  std::vector<region_analysis> b;  // the same for build B
  // pair_regions of the two lists, every two-sided pair with its bytes.
  std::vector<region_pair> pairs;
};

// The records as analyse_survey makes them for the JSON document, with the
// pairs and their byte comparisons.
surveyed_builds survey_two_builds(const analysis_caches& bin_a, std::span<const region> regions_a,
                                  const analysis_caches& bin_b, std::span<const region> regions_b,
                                  bool att, std::span<const cpu_model* const> cpus,
                                  unsigned width = default_pool_width());

// The rows of the text overview of two builds, ranked: of each pair only its
// row when its sides differ, made as soon as both are analysed; no record
// stays past its pool item, and the functions of one build alone are not
// analysed at all (the text names them only). The rows name their functions
// through the symbol tables, so every region must lie in a function symbol,
// as the overview's all do.
two_build_rows survey_two_build_rows(const analysis_caches& bin_a,
                                     std::span<const region> regions_a,
                                     const analysis_caches& bin_b,
                                     std::span<const region> regions_b, bool att,
                                     std::span<const cpu_model* const> cpus,
                                     unsigned width = default_pool_width());

}  // namespace qelt
