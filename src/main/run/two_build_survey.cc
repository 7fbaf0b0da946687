#include "main/run/two_build_survey.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <thread>
#include <utility>

#include "analysis/analysis_caches.h"
#include "analysis/compare/align_insns.h"
#include "analysis/compare/region_comparison.h"
#include "binary/object/binary.h"
#include "binary/dwarf/dwarf.h"
#include "core/huge_pages.h"
#include "core/pool.h"
#include "main/run/func_plan.h"
#include "main/run/planned_pool.h"
#include "main/run/survey.h"

namespace qelt {

namespace {

std::vector<const symbol*> symbols_of(std::span<const region> regions) {
  std::vector<const symbol*> out;
  out.reserve(regions.size());
  for (const region& r : regions) out.push_back(r.symbol);
  return out;
}

// The functions of both plans (A's first, then B's) joined into groups by the
// pairs between their regions, and the two-sided pairs of each group. A
// group is nearly always one function of each build; aliases whose partners
// lie in different functions join more.
struct pair_groups {
  // Group g holds the functions nodes[node_start[g] .. node_start[g + 1]),
  // ascending, and the pairs pair_list[pair_start[g] .. pair_start[g + 1]).
  std::vector<uint32_t> node_start, nodes;
  std::vector<uint32_t> pair_start, pair_list;

  size_t size() const { return node_start.size() - 1; }
};

pair_groups group_pairs(const func_plan& plan_a, const func_plan& plan_b,
                        std::span<const region_pair> pairs) {
  const size_t na = plan_a.representatives.size();
  const size_t n = na + plan_b.representatives.size();
  std::vector<uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  auto root = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto node_of = [&](const region_pair& p) {
    return std::pair<uint32_t, uint32_t>{
        plan_a.func_of_region[*p.a], static_cast<uint32_t>(na + plan_b.func_of_region[*p.b])};
  };
  for (const region_pair& p : pairs) {
    if (!p.a || !p.b) continue;
    const auto [x, y] = node_of(p);
    const uint32_t rx = root(x), ry = root(y);
    // The smaller root stays, so each group is named by its first function.
    if (rx != ry) parent[std::max(rx, ry)] = std::min(rx, ry);
  }

  // Groups numbered in order of their first function, then each member and
  // pair placed by counting.
  std::vector<uint32_t> group_of(n);
  uint32_t groups = 0;
  for (uint32_t x = 0; x < n; ++x) group_of[x] = root(x) == x ? groups++ : group_of[root(x)];
  pair_groups out;
  out.node_start.assign(groups + 1, 0);
  out.pair_start.assign(groups + 1, 0);
  std::vector<uint32_t> pair_group(pairs.size(), groups);
  for (uint32_t x = 0; x < n; ++x) ++out.node_start[group_of[x] + 1];
  for (size_t k = 0; k < pairs.size(); ++k)
    if (pairs[k].a && pairs[k].b) {
      pair_group[k] = group_of[node_of(pairs[k]).first];
      ++out.pair_start[pair_group[k] + 1];
    }
  std::partial_sum(out.node_start.begin(), out.node_start.end(), out.node_start.begin());
  std::partial_sum(out.pair_start.begin(), out.pair_start.end(), out.pair_start.begin());
  out.nodes.resize(n);
  out.pair_list.resize(out.pair_start.back());
  std::vector<uint32_t> next(out.node_start.begin(), out.node_start.end() - 1);
  for (uint32_t x = 0; x < n; ++x) out.nodes[next[group_of[x]]++] = x;
  next.assign(out.pair_start.begin(), out.pair_start.end() - 1);
  for (size_t k = 0; k < pairs.size(); ++k)
    if (pair_group[k] < groups) out.pair_list[next[pair_group[k]]++] = static_cast<uint32_t>(k);
  return out;
}

// The demangled name of the function symbol that `r` lies in, a view into the
// symbol table; empty for a region in none.
std::string_view demangled_name(const region& r) {
  return r.symbol != nullptr ? std::string_view(r.symbol->demangled) : std::string_view();
}

// One build of the run: its binary, regions and plan.
struct surveyed_side {
  const analysis_caches* caches = nullptr;
  std::span<const region> regions;
  func_plan plan;
};

// Both builds planned, their regions paired and the pairs grouped, with
// what surveying a function reads.
struct two_build_plan {
  surveyed_side sides[2];
  std::vector<region_pair> pairs;
  pair_groups groups;
  survey_setup setup;
};

two_build_plan plan_two_builds(const analysis_caches& bin_a, std::span<const region> regions_a,
                               const analysis_caches& bin_b, std::span<const region> regions_b,
                               bool att, std::span<const cpu_model* const> cpus) {
  std::jthread dwarf_a = prepare_dwarf_aside(bin_a.loaded.dwarf);
  // One binary may stand for both builds; its DWARF is readied once.
  std::jthread dwarf_b =
      &bin_b != &bin_a ? prepare_dwarf_aside(bin_b.loaded.dwarf) : std::jthread();
  two_build_plan out;
  // The functions pair by name meanwhile.
  std::jthread pairing = start_aside(
      [&] { out.pairs = pair_symbols(symbols_of(regions_a), symbols_of(regions_b)); });
  out.sides[0] = {&bin_a, regions_a, plan_funcs(bin_a.loaded.bin, regions_a)};
  out.sides[1] = {&bin_b, regions_b, plan_funcs(bin_b.loaded.bin, regions_b)};
  if (pairing.joinable()) pairing.join();
  out.groups = group_pairs(out.sides[0].plan, out.sides[1].plan, out.pairs);
  out.setup = make_survey_setup(cpus, att, /*labels=*/true);
  for (std::jthread* t : {&dwarf_a, &dwarf_b})
    if (t->joinable()) t->join();
  return out;
}

// The records of one group's functions, surveyed on its pool item: per
// member (in the group's order) the records of its regions, in region order.
struct group_records {
  std::span<const uint32_t> members;
  std::vector<std::vector<region_analysis>> made;
};

// Function x of the groups (A's first, then B's): its side (0 or 1) and its
// index in that side's plan.
std::pair<size_t, size_t> side_of(const two_build_plan& plan, uint32_t x) {
  const size_t na = plan.sides[0].plan.representatives.size();
  return x < na ? std::pair<size_t, size_t>{0, x} : std::pair<size_t, size_t>{1, x - na};
}

// The record of region k of side `side` among the group's records.
region_analysis& record_of(const two_build_plan& plan, group_records& g, size_t side,
                           uint64_t k) {
  const func_plan& fp = plan.sides[side].plan;
  const uint32_t i = fp.func_of_region[k];
  const uint32_t x = side == 0 ? i : static_cast<uint32_t>(plan.sides[0].plan.representatives.size() + i);
  const size_t m = std::lower_bound(g.members.begin(), g.members.end(), x) - g.members.begin();
  const std::span<const uint32_t> mine = regions_of(fp, i);
  const size_t j = std::lower_bound(mine.begin(), mine.end(), k) - mine.begin();
  return g.made[m][j];
}

// Surveys group g: each of its functions decoded, analysed and costed, then
// pair(k, ra, rb) for each of its two-sided pairs k, then
// done(side, mine, records) for each function with its regions' indices and
// their records.
template <class Pair, class Done>
void survey_group(const two_build_plan& plan, size_t g, const Pair& pair, const Done& done) {
  const pair_groups& groups = plan.groups;
  group_records recs;
  recs.members = std::span<const uint32_t>(groups.nodes)
                     .subspan(groups.node_start[g], groups.node_start[g + 1] - groups.node_start[g]);
  recs.made.reserve(recs.members.size());
  for (uint32_t x : recs.members) {
    const auto [side, i] = side_of(plan, x);
    const surveyed_side& s = plan.sides[side];
    recs.made.push_back(
        survey_func(*s.caches, s.plan, i, s.regions, regions_of(s.plan, i), plan.setup));
  }
  for (uint32_t k = groups.pair_start[g]; k < groups.pair_start[g + 1]; ++k) {
    const uint32_t p = groups.pair_list[k];
    pair(p, record_of(plan, recs, 0, *plan.pairs[p].a), record_of(plan, recs, 1, *plan.pairs[p].b));
  }
  for (size_t m = 0; m < recs.members.size(); ++m) {
    const auto [side, i] = side_of(plan, recs.members[m]);
    done(side, regions_of(plan.sides[side].plan, i), recs.made[m]);
  }
}

}  // namespace

surveyed_builds survey_two_builds(const analysis_caches& bin_a, std::span<const region> regions_a,
                                  const analysis_caches& bin_b, std::span<const region> regions_b,
                                  bool att, std::span<const cpu_model* const> cpus,
                                  unsigned width) {
  two_build_plan plan = plan_two_builds(bin_a, regions_a, bin_b, regions_b, att, cpus);
  surveyed_builds run;
  // Records of every function of both builds: a few hundred megabytes of a
  // large pair, first touched here.
  std::vector<region_analysis>* outs[2] = {&run.a, &run.b};
  reserve_huge(run.a, regions_a.size());
  reserve_huge(run.b, regions_b.size());
  run.a.resize(regions_a.size());
  run.b.resize(regions_b.size());

  // Group g's pairs are compared, then its records summarised into their
  // regions' slots, which no other group touches.
  run_pool(plan.groups.size(), width, [&](size_t g) {
    survey_group(
        plan, g,
        [&](uint32_t k, const region_analysis& ra, const region_analysis& rb) {
          plan.pairs[k].bytes = compare_bytes(ra, rb);
        },
        [&](size_t side, std::span<const uint32_t> mine, std::vector<region_analysis>& made) {
          if (made.empty()) return;
          const std::shared_ptr<const func> head = header_of(*made.front().func);
          for (region_analysis& ra : made) keep_summary(ra, head);
          place_records(*outs[side], mine, std::move(made));
        });
  });
  run.pairs = std::move(plan.pairs);
  return run;
}

two_build_rows survey_two_build_rows(const analysis_caches& bin_a,
                                     std::span<const region> regions_a,
                                     const analysis_caches& bin_b,
                                     std::span<const region> regions_b, bool att,
                                     std::span<const cpu_model* const> cpus, unsigned width) {
  two_build_plan plan = plan_two_builds(bin_a, regions_a, bin_b, regions_b, att, cpus);
  // Per pair, its row when the two sides differ; a group's records go when
  // its pool item ends. The functions of one build alone are shown by name
  // only, so their groups are not surveyed.
  std::vector<std::unique_ptr<changed_row>> changed(plan.pairs.size());
  run_pool(plan.groups.size(), width, [&](size_t g) {
    if (plan.groups.pair_start[g] == plan.groups.pair_start[g + 1]) return;
    survey_group(
        plan, g,
        [&](uint32_t k, const region_analysis& ra, const region_analysis& rb) {
          const byte_diff d = compare_bytes(ra, rb);
          if (d.insns_differ == 0) return;
          changed[k] = std::make_unique<changed_row>(
              changed_row{demangled_name(regions_a[*plan.pairs[k].a]), ra.summary, rb.summary,
                          d.insns_differ, change_weight(ra.summary, rb.summary)});
        },
        [](size_t, std::span<const uint32_t>, std::vector<region_analysis>&) {});
  });

  two_build_rows rows;
  for (size_t k = 0; k < plan.pairs.size(); ++k) {
    const region_pair& p = plan.pairs[k];
    if (!p.a) {
      if (p.b) {
        ++rows.only_b;
        rows.only_in_b.push_back(demangled_name(regions_b[*p.b]));
      }
    } else if (!p.b) {
      ++rows.only_a;
      rows.only_in_a.push_back(demangled_name(regions_a[*p.a]));
    } else if (changed[k]) {
      rows.changed.push_back(*changed[k]);
      changed[k].reset();
    } else {
      ++rows.identical;
    }
  }
  rank_rows(rows.changed);
  return rows;
}

}  // namespace qelt
