// The analysis of the one or two builds of a run and the pairing of their
// regions.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "analysis/region_analysis.h"
#include "analysis/compare/region_comparison.h"
#include "binary/machine/cpu.h"
#include "binary/machine/live_choice.h"
#include "main/run/assume.h"
#include "main/run/run_settings.h"
#include "main/run/two_build_survey.h"
#include "report/overview.h"
#include "report/two_build_overview.h"
#include "analysis/compare/pair_regions.h"
#include "report/report.h"

namespace qelt {

struct analysis_caches;
struct build_caches;

// Collects the regions of `bin` and analyses them (the trip analysis only
// when regions were named); assumptions that named an input of a function of
// this build get their `used` entry set.
std::vector<region_analysis> analyse_build(const analysis_caches& caches,
                                           const run_settings& settings,
                                           std::span<const assumption> assumptions,
                                           std::vector<bool>& used, unsigned width);

// The overview of one build: collects every function of `bin` and analyses
// each whole on one pool item, its findings per CPU model included, keeping
// only the summaries, findings and function headers the overview reads
// (see analyse_survey); a text report (no --json) keeps no labels, raw names
// or findings, which only the JSON document shows. run_analyses must not run
// on the result.
std::vector<region_analysis> survey_build(const analysis_caches& caches,
                                          const run_settings& settings,
                                          std::span<const cpu_model* const> cpus,
                                          unsigned width);

// The text overview of one build: its rows alone (see survey_rows).
std::vector<overview_row> survey_build_rows(const analysis_caches& caches,
                                            const run_settings& settings,
                                            std::span<const cpu_model* const> cpus,
                                            unsigned width);

// The overview of two builds for the JSON document: collects every function
// of both and surveys them pair by pair (see survey_two_builds), keeping as
// survey_build does. run_analyses must not run on the result.
surveyed_builds survey_builds(const analysis_caches& a, const analysis_caches& b,
                              const run_settings& settings,
                              std::span<const cpu_model* const> cpus, unsigned width);

// The text overview of two builds: its ranked rows alone (see
// survey_two_build_rows).
two_build_rows survey_builds_rows(const analysis_caches& a, const analysis_caches& b,
                                  const run_settings& settings,
                                  std::span<const cpu_model* const> cpus, unsigned width);

// The analysed builds of a run and their pairing, ready for a report.
struct analysed_run {
  std::vector<region_analysis> a;  // build A
  std::vector<region_analysis> b;  // build B; empty for one binary
  // The text overview of one build: its rows, and `a` stays empty.
  std::vector<overview_row> rows;
  std::vector<region_pair> pairs;  // empty for one binary
  // One per pair; made for two-sided pairs (the overview's: bytes only).
  std::vector<region_comparison> comparisons;
  // What the overview shows in which order, decided before the report
  // (rank_for_report): one build's rows (or records of `a`) in --sort order;
  // two builds' pairs ranked.
  std::vector<uint32_t> order;
  // The text overview of two builds comes as these rows alone: then `a`,
  // `b` and `pairs` stay empty.
  two_build_rows ranked;
  // What --live selects, on build A's target.
  live_choice live;
  // 0, or 1 when regions were named and none was analysed (one build) or no
  // pair was formed (two builds): the per-CPU phases did not run, and only
  // the JSON document (with its empty list) is written.
  int status = 0;
};

// Everything of an analysis run between the loaded binaries and the report:
// the builds analysed (the overviews through the surveys), the
// assumptions that matched nothing and an incomplete pairing warned about,
// the regions paired, the per-CPU phases run, the pairs compared.
analysed_run analyse_run(std::span<const std::unique_ptr<build_caches>> binaries,
                         const run_settings& settings, std::span<const cpu_model* const> cpus,
                         std::span<const assumption> assumptions, unsigned width);

// Orders the overview of `run` for its report: `order` by --sort for one
// build, `ranked` for two. analyse_run calls it; a run made otherwise calls
// it before report_input_of.
void rank_for_report(analysed_run& run, const run_settings& settings);

// What the report of `run` reads, its region sections formatted on `width`
// threads.
report_input report_input_of(const analysed_run& run, std::span<const cpu_model* const> cpus,
                             const run_settings& settings, bool two_builds, unsigned width);

}  // namespace qelt
