#include "main/run/two_build_survey.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <utility>

#include "analysis/analysis_caches.h"
#include "analysis/compare/align_insns.h"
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

// One build of the run: its binary, regions, plan and records.
struct surveyed_side {
  const analysis_caches* caches = nullptr;
  std::span<const region> regions;
  func_plan plan;
  std::vector<region_analysis>* out = nullptr;
};

}  // namespace

surveyed_builds survey_two_builds(const analysis_caches& bin_a, std::span<const region> regions_a,
                                  const analysis_caches& bin_b, std::span<const region> regions_b,
                                  bool att, std::span<const cpu_model* const> cpus,
                                  unsigned width, bool text_only) {
  std::jthread dwarf_a = prepare_dwarf_aside(bin_a.loaded.dwarf);
  // One binary may stand for both builds; its DWARF is readied once.
  std::jthread dwarf_b =
      &bin_b != &bin_a ? prepare_dwarf_aside(bin_b.loaded.dwarf) : std::jthread();
  surveyed_builds run;
  // The functions pair by name meanwhile.
  std::jthread pairing = start_aside(
      [&] { run.pairs = pair_symbols(symbols_of(regions_a), symbols_of(regions_b)); });
  // Records of every function of both builds: a few hundred megabytes of a
  // large pair, first touched here.
  reserve_huge(run.a, regions_a.size());
  reserve_huge(run.b, regions_b.size());
  run.a.resize(regions_a.size());
  run.b.resize(regions_b.size());
  surveyed_side sides[2] = {{&bin_a, regions_a, plan_funcs(bin_a.loaded.bin, regions_a), &run.a},
                            {&bin_b, regions_b, plan_funcs(bin_b.loaded.bin, regions_b), &run.b}};
  if (pairing.joinable()) pairing.join();
  const pair_groups groups = group_pairs(sides[0].plan, sides[1].plan, run.pairs);
  const size_t na = sides[0].plan.representatives.size();
  const survey_setup setup = make_survey_setup(cpus, att, /*labels=*/true);
  for (std::jthread* t : {&dwarf_a, &dwarf_b})
    if (t->joinable()) t->join();

  // Group g's functions are surveyed into their regions' slots, which no
  // other group touches, its pairs compared, then every record summarised.
  run_pool(groups.size(), width, [&](size_t g) {
    const std::span<const uint32_t> members =
        std::span<const uint32_t>(groups.nodes)
            .subspan(groups.node_start[g], groups.node_start[g + 1] - groups.node_start[g]);
    auto side_of = [&](uint32_t x) -> std::pair<const surveyed_side&, size_t> {
      return x < na ? std::pair<const surveyed_side&, size_t>{sides[0], x}
                    : std::pair<const surveyed_side&, size_t>{sides[1], x - na};
    };
    for (uint32_t x : members) {
      const auto [side, i] = side_of(x);
      const std::span<const uint32_t> mine = regions_of(side.plan, i);
      place_records(*side.out, mine,
                    survey_func(*side.caches, side.plan, i, side.regions, mine, setup));
    }
    for (uint32_t k = groups.pair_start[g]; k < groups.pair_start[g + 1]; ++k) {
      region_pair& p = run.pairs[groups.pair_list[k]];
      p.bytes = compare_bytes(run.a[*p.a], run.b[*p.b]);
    }
    for (uint32_t x : members) {
      const auto [side, i] = side_of(x);
      const std::span<const uint32_t> mine = regions_of(side.plan, i);
      const std::shared_ptr<const func> head =
          header_of(*(*side.out)[mine.front()].func, text_only);
      for (uint32_t k : mine) keep_summary((*side.out)[k], head, text_only);
    }
  });
  return run;
}

}  // namespace qelt
