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

namespace qelt {

struct analysis_caches;

struct surveyed_builds {
  std::vector<region_analysis> a;  // one per region of build A, as analyse_survey makes them
  std::vector<region_analysis> b;  // the same for build B
  // pair_regions of the two lists, every two-sided pair with its bytes.
  std::vector<region_pair> pairs;
};

// `text_only` as for analyse_survey: the text report keeps no labels, raw
// names or findings.
surveyed_builds survey_two_builds(const analysis_caches& bin_a, std::span<const region> regions_a,
                                  const analysis_caches& bin_b, std::span<const region> regions_b,
                                  bool att, std::span<const cpu_model* const> cpus,
                                  unsigned width = default_pool_width(), bool text_only = false);

}  // namespace qelt
