// Pairing of two builds' regions by enclosing symbol: stem and suffix first,
// then stem alone, then what B has left, on hand-made region lists; the
// leftovers of two builds with named regions joined by position.
#include "analysis/compare/pair_regions.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/object/symbols.h"
#include "core/fmt.h"

namespace qelt {
namespace {

// Regions named by their symbol's raw name; "-" for a region in no symbol.
struct build {
  std::deque<symbol> symbols;  // stable addresses
  // The texts the symbols' views point into, stable as well.
  std::deque<std::string> texts;
  std::vector<region_analysis> regions;

  explicit build(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      region_analysis ra;
      ra.name = n;
      if (n != "-") {
        symbol& s = symbols.emplace_back();
        const std::string_view name = texts.emplace_back(n);
        s.name = name;
        const size_t cut = stem_cut(name);
        s.stem = name.substr(0, cut);
        s.suffix = name.substr(cut);
        s.is_function = true;
        ra.symbol = &s;
      }
      regions.push_back(std::move(ra));
    }
  }
};

constexpr std::nullopt_t none = std::nullopt;

std::string idx(const std::optional<uint64_t>& i) { return i ? format("{}", *i) : "-"; }

// "a:b" per entry, "-" for an absent side.
std::string pairs_text(const std::vector<region_pair>& pairs) {
  std::string s;
  for (const region_pair& p : pairs) s += (s.empty() ? "" : " ") + idx(p.a) + ":" + idx(p.b);
  return s;
}

// Every index of both lists exactly once, and |A| + |B| - two-sided entries.
void expect_each_once(const std::vector<region_pair>& pairs, size_t na, size_t nb) {
  std::vector<int> seen_a(na, 0), seen_b(nb, 0);
  size_t two_sided = 0;
  for (const region_pair& p : pairs) {
    ASSERT_TRUE(p.a || p.b);
    if (p.a) ++seen_a.at(*p.a);
    if (p.b) ++seen_b.at(*p.b);
    two_sided += p.a && p.b;
  }
  for (int n : seen_a) EXPECT_EQ(n, 1);
  for (int n : seen_b) EXPECT_EQ(n, 1);
  EXPECT_EQ(pairs.size(), na + nb - two_sided);
}

TEST(PairRegions, Cases) {
  struct row {
    const char* what;
    std::vector<std::string> a, b;
    std::string want;
  };
  const row rows[] = {
      {"identical builds", {"f", "g", "h"}, {"f", "g", "h"}, "0:0 1:1 2:2"},
      {"moved and renumbered", {"f", "g"}, {"g", "x", "f"}, "0:2 1:0 -:1"},
      {"piece and function swapped", {"f", "f.cold"}, {"f.cold", "f"}, "0:1 1:0"},
      // The stem-only pair comes after every pair of the first pass.
      {"cold piece against the function", {"f.cold", "g"}, {"f", "g"}, "1:1 0:0"},
      {"two regions in one function", {"g", "g"}, {"g"}, "0:0 1:-"},
      {"second pass takes any suffix", {"g.cold", "g.part.0"}, {"g"}, "0:0 1:-"},
      {"first pass before the second", {"f.cold", "f"}, {"f"}, "1:0 0:-"},
      {"null symbols never pair", {"-", "f"}, {"-", "f"}, "1:1 0:- -:0"},
      {"empty A", {}, {"f", "g"}, "-:0 -:1"},
      {"empty B", {"f", "g"}, {}, "0:- 1:-"},
      {"both empty", {}, {}, ""},
      {"leftovers take what the first pass left", {"s", "s.cold", "s", "s"},
       {"s.cold", "s", "s.cold"}, "0:1 1:0 2:2 3:-"},
      {"clone suffix pairs with its own", {"f.constprop.0", "f"}, {"f", "f.constprop.0"},
       "0:1 1:0"},
  };
  for (const row& r : rows) {
    const build a(r.a), b(r.b);
    const std::vector<region_pair> pairs = pair_regions(a.regions, b.regions);
    EXPECT_EQ(pairs_text(pairs), r.want) << r.what;
    expect_each_once(pairs, r.a.size(), r.b.size());
  }
}

TEST(PairRegions, StemsAreDemangledNames) {
  // Two mangled names of one function: the stem, not the raw name, decides.
  build a({"_Z1fv"}), b({"_Z1fv.cold"});
  a.symbols[0].stem = b.symbols[0].stem = "f()";
  b.symbols[0].suffix = ".cold";
  EXPECT_EQ(pairs_text(pair_regions(a.regions, b.regions)), "0:0");
  b.symbols[0].stem = "f(int)";
  EXPECT_EQ(pairs_text(pair_regions(a.regions, b.regions)), "0:- -:0");
}

TEST(PairByPosition, ClonesNeverJoinOtherFunctions) {
  // gcc's three clones of one function against the function and an
  // unrelated one: one clone takes the function by its stem, the others stay
  // alone; the leftover plain functions of both sides join by position.
  struct row {
    const char* what;
    std::vector<std::string> a, b;
    std::string want;
  };
  const row rows[] = {
      {"clones", {"m.constprop.0", "m.constprop.1", "m.constprop.2", "h"}, {"m", "g"},
       "0:0 3:1"},
      {"a cold piece", {"f.cold", "h"}, {"g", "k"}, "1:0"},
      {"a function the other build has", {"f", "f", "h"}, {"f", "g", "k"}, "0:0 2:1"},
      {"without symbols", {"-", "h"}, {"-", "g"}, "0:0 1:1"},
  };
  for (const row& r : rows) {
    const build a(r.a), b(r.b);
    EXPECT_EQ(pairs_text(pair_by_position(pair_regions(a.regions, b.regions), a.regions,
                                          b.regions)),
              r.want)
        << r.what;
  }
}

TEST(PairByPosition, LeftoversArePairedByPosition) {
  struct pairing_case {
    std::vector<region_pair> raw;
    std::vector<region_pair> want;
  };
  const pairing_case cases[] = {
      {{}, {}},
      {{{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
      // 3 regions in A, 2 in B, one pair by symbol: the first A-only region
      // joins the B-only one, the second A-only region is dropped.
      {{{0, 1}, {1, none}, {2, none}, {none, 0}}, {{0, 1}, {1, 0}}},
      {{{none, 0}, {none, 1}}, {}},
      {{{2, none}, {0, 0}, {1, none}, {none, 3}, {none, 1}}, {{0, 0}, {2, 3}, {1, 1}}},
  };
  for (const pairing_case& c : cases) {
    // Regions without symbols: any leftover joins by position.
    const std::vector<region_analysis> a(3), b(4);
    std::vector<region_pair> got = pair_by_position(c.raw, a, b);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].a, c.want[k].a) << k;
      EXPECT_EQ(got[k].b, c.want[k].b) << k;
    }
  }
}

}  // namespace
}  // namespace qelt
