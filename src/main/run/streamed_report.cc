#include "main/run/streamed_report.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_caches.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/decode/func.h"
#include "binary/dwarf/params.h"
#include "core/ordered_pool.h"
#include "core/pool.h"
#include "core/release.h"
#include "core/stable_order.h"
#include "main/run/analyse_regions.h"
#include "main/run/builds.h"
#include "main/run/collect_regions.h"
#include "main/run/func_plan.h"
#include "main/run/run_analyses.h"

namespace qelt {

namespace {

// Bytes of code analysed ahead of the oldest function not yet written, per
// thread: enough to keep every thread busy past a large function, few enough
// that the section texts waiting (some ten bytes of text per byte of code)
// stay small whatever the sizes of the functions. A count of functions would
// hold a window of large ones as readily as one of small ones.
constexpr uint64_t bytes_ahead = 64 << 10;

// What a function weighs in that window: its bytes, and a fixed share for
// its records and its section's head, so that empty functions count too.
constexpr uint64_t bytes_per_func = 256;

// A function with more regions than this spreads their analyses and texts
// over the pool's width rather than keep one thread busy while the others
// wait for it; the texts are made in shares of this many regions.
constexpr size_t regions_per_share = 256;

// A function of this many bytes of code or more takes longer than the window
// of small functions behind it: the largest generated functions take a
// quarter of a second, a window's worth of others a few hundredths.
constexpr uint64_t early_bytes = 64 << 10;

// The bytes of each function of the plan.
uint64_t func_bytes(const func_plan& plan, size_t i) {
  const decode_range& r = plan.ranges[i];
  return r.hi > r.lo ? r.hi - r.lo : 0;
}

// Each function's weight in the window, in plan order.
std::vector<uint64_t> window_weights(const func_plan& plan) {
  std::vector<uint64_t> out(plan.ranges.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = func_bytes(plan, i) + bytes_per_func;
  return out;
}

// The functions of at least early_bytes, the largest first.
std::vector<size_t> large_funcs(const func_plan& plan) {
  auto size = [&](size_t i) { return func_bytes(plan, i); };
  std::vector<size_t> out;
  for (size_t i = 0; i < plan.ranges.size(); ++i)
    if (size(i) >= early_bytes) out.push_back(i);
  stable_sort_by(out, [&](size_t a, size_t b) { return size(a) > size(b); });
  return out;
}

// Function i of the plan analysed through to its regions' section texts, one
// per region of `mine`, in that order. The function and its records go when
// this returns, on the thread that made them: freed where they were
// allocated, they cost glibc's malloc little (records let go on another
// thread cost it a third more CPU). A function of many regions uses `width`
// threads for them.
std::vector<std::string> analysed_texts(
    const analysis_caches& caches, const func_plan& plan, size_t i, std::span<const region> regions,
    std::span<const uint32_t> mine, const run_settings& settings,
    std::span<const cpu_model* const> cpus, const cpu_phase_models& models,
    llvm::function_ref<std::string(const region_analysis&)> format, unsigned width) {
  const unsigned spread = mine.size() > regions_per_share ? width : 1;
  std::shared_ptr<func> f;
  // One build's report reads the labels only where it shows instructions.
  const bool shown = shows_insn_texts(settings);
  std::vector<region_analysis> made = analyse_planned(
      caches, plan, i, regions, mine, settings.att, shown, /*with_units=*/true, f, shown);
  analyse_func_trips(*f, function_params(caches.loaded.dwarf, *f), {});
  std::vector<region_analysis>* one[] = {&made};
  run_analyses(cpus, models, one, spread);
  std::vector<std::string> texts(made.size());
  run_pool_in_slices(made.size(), regions_per_share, spread,
                     [&](size_t k) { texts[k] = format(made[k]); });
  return texts;
}

}  // namespace

bool streams_report(size_t builds, const run_settings& settings,
                    std::span<const assumption> assumptions) {
  return builds == 1 && !settings.overview && assumptions.empty() && !settings.report.source;
}

int write_streamed_report(llvm::raw_ostream& out, const analysis_caches& caches,
                          const run_settings& settings, std::span<const cpu_model* const> cpus,
                          report_writer write, unsigned width) {
  const std::vector<region> regions =
      collect_regions(settings.overview, settings.specs, caches.loaded);
  if (regions.empty() && !settings.json) return 1;
  const func_plan plan = plan_funcs(caches.loaded.bin, regions);
  // Made here, before any worker asks for it under the DWARF lock.
  prepare_plan_dwarf(caches.loaded.dwarf, plan);
  const cpu_phase_models models = make_cpu_phase_models(cpus);

  region_stream stream;
  stream.count = regions.size();
  stream.run = [&](llvm::function_ref<std::string(const region_analysis&)> format,
                   llvm::function_ref<void(std::string& text)> take) {
    // Functions come in order of first sight in the region list, so once
    // function i is taken every region up to the first of a later function
    // is ready; regions of one function that lie apart wait here.
    const std::vector<size_t> large = large_funcs(plan);
    const std::vector<uint64_t> weights = window_weights(plan);
    std::vector<std::string> waiting(regions.size());
    std::vector<bool> ready(regions.size(), false);
    size_t next = 0;  // the next region to write
    run_ordered(
        plan.representatives.size(), width, bytes_ahead * std::max(1u, width),
        [&](size_t i) {
          return analysed_texts(caches, plan, i, regions, regions_of(plan, i), settings, cpus,
                                models, format, width);
        },
        [&](size_t i, std::vector<std::string>& texts) {
          const std::span<const uint32_t> mine = regions_of(plan, i);
          for (size_t j = 0; j < mine.size() && j < texts.size(); ++j) {
            waiting[mine[j]] = std::move(texts[j]);
            ready[mine[j]] = true;
          }
          for (; next < regions.size() && ready[next]; ++next) {
            take(waiting[next]);
            release(waiting[next]);
          }
        },
        // One function can take long; meanwhile the calling thread writes
        // what is ready rather than analyse. The largest start at once.
        // With one thread to make them, results come in the order they are
        // written anyway, and handing each over to the writer would cost two
        // thread switches a function on a single CPU.
        /*caller_makes=*/width <= 1, large, weights);
  };

  analysed_run empty;
  empty.live = choose_live(*caches.loaded.bin.target, settings.report.live);
  report_input in = report_input_of(empty, cpus, settings, /*two_builds=*/false, width);
  in.stream = &stream;
  write(out, in);
  return regions.empty() ? 1 : 0;
}

}  // namespace qelt
