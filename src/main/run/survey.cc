/*
 * Surveys the functions of a binary for the overview, one function per pool item, so that full
 * instruction records need not pile up. Both entry points ready the DWARF on a side thread while
 * the functions are planned, join it, then let the workers run survey_func on each planned
 * function. From there analyse_survey strips the records down with keep_summary and returns them,
 * while survey_rows turns them into rows and lets them go.
 */
#include "main/run/survey.h"

#include <memory>
#include <string>
#include <utility>

#include "analysis/analyse_func.h"
#include "analysis/analysis_caches.h"
#include "analysis/region_summary.h"
#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/dwarf/dwarf.h"
#include "binary/decode/func.h"
#include "core/huge_pages.h"
#include "core/pool.h"
#include "core/release.h"
#include "main/run/func_plan.h"
#include "main/run/planned_pool.h"
#include "main/run/run_analyses.h"

namespace qelt {

// Copies the kept fields into a fresh func rather than clearing the old one, so whatever is not
// copied here stays at its default in the header.
std::shared_ptr<const func> header_of(const func& f, bool text_only) {
  auto h = std::make_shared<func>();
  h->binary = f.binary;
  if (!text_only) h->name = f.name;
  h->demangled = f.demangled;
  h->section = f.section;
  h->lo = f.lo;
  h->hi = f.hi;
  h->gpr_avail = f.gpr_avail;
  h->vec_avail = f.vec_avail;
  h->mask_avail = f.mask_avail;
  return h;
}

survey_setup make_survey_setup(std::span<const cpu_model* const> cpus, bool att, bool labels) {
  return {cpus, make_cpu_phase_models(cpus), att, labels};
}

// The thread holds `dw` by reference, so the reader must outlive it.
std::jthread prepare_dwarf_aside(const dwarf_reader& dw) {
  return start_aside([&dw] { prepare_dwarf(dw, /*index_subprograms=*/true); });
}

std::vector<region_analysis> survey_func(const analysis_caches& caches, const func_plan& plan,
                                         size_t i,
                                         std::span<const region> regions,
                                         std::span<const uint32_t> mine,
                                         const survey_setup& setup) {
  // The overviews show no instruction: no texts (the byte comparison reads
  // only the reference names, made where it runs).
  std::shared_ptr<func> f =
      decode_planned(caches.loaded.bin, plan, i, setup.att, {}, /*texts=*/false, setup.labels);
  analyse_func(caches, *f);
  std::vector<region_analysis> made =
      planned_records(&caches, f, regions, mine, /*with_units=*/false);
  std::vector<region_analysis>* one[] = {&made};
  // One thread is enough: the callers already run one function per pool item, so the width is
  // spent across functions.
  run_analyses(setup.cpus, setup.models, one, /*width=*/1);
  return made;
}

// Anything that needs the instructions, such as compare_bytes, must run before this.
void keep_summary(region_analysis& ra, const std::shared_ptr<const func>& head,
                  bool text_only) {
  // The summary was made by the per-CPU phases; the loops' counters are not
  // shown by an overview.
  release(ra.loop_summaries);
  release(ra.loops_in_region);
  release(ra.cycles_in_region);
  // Only the schedule is reset; the rest of each cpu_result, findings included, stays.
  for (cpu_result& r : ra.cpus) r.sched = {};
  release(ra.insns);
  release(ra.ranges);
  ra.func = head;
  if (text_only) {
    release(ra.name);
    release(ra.cpus);
  }
}

std::vector<region_analysis> analyse_survey(const analysis_caches& caches,
                                            std::span<const region> regions, bool att,
                                            std::span<const cpu_model* const> cpus,
                                            unsigned width, bool text_only) {
  std::jthread dwarf = prepare_dwarf_aside(caches.loaded.dwarf);
  func_plan plan = plan_funcs(caches.loaded.bin, regions);
  const survey_setup setup = make_survey_setup(cpus, att);
  // The joinable test covers the work having been done without a thread, where join would throw.
  if (dwarf.joinable()) dwarf.join();
  return run_planned(plan, width, [&](size_t i, std::span<const uint32_t> mine) {
    std::vector<region_analysis> made = survey_func(caches, plan, i, regions, mine, setup);
    if (made.empty()) return made;
    // Made before the loop, which replaces the func pointer it is copied from.
    const std::shared_ptr<const func> head = header_of(*made.front().func, text_only);
    for (region_analysis& ra : made) keep_summary(ra, head, text_only);
    return made;
  });
}

std::vector<overview_row> survey_rows(const analysis_caches& caches,
                                      std::span<const region> regions, bool att,
                                      std::span<const cpu_model* const> cpus, unsigned width) {
  std::jthread dwarf = prepare_dwarf_aside(caches.loaded.dwarf);
  func_plan plan = plan_funcs(caches.loaded.bin, regions);
  const survey_setup setup = make_survey_setup(cpus, att);
  if (dwarf.joinable()) dwarf.join();
  std::vector<overview_row> rows;
  reserve_huge(rows, regions.size());
  // Sized before the pool starts, so workers write to distinct slots without a lock and no row
  // moves.
  rows.resize(regions.size());
  run_pool(plan.representatives.size(), width, [&](size_t i) {
    const std::span<const uint32_t> mine = regions_of(plan, i);
    const std::vector<region_analysis> made = survey_func(caches, plan, i, regions, mine, setup);
    // The function was decoded under this symbol's name, whose demangled
    // form the symbol keeps.
    const symbol* named = plan.representatives[i]->symbol;
    for (size_t j = 0; j < mine.size() && j < made.size(); ++j) {
      overview_row row = overview_row_of(made[j]);
      // The row holds only a view, and `made` goes with this item, so it must point into the
      // symbol.
      row.demangled = named != nullptr ? std::string_view(named->demangled) : std::string_view();
      // With `mine` = {2, 5}, made[0] fills rows[2] and made[1] fills rows[5], whichever item ends
      // first.
      rows[mine[j]] = row;
    }
  });
  return rows;
}

}  // namespace qelt
