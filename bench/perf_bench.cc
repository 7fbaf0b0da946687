// Per-CPU analysis throughput: decodes and analyses every function symbol of
// a binary, makes each function one region with its estimate units, and runs
// the per-CPU phases (costs and estimates) for a list of CPU models. Prints
// one line of figures.
//
//   perf_bench BINARY [--threads N] [--cpus a,b,...|table] [--port-stats] [--costs-alone]
//
// --cpus defaults to "native"; "table" is every row of the built-in CPU
// table. --port-stats recomputes every path's port bound afterwards and
// reports the largest candidate list of one pass, and per CPU model the
// closure of all its resource masks (the most any path could reach), in
// place of the per-CPU phases. --costs-alone also times the cost phase on its
// own for the first CPU, before the phases.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_split.h"
#include "analysis/analyse_func.h"
#include "analysis/analysis_caches.h"
#include "analysis/perf/costs.h"
#include "analysis/perf/port_groups.h"
#include "analysis/perf/port_model.h"
#include "analysis/region_analysis.h"
#include "analysis/units.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "binary/decode/decode.h"
#include "core/fmt.h"
#include "core/pool.h"
#include "main/run/run_analyses.h"

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// User plus system seconds of the whole process so far.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Every union of overlapping masks of the model's resources.
size_t model_closure(const qelt::port_model& pm) {
  std::vector<uint64_t> masks;
  absl::flat_hash_set<uint64_t> seen;
  for (uint64_t m : pm.port_masks)
    if (m != 0 && seen.insert(m).second) masks.push_back(m);
  const size_t base = masks.size();
  for (size_t c = 0; c < masks.size(); ++c)
    for (size_t g = 0; g < base; ++g) {
      const uint64_t cm = masks[c], gm = masks[g];
      if ((cm & gm) == 0 || (gm & ~cm) == 0) continue;
      if (seen.insert(cm | gm).second) masks.push_back(cm | gm);
    }
  return masks.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: perf_bench BINARY [--threads N] [--cpus LIST|table] [--port-stats]\n");
    return 2;
  }
  unsigned threads = 1;
  std::string cpu_list = "native";
  bool port_stats = false;
  bool costs_alone = false;
  for (int k = 2; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--threads") && k + 1 < argc)
      threads = unsigned(std::max(1, std::atoi(argv[++k])));
    else if (!std::strcmp(argv[k], "--cpus") && k + 1 < argc)
      cpu_list = argv[++k];
    else if (!std::strcmp(argv[k], "--port-stats"))
      port_stats = true;
    else if (!std::strcmp(argv[k], "--costs-alone"))
      costs_alone = true;
  }
  auto t_load = clock_type::now();
  auto bin = qelt::load_binary(argv[1]);
  if (!bin.ok()) {
    std::fprintf(stderr, "perf_bench: %s\n", std::string(bin.status().message()).c_str());
    return 2;
  }
  // What the analyses learn of the binary beyond one function, as a run keeps it.
  const qelt::binary_caches loaded(**bin);
  const qelt::analysis_caches analysis(loaded);
  std::vector<std::string> names;
  if (cpu_list == "table")
    for (const qelt::cpu_traits& row : qelt::cpu_table()) names.emplace_back(row.name);
  else
    names = absl::StrSplit(cpu_list, ',', absl::SkipEmpty());
  std::vector<std::unique_ptr<qelt::cpu_model>> models;
  std::vector<const qelt::cpu_model*> cpus;
  for (const std::string& n : names) {
    auto m = qelt::make_cpu(*(*bin)->target, n);
    if (!m.ok()) {
      std::fprintf(stderr, "perf_bench: %s\n", std::string(m.status().message()).c_str());
      return 2;
    }
    cpus.push_back(m->get());
    models.push_back(*std::move(m));
  }
  std::vector<const qelt::symbol*> syms;
  for (const qelt::symbol& s : (*bin)->symbols)
    if (s.is_function && s.size > 0) syms.push_back(&s);
  const double load_s = since(t_load);

  // Decode, then analyse, each as one pool over the functions.
  std::vector<std::unique_ptr<qelt::func>> funcs(syms.size());
  const double c_decode = cpu_seconds();
  auto t_decode = clock_type::now();
  qelt::run_pool(syms.size(), threads, [&](size_t k) {
    const qelt::symbol& s = *syms[k];
    const uint64_t hi = s.address + s.size < s.address ? UINT64_MAX : s.address + s.size;
    funcs[k] = qelt::decode_func(**bin, s.section, s.address, hi, s.name, false);
  });
  const double decode_s = since(t_decode);
  const double decode_cpu = cpu_seconds() - c_decode;
  auto t_analyse = clock_type::now();
  qelt::run_pool(funcs.size(), threads, [&](size_t k) { qelt::analyse_func(analysis, *funcs[k]); });
  const double analyse_s = since(t_analyse);

  // One region per function, the whole function, with its units.
  auto t_units = clock_type::now();
  std::vector<qelt::region_analysis> regions(funcs.size());
  qelt::run_pool(funcs.size(), threads, [&](size_t k) {
    qelt::region_analysis& ra = regions[k];
    ra.name = syms[k]->name;
    ra.insns.resize(funcs[k]->insns.size());
    std::iota(ra.insns.begin(), ra.insns.end(), 0u);
    ra.func = std::shared_ptr<const qelt::func>(std::move(funcs[k]));
    ra.units = qelt::make_units(*ra.func, ra.insns, {});
  });
  const double units_s = since(t_units);
  uint64_t insns = 0, units = 0, paths = 0;
  for (const qelt::region_analysis& ra : regions) {
    insns += ra.func->insns.size();
    units += ra.units.size();
    for (const qelt::unit& u : ra.units) paths += u.paths.size();
  }

  double costs_s = 0, cpu_s = 0, percpu_cpu = 0;

  std::string port_text;
  if (port_stats) {
    // One CPU at a time, nothing kept: the costs of each function, then the
    // port bound of each path.
    size_t most = 0;
    std::string where = "-";
    for (const qelt::cpu_model* cpu : cpus) {
      const qelt::port_model pm = qelt::make_port_model(*cpu);
      port_text += qelt::format(" closure_{}={}", cpu->name, model_closure(pm));
      std::vector<size_t> found(regions.size(), 0);
      std::vector<std::string> at(regions.size());
      qelt::run_pool(regions.size(), threads, [&](size_t k) {
        const qelt::region_analysis& ra = regions[k];
        const std::vector<qelt::sched_info> sched = qelt::build_sched_infos(*ra.func, *cpu);
        for (const qelt::unit& u : ra.units)
          for (const qelt::path& p : u.paths) {
            qelt::port_groups groups;
            for (uint32_t i : p.insns)
              qelt::insn_port_groups(pm, *(*bin)->target, ra.func->insns[i], sched[i], groups);
            const qelt::port_pressure pp = qelt::port_bound(pm, groups);
            if (pp.candidates > found[k]) {
              found[k] = pp.candidates;
              at[k] = u.label;
            }
          }
      });
      for (size_t k = 0; k < regions.size(); ++k)
        if (found[k] > most) {
          most = found[k];
          where = qelt::format("{}:{}:{}", cpu->name, regions[k].name, at[k]);
        }
    }
    port_text = qelt::format(" max_candidates={} at={}", most, where) + port_text;
  } else {
    // The cost phase alone, once, for the figures (run_analyses repeats it).
    auto t_costs = clock_type::now();
    if (costs_alone) {
      std::vector<std::vector<qelt::sched_info>> costs(regions.size());
      qelt::run_pool(regions.size(), threads, [&](size_t k) {
        costs[k] = qelt::build_sched_infos(*regions[k].func, *cpus[0]);
      });
    }
    costs_s = since(t_costs);

    const double c_cpu = cpu_seconds();
    auto t_cpu = clock_type::now();
    std::vector<qelt::region_analysis> none;
    std::vector<qelt::region_analysis>* builds[] = {&regions, &none};
    qelt::run_analyses(cpus, builds, threads);
    cpu_s = since(t_cpu);
    percpu_cpu = cpu_seconds() - c_cpu;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "%s\n",
      qelt::format(
          "threads={} cpus={} funcs={} insns={} units={} paths={} load_s={:.3f} "
          "decode_s={:.3f} analyse_s={:.3f} units_s={:.3f} costs1_s={:.3f} percpu_s={:.3f} "
          "decode_cpu_s={:.3f} percpu_cpu_s={:.3f} peak_rss_mb={:.0f}{}",
          threads, cpus.size(), syms.size(), insns, units, paths, load_s, decode_s, analyse_s,
          units_s, costs_s, cpu_s, decode_cpu, percpu_cpu, ru.ru_maxrss / 1024.0, port_text)
          .c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
