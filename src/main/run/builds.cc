/*
 * Turns the loaded builds of a run into an analysed_run, and that into what the report reads.
 * analyse_run picks the path: text overviews come back as rows alone, the JSON overview of two
 * builds as surveyed records with their pairs, and the rest goes through analysis, pairing, the
 * per-CPU phases and comparison. Ranking comes last because it reads the pairs and comparisons.
 * Pairs refer to records by index, so `a` and `b` must keep their order once paired.
 */
#include "main/run/builds.h"

#include <algorithm>
#include <string>

#include "binary/object/binary.h"
#include "core/fmt.h"
#include "core/pool.h"
#include "main/run/analyse_regions.h"
#include "main/run/build_caches.h"
#include "main/run/collect_regions.h"
#include "main/run/exit.h"
#include "main/run/run_analyses.h"
#include "main/run/survey.h"
#include "main/run/two_build_survey.h"
#include "report/text.h"

namespace qelt {

std::vector<region_analysis> analyse_build(const analysis_caches& caches,
                                           const run_settings& settings,
                                           std::span<const assumption> assumptions,
                                           std::vector<bool>& used, unsigned width) {
  // The regions live only while their build is analysed.
  std::vector<region> regions = collect_regions(settings.overview, settings.specs, caches.loaded);
  return analyse_regions(caches, regions, settings.att, !settings.overview, assumptions, used,
                         width, shows_insn_texts(settings));
}

std::vector<region_analysis> survey_build(const analysis_caches& caches,
                                          const run_settings& settings,
                                          std::span<const cpu_model* const> cpus,
                                          unsigned width) {
  std::vector<region> regions = collect_regions(settings.overview, settings.specs, caches.loaded);
  return analyse_survey(caches, regions, settings.att, cpus, width, /*text_only=*/!settings.json);
}

std::vector<overview_row> survey_build_rows(const analysis_caches& caches,
                                            const run_settings& settings,
                                            std::span<const cpu_model* const> cpus,
                                            unsigned width) {
  // The rows name their functions through the symbol table, and the records
  // made on the way are dropped with their labels: the regions' own copies
  // of the names would only stay for the whole survey.
  std::vector<region> regions =
      collect_regions(settings.overview, settings.specs, caches.loaded, /*names=*/false);
  return survey_rows(caches, regions, settings.att, cpus, width);
}

surveyed_builds survey_builds(const analysis_caches& a, const analysis_caches& b,
                              const run_settings& settings,
                              std::span<const cpu_model* const> cpus, unsigned width) {
  // Both lists stay alive together until the survey returns, since it works on a function of each
  // build at a time.
  std::vector<region> regions_a = collect_regions(settings.overview, settings.specs, a.loaded);
  std::vector<region> regions_b = collect_regions(settings.overview, settings.specs, b.loaded);
  return survey_two_builds(a, regions_a, b, regions_b, settings.att, cpus, width);
}

two_build_rows survey_builds_rows(const analysis_caches& a, const analysis_caches& b,
                                  const run_settings& settings,
                                  std::span<const cpu_model* const> cpus, unsigned width) {
  // The rows name their functions through the symbol tables.
  std::vector<region> regions_a =
      collect_regions(settings.overview, settings.specs, a.loaded, /*names=*/false);
  std::vector<region> regions_b =
      collect_regions(settings.overview, settings.specs, b.loaded, /*names=*/false);
  return survey_two_build_rows(a, regions_a, b, regions_b, settings.att, cpus, width);
}

namespace {

std::vector<region_comparison> compare_pairs(const analysed_run& run, unsigned width) {
  // Sized up front so that each pool item writes only its own slot and comparisons[k] belongs to
  // pairs[k]. A pair with one side missing, or an index past its build's records, keeps a default
  // comparison: for pairs (0, 0) and (1, none) the result still has two entries.
  std::vector<region_comparison> out(run.pairs.size());
  run_pool(out.size(), width, [&](size_t i) {
    const region_pair& p = run.pairs[i];
    if (p.a && p.b && *p.a < run.a.size() && *p.b < run.b.size())
      out[i] = compare_regions(run.a[*p.a], run.b[*p.b], /*bytes_only=*/false);
  });
  return out;
}

}  // namespace

analysed_run analyse_run(std::span<const std::unique_ptr<build_caches>> binaries,
                         const run_settings& settings, std::span<const cpu_model* const> cpus,
                         std::span<const assumption> assumptions, unsigned width) {
  analysed_run run;
  // Reads the first build without a check, so `binaries` must hold at least one entry.
  run.live = choose_live(*binaries[0]->loaded.bin.target, settings.report.live);
  // Both builds share the assumptions and one used list, so a name counts as
  // used when it matched in either build.
  std::vector<bool> used(assumptions.size(), false);
  // The overview of one build lists no instruction: each function is
  // analysed through to its findings at once and only its summary stays.
  // That of two builds compares each pair of functions as soon as both are
  // analysed, and keeps the comparison with the pair.
  const bool survey = settings.overview;
  if (survey && binaries.size() == 2 && !settings.json) {
    // These rows come already ranked, so rank_for_report is not called: with `b` and `pairs` empty
    // it would take its one-build branch and fill `order` instead.
    run.ranked = survey_builds_rows(binaries[0]->analysis, binaries[1]->analysis, settings, cpus, width);
    return run;
  }
  if (survey && binaries.size() == 2) {
    surveyed_builds both = survey_builds(binaries[0]->analysis, binaries[1]->analysis, settings, cpus, width);
    run.a = std::move(both.a);
    run.b = std::move(both.b);
    run.pairs = std::move(both.pairs);
    // The report reads each pair's comparison, here its bytes and their
    // weight alone.
    run.comparisons.resize(run.pairs.size());
    // A pair without `bytes` keeps a default comparison with its slot. Where `bytes` is set, both
    // indexes must be set too, as they are dereferenced unchecked. The records have to be in run.a
    // and run.b before this loop, which looks up their summaries there.
    for (size_t k = 0; k < run.pairs.size(); ++k) {
      const region_pair& p = run.pairs[k];
      if (!p.bytes) continue;
      run.comparisons[k].bytes = *p.bytes;
      run.comparisons[k].weight = change_weight(run.a[*p.a].summary, run.b[*p.b].summary);
    }
    rank_for_report(run, settings);
    return run;
  }
  if (survey && binaries.size() == 1 && !settings.json) {
    run.rows = survey_build_rows(binaries[0]->analysis, settings, cpus, width);
    rank_for_report(run, settings);
    return run;
  }
  // A survey that gets this far is of one build for the JSON document; the other overviews have
  // returned above. It takes no assumptions, so `used` stays all false, which is why the warning
  // below skips overviews.
  run.a = survey ? survey_build(binaries[0]->analysis, settings, cpus, width)
                 : analyse_build(binaries[0]->analysis, settings, assumptions, used, width);
  if (binaries.size() == 2) run.b = analyse_build(binaries[1]->analysis, settings, assumptions, used, width);

  // Checked only after both builds have had their turn: a name that matches in build B alone draws
  // no warning.
  if (!settings.overview)
    for (size_t k = 0; k < assumptions.size(); ++k)
      if (!used[k])
        warn("--assume " + visible(assumptions[k].name) +
             ": no parameter or register of that name");

  if (binaries.size() == 1) {
    if (!settings.overview && run.a.empty()) run.status = 1;
  } else {
    run.pairs = pair_by_position(pair_regions(run.a, run.b), run.a, run.b);
    // Measured against the larger build, so leftovers on either side are reported: 3 pairs from 3
    // and 5 regions give "3 of 3/5 regions paired across builds".
    if (run.pairs.size() < std::max(run.a.size(), run.b.size()))
      warn(qelt::format("{} of {}/{} regions paired across builds", run.pairs.size(),
                        run.a.size(), run.b.size()));
    if (run.pairs.empty()) run.status = 1;
  }

  std::vector<region_analysis>* builds[] = {&run.a, &run.b};
  // A surveyed record already has its findings per CPU model, so these phases run for named
  // regions only. With one build, run.b is passed as an empty list.
  if (!survey && run.status == 0) run_analyses(cpus, builds, width);
  // For one build `pairs` is empty, and so are the comparisons.
  if (run.status == 0) run.comparisons = compare_pairs(run, width);
  rank_for_report(run, settings);
  return run;
}

void rank_for_report(analysed_run& run, const run_settings& settings) {
  if (!settings.overview) return;
  // Two builds are recognised by what they hold, not by a count. If neither has a function, the
  // one-build branch below runs on empty lists and `ranked` keeps its default.
  if (!run.b.empty() || !run.pairs.empty()) {
    run.ranked = rank_changed(run.a, run.b, run.pairs, run.comparisons);
    return;
  }
  // The entries of `order` index `rows` when there are any, otherwise `a`; the report has to read
  // them against the same list.
  run.order = run.rows.empty() ? overview_order(std::span<const region_analysis>(run.a),
                                                settings.report.sort)
                               : overview_order(run.rows, settings.report.sort);
}

report_input report_input_of(const analysed_run& run, std::span<const cpu_model* const> cpus,
                             const run_settings& settings, bool two_builds, unsigned width) {
  report_input in;
  in.cpus = cpus;
  in.a = run.a;
  in.two_builds = two_builds;
  in.b = run.b;
  in.pairs = run.pairs;
  in.comparisons = run.comparisons;
  in.overview = settings.overview;
  in.rows = run.rows;
  in.order = run.order;
  // A pointer into `run`, which must therefore outlive the returned input. The caller passes
  // `two_builds` because two builds without functions look the same in `run` as one.
  if (two_builds) in.ranked = &run.ranked;
  in.options = settings.report;
  // Set after the options are copied, since the copy would overwrite it.
  in.options.live_registers = run.live;
  in.width = width;
  return in;
}

}  // namespace qelt
