#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/perf/path_latency.h"
#include "analysis/compare/region_comparison.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "core/fmt.h"
#include "main/run/analyse_regions.h"
#include "main/run/build_caches.h"
#include "main/run/builds.h"
#include "main/run/collect_regions.h"
#include "main/run/two_build_survey.h"
#include "main/run/run_analyses.h"
#include "main/run/streamed_report.h"
#include "report/overview.h"
#include "report/report.h"
#include "report/report_options.h"
#include "llvm/Support/raw_ostream.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::load_fixture;

// Every field the phases write, as text.
std::string describe(const std::vector<region_analysis>& build) {
  std::string out;
  for (const region_analysis& ra : build) {
    out += ra.name + "\n";
    for (uint32_t i : ra.insns) out += qelt::format(" {}", i);
    for (const code_range& c : ra.ranges) out += qelt::format(" {:#x}-{:#x}", c.lo, c.hi);
    for (const unit& u : ra.units) out += qelt::format(" {}:{}", u.label, u.insns.size());
    out += "\n";
    for (const cpu_result& r : ra.cpus) {
      out += r.cpu->name + "\n";
      for (const sched_info& s : r.sched)
        out += qelt::format(" {} {} {} {} {} {} {}\n", s.rthroughput, s.sched_class,
                            s.write_resource, s.uops, s.latency, s.slots, s.valid);
      for (const unit_estimate& e : r.estimates) {
        out += e.status.ToString() + "\n";
        for (const path_estimate& p : e.paths) {
          out += qelt::format(" {} {} {} {} {} {} {} {}\n", p.bound, p.latency, p.ports,
                              p.dispatch, ports_unit(p), limiter_name(p.limiter), p.uops_per_iter,
                              p.fused_per_iter);
          for (const port_load& l : p.port_loads) out += qelt::format("  {}={}", l.unit, l.load);
          for (double b : p.busiest_uops) out += qelt::format(" {}", b);
          out += "\n  " + chain_text(*ra.func, p.recurrence) + " | " +
                 chain_text(*ra.func, p.critical_path) + "\n";
          for (const dep& d : p.deps)
            out += qelt::format("  {}>{} {} {} {}", d.from, d.to, d.latency, d.carried, d.reg);
          out += "\n";
        }
      }
    }
  }
  return out;
}

// The CPU models of `names` on the binary's target, in order.
struct cpu_set {
  std::vector<std::unique_ptr<cpu_model>> models;
  std::vector<const cpu_model*> cpus;
};

cpu_set cpus_named(const binary& bin, std::initializer_list<const char*> names) {
  cpu_set set;
  for (const char* name : names) {
    auto m = make_cpu(*bin.target, name);
    EXPECT_TRUE(m.ok()) << name;
    if (!m.ok()) continue;
    set.cpus.push_back(m->get());
    set.models.push_back(*std::move(m));
  }
  return set;
}

struct run_state {
  cpu_set models;
  std::vector<const cpu_model*> cpus;
  std::vector<region_analysis> a, b;
};

// Build A: the hand-written loops; build B: compiled code. Three CPU models,
// one without a scheduling model.
run_state analysed_run(unsigned width) {
  run_state st;
  const binary* loops_file = load_fixture("pf_loops.o");
  const binary* many_file = load_fixture("drv_many.o");
  if (loops_file == nullptr || many_file == nullptr) return st;
  const binary& loops = *loops_file;
  const binary& many = *many_file;
  st.models = cpus_named(loops, {"skylake", "znver4", "k8"});
  st.cpus = st.models.cpus;
  run_settings settings;
  settings.specs = {"*"};
  settings.overview = false;
  // A function named twice, and a range inside it: three regions in one
  // decoded function.
  run_settings twice = settings;
  twice.specs = {"*", "pf_add", "0x0-0x4"};
  std::vector<bool> used;
  st.a = analyse_build(test::caches_of(loops), twice, {}, used, width);
  st.b = analyse_build(test::caches_of(many), settings, {}, used, width);
  std::vector<region_analysis>* builds[] = {&st.a, &st.b};
  run_analyses(st.cpus, builds, width);
  return st;
}

TEST(RunAnalyses, EveryRegionGetsOneResultPerCpu) {
  run_state st = analysed_run(4);
  ASSERT_FALSE(st.a.empty());
  ASSERT_FALSE(st.b.empty());
  size_t units = 0;
  for (const auto* build : {&st.a, &st.b})
    for (const region_analysis& ra : *build) {
      ASSERT_EQ(ra.cpus.size(), 3u) << ra.name;
      for (size_t c = 0; c < 3; ++c) {
        const cpu_result& r = ra.cpus[c];
        EXPECT_EQ(r.cpu, st.cpus[c]);
        EXPECT_EQ(r.sched.size(), ra.func->insns.size()) << ra.name;
        ASSERT_EQ(r.estimates.size(), ra.units.size()) << ra.name;
        for (size_t u = 0; u < ra.units.size(); ++u) {
          EXPECT_EQ(r.estimates[u].paths.size(), ra.units[u].paths.size()) << ra.name;
          EXPECT_EQ(r.estimates[u].status.ok(), c != 2) << ra.name;  // k8 has no model
        }
        units += ra.units.size();
      }
    }
  EXPECT_GT(units, 0u);
}

// The regions of one function hold one cost list per CPU model between them,
// costed once; other functions and other CPU models have lists of their own.
TEST(RunAnalyses, RegionsOfOneFunctionShareItsCosts) {
  run_state st = analysed_run(4);
  size_t shared = 0;
  for (const auto* build : {&st.a, &st.b})
    for (const region_analysis& x : *build)
      for (const region_analysis& y : *build) {
        if (&x == &y) continue;
        for (size_t c = 0; c < 3; ++c) {
          EXPECT_EQ(x.cpus[c].sched.same_as(y.cpus[c].sched), x.func == y.func)
              << x.name << " " << y.name;
          shared += x.func == y.func;
          EXPECT_FALSE(x.cpus[c].sched.same_as(x.cpus[(c + 1) % 3].sched)) << x.name;
        }
      }
  EXPECT_GT(shared, 0u);  // pf_add is named three times
}

// The pool width changes who computes what, never the result.
TEST(RunAnalyses, IndependentOfPoolWidth) {
  const run_state one = analysed_run(1);
  const run_state many = analysed_run(16);
  EXPECT_EQ(describe(one.a), describe(many.a));
  EXPECT_EQ(describe(one.b), describe(many.b));
}

TEST(RunAnalyses, NoRegions) {
  std::vector<region_analysis> a, b;
  std::vector<region_analysis>* builds[] = {&a, &b};
  ASSERT_SET_UP(const binary& loops, load_fixture("pf_loops.o"));
  auto m = make_cpu(*loops.target, "skylake");
  ASSERT_TRUE(m.ok());
  const cpu_model* cpus[] = {m->get()};
  run_analyses(cpus, builds, 8);
  EXPECT_TRUE(a.empty());
}

// The report of a whole run as the driver writes it, its sections formatted
// on `width` threads; coloured for the text, so that the sections' own
// buffers must colour as the output does.
// With `streamed` (one build), the report is written while the build is
// analysed, as the driver writes a one-build run with regions named.
std::string report_at(std::span<const std::unique_ptr<binary>> bins, bool json,
                      unsigned width, std::vector<std::string> specs = {"*"},
                      bool streamed = false) {
  std::vector<std::unique_ptr<cpu_model>> models;
  std::vector<const cpu_model*> cpus;
  for (const char* name : {"skylake", "znver4"}) {
    auto m = make_cpu(*bins[0]->target, name);
    EXPECT_TRUE(m.ok());
    if (!m.ok()) return "";
    cpus.push_back(m->get());
    models.push_back(*std::move(m));
  }
  run_settings settings;
  settings.specs = std::move(specs);
  settings.overview = false;
  settings.json = json;
  std::string text;
  llvm::raw_string_ostream out(text);
  out.enable_colors(!json);
  const report_writer write = json ? write_json_report : print_report;
  if (streamed) {
    EXPECT_TRUE(streams_report(bins.size(), settings, {}));
    EXPECT_EQ(write_streamed_report(out, test::caches_of(*bins[0]), settings, cpus, write, width), 0);
    return text;
  }
  const std::vector<std::unique_ptr<build_caches>> caches = caches_of(bins);
  auto run = analyse_run(caches, settings, cpus, {}, width);
  write(out, report_input_of(run, cpus, settings, bins.size() == 2, width));
  return text;
}

// The region sections and the diff sections, text and JSON, come out the
// same at every width, though formatted in parallel; the two builds have
// DWARF, whose line tables the pairing of their units reads on the workers.
TEST(Report, SameAtEveryWidth) {
  for (std::vector<std::string> files :
       {std::vector<std::string>{"pf_loops.o"}, {"drv_many.o"}, {"df_units_a.o", "df_units_b.o"}}) {
    std::vector<std::unique_ptr<binary>> bins;
    for (const std::string& file : files) {
      bins.push_back(test::load_fresh(file));
      ASSERT_TRUE(bins.back()) << file;
    }
    for (bool json : {false, true}) {
      const std::string one = report_at(bins, json, 1);
      EXPECT_GT(one.size(), 1000u) << files[0];
      for (unsigned width : {2u, 8u})
        EXPECT_EQ(report_at(bins, json, width), one) << files[0] << " " << json << " " << width;
    }
  }
}

// The report written while its build is analysed is the report of the
// whole run, at every width: regions of one function that lie apart in the
// region list (pf_add named twice, a range inside it), many functions, and
// functions whose parameters come from DWARF, read on the workers, and one
// function of so many regions that its own regions spread over the threads.
TEST(Report, StreamedSameAsWholeRun) {
  struct run_case {
    const char* file;
    std::vector<std::string> specs;
  };
  for (const run_case& c : {run_case{"pf_loops.o", {"*", "pf_add", "0x0-0x4"}},
                            run_case{"drv_many.o", {"*"}},
                            run_case{"dw_params_clang1.o", {"*"}},
                            run_case{"drv_marks600.o", {"mark:x"}}}) {
    std::vector<std::unique_ptr<binary>> bins;
    bins.push_back(test::load_fresh(c.file));
    ASSERT_TRUE(bins.back()) << c.file;
    for (bool json : {false, true}) {
      const std::string whole = report_at(bins, json, 1, c.specs);
      EXPECT_GT(whole.size(), 500u) << c.file;
      for (unsigned width : {1u, 2u, 8u})
        EXPECT_EQ(report_at(bins, json, width, c.specs, /*streamed=*/true), whole)
            << c.file << " " << json << " " << width;
    }
  }
}

// A streamed run that collects no region writes no text report and the JSON
// document with its empty list, with status 1, as the whole run does.
TEST(Report, StreamedWithoutRegions) {
  std::vector<std::unique_ptr<binary>> bins;
  bins.push_back(test::load_fresh("drv_many.o"));
  ASSERT_TRUE(bins.back());
  auto m = make_cpu(*bins[0]->target, "skylake");
  ASSERT_TRUE(m.ok());
  const cpu_model* cpus[] = {m->get()};
  run_settings settings;
  settings.specs = {"no_such_function_anywhere"};
  settings.overview = false;
  for (bool json : {false, true}) {
    settings.json = json;
    std::string text;
    llvm::raw_string_ostream out(text);
    EXPECT_EQ(write_streamed_report(out, test::caches_of(*bins[0]), settings, cpus,
                                    json ? write_json_report : print_report, 4),
              1);
    if (!json) {
      EXPECT_EQ(text, "");
      continue;
    }
    const std::vector<std::unique_ptr<build_caches>> caches = caches_of(bins);
    auto run = analyse_run(caches, settings, cpus, {}, 4);
    EXPECT_EQ(run.status, 1);
    std::string whole;
    llvm::raw_string_ostream whole_out(whole);
    write_json_report(whole_out, report_input_of(run, cpus, settings, false, 4));
    EXPECT_EQ(text, whole);
  }
}

// The text overview of one build in every order.
std::string overview_table(const std::vector<region_analysis>& build) {
  std::string text;
  llvm::raw_string_ostream out(text);
  for (const char* sort : {"addr", "size", "spills", "pressure", "warn", "name"}) {
    report_options options;
    options.sort = sort;
    options.top = 1000;
    print_overview(out, build, overview_order(std::span<const region_analysis>(build), sort),
                   options);
  }
  return text;
}

// The same table from the rows of the text overview.
std::string overview_table(std::span<const overview_row> rows) {
  std::string text;
  llvm::raw_string_ostream out(text);
  for (const char* sort : {"addr", "size", "spills", "pressure", "warn", "name"}) {
    report_options options;
    options.sort = sort;
    options.top = 1000;
    print_overview(out, rows, overview_order(rows, sort), options);
  }
  return text;
}

// What the overview of one build reads of its records: the table in every
// order, the JSON document of the overview, and per region its function
// header, summary counters and findings.
std::string overview_text(const std::vector<region_analysis>& build,
                          std::span<const cpu_model* const> cpus) {
  std::string text = overview_table(build);
  llvm::raw_string_ostream out(text);
  report_input overview;
  overview.cpus = cpus;
  overview.a = build;
  overview.overview = true;
  write_json_report(out, overview);
  for (const region_analysis& ra : build) {
    const func& f = *ra.func;
    const region_summary& s = ra.summary;
    out << ra.name << " " << f.name << " " << f.section << " " << f.lo << " " << f.hi << " "
        << f.mask_avail << " " << s.frame_bytes << " | " << s.insns << " " << s.uops << " "
        << s.calls << " " << s.branches << " " << s.stack_refs << " " << s.dead_defs << " "
        << s.invariant_loads_in_loops << " " << s.callee_saved_saves << " "
        << s.callee_saved_restores << " " << s.regs_used.gpr << " " << s.regs_used.vec << " "
        << s.xmm << " " << s.ymm << " " << s.zmm << " " << s.infos << " " << s.spill_stack_bytes;
    for (uint32_t c : s.classes) out << " " << c;
    out << "\n";
    for (const cpu_result& r : ra.cpus) {
      out << " " << r.cpu->name << "\n";
      for (const finding& fd : r.findings)
        out << qelt::format("  {} {} {:#x} {}\n", fd.id, severity_name(fd.severity), fd.addr,
                            fd.message);
    }
  }
  return text;
}

// The overview of one build analyses each function through to its findings
// on one pool item and keeps only its summary: the same report as the
// separate phases, without the instructions or the costs. The fixtures hold
// frames, pushes, a realigned stack, spills in and out of loops, a cold part
// and indirect jumps.
TEST(Survey, SameOverviewWithoutTheInstructions) {
  size_t framed = 0, approximate = 0;
  for (const char* file : {"pf_loops.o", "drv_many.o", "drv_avx2.o", "sp_offsets.o",
                           "sp_slots.o", "sp_pressure_gcc.o", "sp_hotcold.o", "an_cfg.o"}) {
    ASSERT_SET_UP(const binary& bin, load_fixture(file));
    const cpu_set models = cpus_named(bin, {"skylake", "znver4", "k8"});
    const std::vector<const cpu_model*>& cpus = models.cpus;
    ASSERT_EQ(cpus.size(), 3u);
    run_settings settings;
    std::vector<bool> used;
    std::vector<region_analysis> full = analyse_build(test::caches_of(bin), settings, {}, used, 4);
    std::vector<region_analysis> none;
    std::vector<region_analysis>* builds[] = {&full, &none};
    run_analyses(cpus, builds, 4);
    const std::string expected = overview_text(full, cpus);
    size_t findings = 0;
    for (const region_analysis& ra : full) {
      findings += ra.cpus[0].findings.size();
      framed += ra.func->frame_size != 0;
      approximate += ra.func->cfg_approximate;
    }
    EXPECT_GT(findings, 0u) << file;

    const std::string expected_table = overview_table(full);
    for (unsigned width : {1u, 8u}) {
      settings.json = true;
      std::vector<region_analysis> survey = survey_build(test::caches_of(bin), settings, cpus, width);
      EXPECT_EQ(overview_text(survey, cpus), expected) << file << " " << width;
      for (const region_analysis& ra : survey) {
        EXPECT_TRUE(ra.func->insns.empty()) << ra.name;
        EXPECT_TRUE(ra.func->loops.empty()) << ra.name;
        EXPECT_TRUE(ra.insns.empty()) << ra.name;
        ASSERT_EQ(ra.cpus.size(), cpus.size()) << ra.name;
        for (const cpu_result& r : ra.cpus) EXPECT_TRUE(r.sched.empty()) << ra.name;
      }
      // For the text report only the table's fields stay: no label, raw
      // name or findings.
      settings.json = false;
      std::vector<region_analysis> text_only = survey_build(test::caches_of(bin), settings, cpus, width);
      EXPECT_EQ(overview_table(text_only), expected_table) << file << " " << width;
      ASSERT_EQ(text_only.size(), full.size()) << file;
      for (const region_analysis& ra : text_only) {
        EXPECT_TRUE(ra.name.empty());
        EXPECT_TRUE(ra.func->name.empty());
        EXPECT_TRUE(ra.cpus.empty());
      }
      // The text report of a run keeps the rows alone, named through the
      // symbol table.
      const std::vector<overview_row> rows = survey_build_rows(test::caches_of(bin), settings, cpus, width);
      EXPECT_EQ(overview_table(rows), expected_table) << file << " " << width;
    }
  }
  EXPECT_GT(framed, 0u);
  EXPECT_GT(approximate, 0u);
}

// The text report of `in` at --top 1 and at --top 50, one after the other.
std::string text_at_tops(report_input& in) {
  std::string text;
  llvm::raw_string_ostream out(text);
  for (uint32_t top : {1u, 50u}) {
    in.options.top = top;
    print_report(out, in);
  }
  return text;
}

// What the overview of two builds writes, text and JSON, at several --top.
// Each two-sided pair is compared by its bytes: those made ahead with the
// pair, else those of its two records.
std::string two_build_text(const std::vector<region_analysis>& a,
                           const std::vector<region_analysis>& b,
                           const std::vector<region_pair>& pairs,
                           std::span<const cpu_model* const> cpus, bool with_json = true) {
  qelt::analysed_run run;
  run.a = a;
  run.b = b;
  run.pairs = pairs;
  run.comparisons.resize(pairs.size());
  for (size_t k = 0; k < pairs.size(); ++k)
    if (pairs[k].bytes)
      run.comparisons[k].bytes = *pairs[k].bytes;
    else if (pairs[k].a && pairs[k].b)
      run.comparisons[k] = compare_regions(a[*pairs[k].a], b[*pairs[k].b], /*bytes_only=*/true);
  run_settings settings;
  settings.overview = true;
  rank_for_report(run, settings);
  report_input in = report_input_of(run, cpus, settings, /*two_builds=*/true, 1);
  std::string text = text_at_tops(in);
  if (!with_json) return text;
  llvm::raw_string_ostream out(text);
  in.options = report_options{};
  write_json_report(out, in);
  return text;
}

// The text overview of two builds made of its ranked rows alone, at the
// --top values of two_build_text.
std::string ranked_text(two_build_rows rows, std::span<const cpu_model* const> cpus) {
  qelt::analysed_run run;
  run.ranked = std::move(rows);
  run_settings settings;
  settings.overview = true;
  report_input in = report_input_of(run, cpus, settings, /*two_builds=*/true, 1);
  return text_at_tops(in);
}

// The overview of two builds surveys each group of paired functions on one
// pool item and keeps of it only the summaries and the pairs' byte
// comparisons: the same report as the separate phases. The builds hold
// changed, identical and one-sided functions, cold parts, spills and frames.
TEST(Survey, SameTwoBuildOverviewWithoutTheInstructions) {
  const std::pair<const char*, const char*> builds[] = {
      {"drv_groups_a.o", "drv_groups_b.o"},      {"rp_diff_a.o", "rp_diff_b.o"},
      {"drv_diff_a.so", "drv_diff_b.so"},        {"sp_pressure_clang.o", "sp_pressure_gcc.o"},
      {"sp_hotcold.o", "sp_offsets.o"},          {"drv_many.o", "drv_many.o"}};
  for (const auto& [file_a, file_b] : builds) {
    ASSERT_SET_UP(const binary& bin_a, load_fixture(file_a));
    ASSERT_SET_UP(const binary& bin_b, load_fixture(file_b));
    const cpu_set models = cpus_named(bin_a, {"skylake", "znver4"});
    const std::vector<const cpu_model*>& cpus = models.cpus;
    ASSERT_EQ(cpus.size(), 2u);
    run_settings settings;
    std::vector<bool> used;
    std::vector<region_analysis> a = analyse_build(test::caches_of(bin_a), settings, {}, used, 4);
    std::vector<region_analysis> b = analyse_build(test::caches_of(bin_b), settings, {}, used, 4);
    const std::vector<region_pair> pairs = pair_regions(a, b);
    std::vector<region_analysis>* both[] = {&a, &b};
    run_analyses(cpus, both, 4);
    const std::string expected = two_build_text(a, b, pairs, cpus);
    if (std::string_view(file_a) == "drv_groups_a.o")
      EXPECT_NE(expected.find("1 identical · 1 changed · 1 only in A · 2 only in B"),
                std::string::npos)
          << expected;

    const std::string expected_text = two_build_text(a, b, pairs, cpus, /*with_json=*/false);
    for (unsigned width : {1u, 8u}) {
      // The text report keeps the ranked rows alone, named through the
      // symbol tables.
      settings.json = false;
      EXPECT_EQ(ranked_text(survey_builds_rows(test::caches_of(bin_a), test::caches_of(bin_b),
                                               settings, cpus, width),
                            cpus),
                expected_text)
          << file_a << " " << width;
      settings.json = true;
      const surveyed_builds s = survey_builds(test::caches_of(bin_a), test::caches_of(bin_b), settings, cpus, width);
      EXPECT_EQ(two_build_text(s.a, s.b, s.pairs, cpus), expected) << file_a << " " << width;
      ASSERT_EQ(s.pairs.size(), pairs.size()) << file_a;
      for (size_t k = 0; k < pairs.size(); ++k) {
        EXPECT_EQ(s.pairs[k].a, pairs[k].a) << file_a;
        EXPECT_EQ(s.pairs[k].b, pairs[k].b) << file_a;
        EXPECT_EQ(s.pairs[k].bytes.has_value(), pairs[k].a && pairs[k].b) << file_a;
      }
      for (const std::vector<region_analysis>* side : {&s.a, &s.b})
        for (const region_analysis& ra : *side) {
          EXPECT_TRUE(ra.func->insns.empty()) << ra.name;
          EXPECT_TRUE(ra.insns.empty()) << ra.name;
          ASSERT_EQ(ra.cpus.size(), cpus.size()) << ra.name;
          for (const cpu_result& r : ra.cpus) EXPECT_TRUE(r.sched.empty()) << ra.name;
        }
    }
  }
}

// Regions of one function of A whose partners lie in two functions of B (a
// function named twice, paired with B's function and with its cold part): the
// three functions are surveyed together, and each pair gets the byte
// comparison and each region the summary that the separate phases give.
TEST(Survey, PairsAcrossFunctionsShareOnePoolItem) {
  ASSERT_SET_UP(const binary& bin_a, load_fixture("drv_groups_a.o"));
  ASSERT_SET_UP(const binary& bin_b, load_fixture("drv_groups_b.o"));
  const cpu_set models = cpus_named(bin_a, {"skylake"});
  const std::vector<const cpu_model*>& cpus = models.cpus;
  ASSERT_EQ(cpus.size(), 1u);
  const std::vector<region> regions_a = collect_regions(false, {"kept", "pick", "pick"}, test::caches_of(bin_a).loaded);
  const std::vector<region> regions_b = collect_regions(false, {"pick", "kept"}, test::caches_of(bin_b).loaded);
  ASSERT_EQ(regions_a.size(), 3u);
  ASSERT_EQ(regions_b.size(), 3u);

  std::vector<bool> used;
  std::vector<region_analysis> a = analyse_regions(test::caches_of(bin_a), regions_a, false, false, {}, used, 2);
  std::vector<region_analysis> b = analyse_regions(test::caches_of(bin_b), regions_b, false, false, {}, used, 2);
  std::vector<region_analysis>* both[] = {&a, &b};
  run_analyses(cpus, both, 2);
  const std::vector<region_pair> pairs = pair_regions(a, b);
  // B's "pick" names pick and its cold part. kept pairs with kept, pick with
  // pick, the second pick with pick.cold by its stem.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].b, 0u);
  EXPECT_EQ(pairs[2].a, 2u);
  EXPECT_EQ(pairs[2].b, 1u);

  for (unsigned width : {1u, 4u}) {
    const surveyed_builds s =
        survey_two_builds(test::caches_of(bin_a), regions_a, test::caches_of(bin_b), regions_b, false, cpus, width);
    ASSERT_EQ(s.pairs.size(), pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
      ASSERT_EQ(s.pairs[k].a, pairs[k].a);
      ASSERT_EQ(s.pairs[k].b, pairs[k].b);
      ASSERT_TRUE(s.pairs[k].bytes);
      const byte_diff d = compare_bytes(a[*pairs[k].a], b[*pairs[k].b]);
      EXPECT_EQ(s.pairs[k].bytes->insns_differ, d.insns_differ) << k;
      EXPECT_EQ(s.pairs[k].bytes->size_delta, d.size_delta) << k;
    }
    EXPECT_EQ(s.pairs[0].bytes->insns_differ, 0u);  // kept
    EXPECT_GT(s.pairs[2].bytes->insns_differ, 0u);  // pick against pick.cold
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(s.a[k].summary.bytes, a[k].summary.bytes) << k;
      EXPECT_EQ(s.b[k].summary.bytes, b[k].summary.bytes) << k;
      EXPECT_EQ(s.a[k].func->name, a[k].func->name) << k;
      EXPECT_EQ(s.b[k].func->name, b[k].func->name) << k;
    }
    // A's pick regions share one header, as they shared one function.
    EXPECT_EQ(s.a[1].func, s.a[2].func);
  }
}

TEST(RunAnalyses, LargestUnitsFirst) {
  region_analysis ra;
  for (size_t n : {5, 12, 5, 30}) {
    unit u;
    u.insns.resize(n);
    ra.units.push_back(std::move(u));
  }
  std::vector<unit_item> items;
  for (uint64_t k = 0; k < 4; ++k) items.push_back({&ra, 0, k});
  sort_work_items(items);
  std::vector<uint64_t> order;
  for (const unit_item& i : items) order.push_back(i.unit_index);
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 1, 0, 2}));
}

}  // namespace
}  // namespace qelt
