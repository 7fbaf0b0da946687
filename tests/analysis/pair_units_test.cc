// Unit and path pairing: similarity, the greedy match, the candidate order on
// hand-made descriptors, and trip keys and source lines of real loops.
#include "analysis/compare/pair_units.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "analysis/compare/path_branches.h"
#include "analysis/compare/unit_matching.h"
#include "analysis/region_analysis.h"
#include "analysis/trips/trips.h"
#include "analysis/trips/walk_ctx.h"
#include "analysis/units.h"
#include "binary/dwarf/params.h"
#include "support/loaded.h"
#include "support/whole_region.h"

namespace qelt {
namespace {

using index_pairs = std::vector<std::pair<uint64_t, uint64_t>>;

// A histogram of `n` instructions of opcode 1 and `m` of an opcode of its own
// (`own`), so that two of them share exactly the opcode-1 part.
opcode_hist hist(int32_t n, int32_t m, uint32_t own) {
  opcode_hist h;
  if (n) h[1] = n;
  if (m) h[own] = m;
  return h;
}

unit_desc desc(std::string key, opcode_hist h, std::optional<uint32_t> line = std::nullopt,
               bool exact_count = false) {
  unit_desc d;
  d.key = std::move(key);
  d.histogram = std::move(h);
  if (line) d.head_source = unit_source{"/src/f.c", *line, {}};
  d.exact_count = exact_count;
  return d;
}

// A loop inlined through `chain` ("g@/src/f.c:30>" per call site, outermost
// first, then the own function's name) into its own function `own` (the
// name as the debug information gives it), a scalar main loop (role 0) or a
// scalar remainder (role 1); its head is the descriptor's head line.
unit_desc placed(unit_desc d, std::string chain, std::string own = "f", uint32_t role = 0) {
  source_place p;
  for (size_t at = 0;;) {
    const size_t gt = chain.find('>', at);
    if (gt == std::string::npos) {
      const uint32_t line = d.head_source ? d.head_source->line : 0;
      const std::string file = d.head_source ? source_file_key(d.head_source->file) : "";
      p.frames.push_back({chain.substr(at), file, line});
      break;
    }
    const std::string site = chain.substr(at, gt - at);
    const size_t amp = site.find('@'), colon = site.rfind(':');
    p.frames.push_back({site.substr(0, amp), source_file_key(site.substr(amp + 1, colon - amp - 1)),
                        static_cast<uint32_t>(std::stoul(site.substr(colon + 1)))});
    at = gt + 1;
  }
  for (const place_frame& f : p.frames) p.spans.push_back({f.line, f.line});
  p.own_function = std::move(own);
  d.place = std::move(p);
  d.remainder = role == 1;
  d.place_main = role == 0;
  return d;
}

// A loop's role at its place: a vector or scalar loop, a main loop of its
// kind or a remainder, the place's main loop or not.
unit_desc as_role(unit_desc d, bool vector, bool remainder, bool place_main) {
  d.vector = vector;
  d.remainder = remainder;
  d.place_main = place_main;
  return d;
}

unit_desc in_file(unit_desc d, std::string file) {
  d.head_source->file = std::move(file);
  if (d.place) d.place->frames.back().file = source_file_key(d.head_source->file);
  return d;
}

// The lines lo..hi that a placed loop's head, back edges and exits span in
// its own function.
unit_desc spanning(unit_desc d, uint32_t lo, uint32_t hi) {
  d.place->spans.back() = {lo, hi};
  return d;
}

// How many of a placed loop's instructions lie in each of its frames.
unit_desc within(unit_desc d, std::vector<uint32_t> counts) {
  d.place->insns_within = std::move(counts);
  return d;
}

// The k-th of n copies of an inlined loop by the lines of its call sites.
unit_desc copy_of(unit_desc d, uint32_t k, uint32_t n) {
  d.site_rank = k;
  d.site_count = n;
  return d;
}

TEST(OpcodeSimilarity, SharedCountOverLargerTotal) {
  EXPECT_EQ(opcode_similarity({}, {}), 0.0);
  EXPECT_EQ(opcode_similarity(hist(3, 0, 2), {}), 0.0);
  EXPECT_EQ(opcode_similarity(hist(3, 0, 2), hist(3, 0, 3)), 1.0);
  EXPECT_DOUBLE_EQ(opcode_similarity(hist(2, 1, 2), hist(1, 5, 3)), 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(opcode_similarity(hist(1, 5, 3), hist(2, 1, 2)), 1.0 / 6.0);
}

TEST(MixSimilarity, SharesOfTheMixSurviveRepetition) {
  EXPECT_EQ(mix_similarity({}, {}), 0.0);
  EXPECT_EQ(mix_similarity(hist(3, 0, 2), {}), 0.0);
  // A body repeated eight times is the same mix; by counts it is far.
  EXPECT_EQ(mix_similarity(hist(2, 1, 2), hist(16, 8, 2)), 1.0);
  EXPECT_DOUBLE_EQ(opcode_similarity(hist(2, 1, 2), hist(16, 8, 2)), 3.0 / 24.0);
  EXPECT_DOUBLE_EQ(mix_similarity(hist(1, 1, 2), hist(3, 1, 3)), 0.5);
  EXPECT_DOUBLE_EQ(mix_similarity(hist(3, 1, 3), hist(1, 1, 2)), 0.5);
}

TEST(IsaFreeName, DropsOneInstructionSetSuffix) {
  EXPECT_EQ(isa_free_name("accumulate_sse2"), "accumulate");
  EXPECT_EQ(isa_free_name("accumulate_avx512"), "accumulate");
  EXPECT_EQ(isa_free_name("accumulate_avx512f"), "accumulate");
  EXPECT_EQ(isa_free_name("scramble_avx2"), "scramble");
  EXPECT_EQ(isa_free_name("_avx2"), "_avx2");  // nothing would be left
  EXPECT_EQ(isa_free_name("avx2_setup"), "avx2_setup");
  EXPECT_EQ(isa_free_name("xxh_scalar"), "xxh_scalar");
}

TEST(GreedyMatch, FirstFreeCandidateWinsAndResultIsSorted) {
  const pair_candidate c[] = {
      {false, 0.9, 2, 0}, {false, 0.8, 0, 0}, {false, 0.7, 0, 1},
      {false, 0.6, 2, 1}, {false, 0.5, 1, 1}, {false, 0.4, 1, 2},
  };
  EXPECT_EQ(greedy_match(c, 3, 3), (index_pairs{{0, 1}, {1, 2}, {2, 0}}));
  EXPECT_EQ(greedy_match({}, 3, 3), index_pairs{});
  // Indices outside the counts are never kept.
  const pair_candidate out_of_range[] = {{false, 1, 5, 0}, {false, 1, 0, 0}};
  EXPECT_EQ(greedy_match(out_of_range, 1, 1), (index_pairs{{0, 0}}));
}

// The pairing as it is defined: every unit of A against every unit of B of
// the same key (or, for loops, at the same place), one sorted candidate
// list, greedy matching.
index_pairs match_all(std::span<const unit_desc> a, std::span<const unit_desc> b) {
  std::vector<pair_candidate> cands;
  for (uint64_t i = 0; i < a.size(); ++i)
    for (uint64_t j = 0; j < b.size(); ++j) {
      const unit_desc& x = a[i];
      const unit_desc& y = b[j];
      const bool keys_alike = x.key == y.key;
      const bool regions = x.key == "region" || y.key == "region";
      if (regions && !keys_alike) continue;
      place_match m;
      if (!regions) {
        if (x.place && y.place) {
          m = compare_places(*x.place, *y.place);
        } else {
          const auto& sa = x.head_source;
          const auto& sb = y.head_source;
          m.agree = !sa || !sb ||
                    (sa->file == sb->file &&
                     std::max(sa->line, sb->line) - std::min(sa->line, sb->line) <= 3);
          m.same_head = sa && sb && m.agree && sa->line == sb->line;
        }
        if (!m.agree || (!keys_alike && !(x.place && y.place))) continue;
      }
      const bool sites = !x.place || !y.place ||
                         (x.place->frames.size() == y.place->frames.size() &&
                          (x.site_count == y.site_count ? x.site_rank == y.site_rank
                                                        : m.same_sites));
      const double s = mix_similarity(x.histogram, y.histogram);
      if (!(s > 0.2) &&
          !(keys_alike && (x.key.starts_with("grows") || (m.same_head && sites))))
        continue;
      pair_candidate c;
      c.exact = m.same_head;
      c.similarity = s;
      c.a = i;
      c.b = j;
      c.counts_alike = x.exact_count == y.exact_count ? 1 + x.exact_count : 0;
      c.roles_alike = role_likeness(x, y);
      c.keys_alike = keys_alike;
      c.overlap = opcode_similarity(x.histogram, y.histogram);
      c.sites_alike = sites;
      c.site_distance = m.site_distance;
      cands.push_back(c);
    }
  std::sort(cands.begin(), cands.end(), unit_candidate_before);
  return greedy_match(cands, a.size(), b.size());
}

// Random descriptors with few keys, opcodes and lines, so that keys, exact
// lines, equal similarities and equal histograms all meet.
std::vector<unit_desc> random_units(std::mt19937& rng, size_t n) {
  static const char* const keys[] = {"bounded", "unknown", "grows rdi", "grows", "region"};
  std::vector<unit_desc> out;
  for (size_t k = 0; k < n; ++k) {
    opcode_hist h;
    for (uint32_t op = 1; op <= 4; ++op)
      if (int32_t c = static_cast<int32_t>(rng() % 4)) h[op] = c;
    std::optional<uint32_t> line;
    if (rng() % 3) line = static_cast<uint32_t>(rng() % 8);
    out.push_back(desc(keys[rng() % 5], std::move(h), line, rng() % 2));
    if (out.back().head_source && rng() % 2) out.back().head_source->file = "/src/g.c";
  }
  return out;
}

TEST(MatchUnits, Cases) {
  struct row {
    const char* what;
    std::vector<unit_desc> a, b;
    index_pairs want;
  };
  const row rows[] = {
      {"same grows key pairs at similarity 0",
       {desc("grows rdi", hist(0, 4, 2))}, {desc("grows rdi", hist(0, 4, 3))}, {{0, 0}}},
      {"bare grows pairs whatever the mix",
       {desc("grows", {})}, {desc("region", hist(4, 0, 2)), desc("grows", hist(0, 9, 3))},
       {{0, 1}}},
      {"other inputs do not pair", {desc("grows rdi", hist(4, 0, 2))},
       {desc("grows rsi", hist(4, 0, 2))}, {}},
      {"similarity exactly 0.2 is too little", {desc("bounded", hist(1, 4, 2))},
       {desc("bounded", hist(1, 4, 3))}, {}},
      {"similarity above 0.2 pairs", {desc("bounded", hist(2, 4, 2))},
       {desc("bounded", hist(2, 4, 3))}, {{0, 0}}},
      {"region units pair by similarity", {desc("region", hist(5, 1, 2))},
       {desc("region", hist(5, 0, 2))}, {{0, 0}}},
      {"a loop never pairs with a region unit", {desc("unknown", hist(5, 0, 2))},
       {desc("region", hist(5, 0, 2))}, {}},
      {"empty units pair only through grows",
       {desc("bounded", {}), desc("grows rdi", {})}, {desc("bounded", {}), desc("grows rdi", {})},
       {{1, 1}}},
      {"the same source line beats similarity", {desc("bounded", hist(10, 0, 2), 10)},
       {desc("bounded", hist(9, 1, 3), 20), desc("bounded", hist(3, 7, 4), 10)}, {{0, 1}}},
      {"a line without the other side's line is no exact match",
       {desc("bounded", hist(10, 0, 2), 10)},
       {desc("bounded", hist(9, 1, 3)), desc("bounded", hist(3, 7, 4), 11)}, {{0, 0}}},
      {"most similar first, then the lower index",
       {desc("unknown", hist(6, 4, 2)), desc("unknown", hist(9, 1, 3))},
       {desc("unknown", hist(9, 1, 4)), desc("unknown", hist(6, 4, 5))}, {{0, 1}, {1, 0}}},
      {"heads more than three lines apart never pair", {desc("grows rdi", hist(5, 0, 2), 10)},
       {desc("grows rdi", hist(5, 0, 2), 14)}, {}},
      {"heads three lines apart may pair", {desc("grows rdi", hist(5, 0, 2), 10)},
       {desc("grows rdi", hist(5, 0, 2), 7)}, {{0, 0}}},
      {"region units pair wherever their functions start", {desc("region", hist(5, 0, 2), 10)},
       {desc("region", hist(5, 0, 2), 40)}, {{0, 0}}},
      {"heads in other files never pair", {desc("bounded", hist(5, 0, 2), 10)},
       {in_file(desc("bounded", hist(5, 0, 2), 10), "/src/g.c")}, {}},
      {"a far partner leaves the unit alone",
       {desc("grows rdi", hist(4, 0, 2), 20), desc("grows rdi", hist(4, 0, 2), 51)},
       {desc("grows rdi", hist(4, 0, 2), 20), desc("grows rdi", hist(4, 0, 2), 40)}, {{0, 0}}},
      // A main loop (exact count) and its epilogue (a bound) on the same
      // line: the main loops pair, though the epilogue is more like A's.
      {"exact counts pair with exact counts first",
       {desc("grows rdi", hist(6, 0, 2), 9, true)},
       {desc("grows rdi", hist(6, 6, 3), 9, true), desc("grows rdi", hist(6, 0, 2), 9, false)},
       {{0, 0}}},
      {"bounds pair with bounds first",
       {desc("grows rdi", hist(6, 0, 2), 9, true), desc("grows rdi", hist(6, 0, 4), 9, false)},
       {desc("grows rdi", hist(6, 0, 4), 9, true), desc("grows rdi", hist(6, 0, 2), 9, false)},
       {{0, 0}, {1, 1}}},
      {"equal candidates keep A order",
       {desc("unknown", hist(5, 5, 2)), desc("unknown", hist(5, 5, 3))},
       {desc("unknown", hist(5, 5, 4))}, {{0, 0}}},
      // Places from the debug information.
      {"copies pair with the copies of the same call sites",
       {copy_of(placed(desc("unknown", hist(5, 0, 2), 9), "g@/src/f.c:30>f"), 0, 2),
        copy_of(placed(desc("unknown", hist(5, 1, 2), 9), "g@/src/f.c:40>f"), 1, 2)},
       {copy_of(placed(desc("unknown", hist(5, 1, 2), 9), "g@/src/f.c:30>f"), 0, 2),
        copy_of(placed(desc("unknown", hist(5, 0, 2), 9), "g@/src/f.c:40>f"), 1, 2)},
       {{0, 0}, {1, 1}}},
      {"ISA variants pair whatever their lines",
       {placed(desc("grows rdi", hist(5, 0, 2), 10), "g@/src/f.c:30>acc", "acc_sse2")},
       {placed(desc("grows rdi", hist(5, 0, 2), 90), "g@/src/f.c:30>acc", "acc_avx2")},
       {{0, 0}}},
      {"other functions' lines are still too far",
       {placed(desc("grows rdi", hist(5, 0, 2), 10), "g@/src/f.c:30>acc", "acc")},
       {placed(desc("grows rdi", hist(5, 0, 2), 90), "g@/src/f.c:30>acc", "acc")}, {}},
      {"main loops pair with main loops before the more similar epilogue",
       {placed(desc("unknown", hist(6, 0, 2), 9), "f")},
       {placed(desc("unknown", hist(6, 6, 3), 9), "f", "f", 0),
        placed(desc("unknown", hist(6, 0, 2), 9), "f", "f", 1)},
       {{0, 0}}},
      {"other keys pair at the same place",
       {placed(desc("unreached", hist(6, 0, 2), 9), "f")},
       {placed(desc("unknown", hist(6, 0, 2), 9), "f")}, {{0, 0}}},
      {"other keys without a place never pair", {desc("unreached", hist(6, 0, 2), 9)},
       {desc("unknown", hist(6, 0, 2), 9)}, {}},
      {"the same key before another key at one place",
       {placed(desc("unknown", hist(6, 0, 2), 9), "f")},
       {placed(desc("bounded", hist(6, 0, 2), 9), "f"),
        placed(desc("unknown", hist(6, 1, 2), 9), "f")},
       {{0, 1}}},
      {"call sites whose lines moved still pair",
       {placed(desc("unknown", hist(5, 0, 2), 3), "f@/src/g1.c:8>count")},
       {placed(desc("unknown", hist(5, 0, 2), 3), "f@/src/g1.c:9>count")}, {{0, 0}}},
      {"other functions at a call site never pair",
       {placed(desc("unknown", hist(5, 0, 2), 3), "f@/src/g1.c:8>count")},
       {placed(desc("unknown", hist(5, 0, 2), 3), "g@/src/g1.c:8>count")}, {}},
      // Both copies' call sites one line down in B: the k-th copy is the
      // k-th, though the lines say otherwise and the mixes favour the swap.
      {"copies keep the order of their call sites",
       {copy_of(placed(desc("unknown", hist(5, 0, 2), 25), "f@/src/d.c:31>run"), 0, 2),
        copy_of(placed(desc("unknown", hist(5, 1, 2), 25), "f@/src/d.c:32>run"), 1, 2)},
       {copy_of(placed(desc("unknown", hist(5, 1, 2), 25), "f@/src/d.c:32>run"), 0, 2),
        copy_of(placed(desc("unknown", hist(5, 0, 2), 25), "f@/src/d.c:33>run"), 1, 2)},
       {{0, 0}, {1, 1}}},
      {"copies of unequal counts take the nearest call site",
       {copy_of(placed(desc("unknown", hist(5, 0, 2), 25), "f@/src/d.c:40>run"), 0, 1)},
       {copy_of(placed(desc("unknown", hist(5, 0, 2), 25), "f@/src/d.c:31>run"), 0, 2),
        copy_of(placed(desc("unknown", hist(5, 0, 2), 25), "f@/src/d.c:41>run"), 1, 2)},
       {{0, 1}}},
      // gcc's head and latch come from an inlined helper, clang's from the
      // function: the helper's frame on one side only does not decide.
      {"a helper frame on one side only",
       {placed(in_file(desc("unknown", hist(5, 0, 2), 1271), "/src/huf.c"),
               "dec@/src/huf.c:900>body")},
       {placed(in_file(desc("unknown", hist(5, 0, 2), 404), "/src/bitstream.h"),
               "dec@/src/huf.c:900>body@/src/huf.c:1271>reload")},
       {{0, 0}}},
      // B's loop lies in the helper, not around its call: a loop of its own.
      {"a loop of the helper itself",
       {placed(in_file(desc("unknown", hist(5, 0, 2), 1271), "/src/huf.c"),
               "dec@/src/huf.c:900>body")},
       {within(placed(in_file(desc("unknown", hist(5, 0, 2), 404), "/src/bitstream.h"),
                      "dec@/src/huf.c:900>body@/src/huf.c:1271>reload"),
               {12, 12, 10})},
       {}},
      {"a quarter of the loop outside the helper",
       {placed(in_file(desc("unknown", hist(5, 0, 2), 1271), "/src/huf.c"),
               "dec@/src/huf.c:900>body")},
       {within(placed(in_file(desc("unknown", hist(5, 0, 2), 404), "/src/bitstream.h"),
                      "dec@/src/huf.c:900>body@/src/huf.c:1271>reload"),
               {12, 12, 9})},
       {{0, 0}}},
      {"the helper's call site too far from the head",
       {placed(in_file(desc("unknown", hist(5, 0, 2), 1271), "/src/huf.c"),
               "dec@/src/huf.c:900>body")},
       {placed(in_file(desc("unknown", hist(5, 0, 2), 404), "/src/bitstream.h"),
               "dec@/src/huf.c:900>body@/src/huf.c:1290>reload")},
       {}},
      // A do-while headed at its body's first line in one build and at its
      // condition in the other.
      {"heads far apart pair within the other's lines",
       {spanning(placed(desc("unknown", hist(5, 0, 2), 170), "f"), 170, 222)},
       {spanning(placed(desc("unknown", hist(5, 0, 2), 222), "f"), 178, 222)}, {{0, 0}}},
      {"heads far apart, each outside the other's lines",
       {spanning(placed(desc("unknown", hist(5, 0, 2), 170), "f"), 170, 200)},
       {spanning(placed(desc("unknown", hist(5, 0, 2), 222), "f"), 201, 222)}, {}},
      // A short loop scalar in A and vectorised in B: little mix in common.
      {"one key at the same lines pairs whatever the mix",
       {placed(desc("unknown", hist(1, 9, 2), 20), "f")},
       {placed(desc("unknown", hist(1, 9, 3), 20), "f")}, {{0, 0}}},
      {"one key a line apart still needs the mix",
       {placed(desc("unknown", hist(1, 9, 2), 20), "f")},
       {placed(desc("unknown", hist(1, 9, 3), 21), "f")}, {}},
      // B: a vector loop, its epilogue, an unrolled scalar fallback and a
      // scalar remainder; A: an unrolled scalar loop and its remainder. The
      // scalar loops meet their like, though the vector loop moves the most.
      {"main loops and remainders of their kind",
       {as_role(placed(desc("unknown", hist(5, 12, 2), 9), "f"), false, false, true),
        as_role(placed(desc("unknown", hist(1, 3, 2), 9), "f"), false, true, false)},
       {as_role(placed(desc("unknown", hist(5, 12, 4), 9), "f"), true, false, true),
        as_role(placed(desc("unknown", hist(5, 12, 4), 9), "f"), true, true, false),
        as_role(placed(desc("unknown", hist(9, 24, 2), 9), "f"), false, false, false),
        as_role(placed(desc("unknown", hist(1, 3, 2), 9), "f"), false, true, false)},
       {{0, 2}, {1, 3}}},
      // A scalar loop against a vector loop and its scalar remainder: main
      // loop with main loop, however alike the remainder's code.
      {"a main loop before a remainder of its kind",
       {as_role(placed(desc("unknown", hist(1, 3, 2), 9), "f"), false, false, true)},
       {as_role(placed(desc("unknown", hist(1, 3, 4), 9), "f"), true, false, true),
        as_role(placed(desc("unknown", hist(1, 3, 2), 9), "f"), false, true, false)},
       {{0, 0}}},
      {"an unrolled body of the same operations pairs", {desc("bounded", hist(2, 1, 2))},
       {desc("bounded", hist(16, 8, 2))}, {{0, 0}}},
      {"the twin before the repeated body", {desc("bounded", hist(2, 1, 2))},
       {desc("bounded", hist(4, 2, 2)), desc("bounded", hist(2, 1, 2))}, {{0, 1}}},
  };
  for (const row& r : rows) {
    EXPECT_EQ(match_units(r.a, r.b), r.want) << r.what;
    EXPECT_EQ(match_all(r.a, r.b), r.want) << r.what;
  }
}

TEST(MatchUnits, PairsChosenAmongEqualsCountTheirRivals) {
  // Two equal loops on each side: both choices are guesses.
  const std::vector<unit_desc> two = {desc("unknown", hist(5, 0, 2), 9),
                                      desc("unknown", hist(5, 0, 2), 9)};
  EXPECT_EQ(match_units_counted(two, two),
            (std::vector<unit_match>{{0, 0, 3}, {1, 1, 3}}));
  // One best candidate: no tie, though a worse one shares its unit.
  const std::vector<unit_desc> b = {desc("unknown", hist(5, 0, 2), 9),
                                    desc("unknown", hist(5, 1, 2), 9)};
  EXPECT_EQ(match_units_counted({&two[0], 1}, b), (std::vector<unit_match>{{0, 0, 1}}));
  // One A loop, two equal B loops.
  EXPECT_EQ(match_units_counted({&two[0], 1}, two), (std::vector<unit_match>{{0, 0, 2}}));
}

TEST(MatchUnits, SameAsComparingEveryPairWhereThatIsCheap) {
  std::mt19937 rng(34);
  for (int round = 0; round < 3000; ++round) {
    const std::vector<unit_desc> a = random_units(rng, rng() % 14);
    const std::vector<unit_desc> b = random_units(rng, rng() % 14);
    ASSERT_EQ(match_units(a, b), match_all(a, b)) << "round " << round;
  }
  // Hundreds of units of one key.
  std::vector<unit_desc> a = random_units(rng, 400), b = random_units(rng, 400);
  for (unit_desc& d : a) d.key = "unknown";
  for (unit_desc& d : b) d.key = "unknown";
  EXPECT_EQ(match_units(a, b), match_all(a, b));
}

// Beyond what is compared pair by pair, the match is still one to one
// within keys, and a region paired with itself finds every unit's twin.
TEST(MatchUnits, ManyUnitsOfOneKeyStillFindTheirTwins) {
  std::mt19937 rng(3434);
  for (bool lines : {true, false}) {
    std::vector<unit_desc> a = random_units(rng, 3000);
    for (unit_desc& d : a) {
      d.key = "bounded";
      d.histogram[5] = 1;  // none empty
      if (!lines) d.head_source.reset();
    }
    const index_pairs pairs = match_units(a, a);
    ASSERT_EQ(pairs.size(), a.size()) << lines;
    for (const auto& [i, j] : pairs) EXPECT_EQ(i, j);
    const std::vector<unit_desc> b = random_units(rng, 2000);
    std::set<uint64_t> seen_b;
    for (const auto& [i, j] : match_units(a, b)) {
      EXPECT_EQ(a[i].key, b[j].key);
      EXPECT_TRUE(seen_b.insert(j).second);
    }
  }
}

TEST(MatchPaths, Cases) {
  struct row {
    const char* what;
    std::vector<opcode_hist> a, b;
    index_pairs want;
  };
  const row rows[] = {
      {"single paths are always compared", {hist(1, 9, 2)}, {hist(1, 9, 3)}, {{0, 0}}},
      {"two paths and none similar enough", {hist(1, 9, 2), hist(1, 9, 3)}, {hist(1, 9, 4)}, {}},
      {"no paths on one side", {}, {hist(1, 0, 2)}, {}},
      // (0.5, 0, 1) and (0.5, 1, 0): both taken.
      {"equal similarities on free sides", {hist(1, 1, 2), hist(0, 2, 3)},
       {hist(0, 2, 3), hist(1, 1, 4)}, {{0, 1}, {1, 0}}},
      // Two A paths contest one B path at 0.5: the higher A index wins.
      {"ties go to the higher path index", {hist(1, 1, 2), hist(1, 1, 3)}, {hist(1, 1, 4)},
       {{1, 0}}},
  };
  for (const row& r : rows) EXPECT_EQ(match_paths(r.a, r.b), r.want) << r.what;
}

// A whole function of a fixture as one region with its units; the trip walk
// runs when asked.
region_analysis whole(const char* fixture, std::string_view name, bool trips) {
  const binary* bin = test::load_fixture(fixture);
  if (!bin) return {};
  std::shared_ptr<func> f = test::analysed(*bin, name);
  if (!f) return {};
  if (trips) {
    walk_ctx ctx;
    ctx.func = f.get();
    ctx.target = bin->target.get();
    ctx.reg_model = &bin->target->regs;
    ctx.trips = &f->trips;
    analyse_trips(ctx, function_params(test::dwarf_of(*f), *f), {});
  }
  return test::whole_region(std::move(f), std::string(name), /*with_units=*/true);
}

TEST(UnitDescriptors, TripKeys) {
  region_analysis ra = whole("df_units_a.o", "du_two", false);
  ASSERT_EQ(ra.units.size(), 2u);
  func& f = *std::const_pointer_cast<func>(ra.func);
  // Without a trip walk every loop is unknown.
  for (const unit_desc& d : unit_descriptors(ra)) EXPECT_EQ(d.key, "unknown");

  f.trips.inputs = {{"rdi", "p"}, {"rsi", "n"}, {"rdx", "m"}};
  f.trips.loops.assign(f.loops.size(), loop_trip{});
  const uint32_t l0 = *ra.units[0].loop_index, l1 = *ra.units[1].loop_index;
  struct row {
    trip_kind kind;
    std::optional<trip_poly> most;
    std::string key;
  };
  const row rows[] = {
      {trip_kind::unreached, std::nullopt, "unreached"},
      {trip_kind::bounded, trip_poly{{{}, {4, 1}}}, "bounded"},
      {trip_kind::unknown, std::nullopt, "unknown"},
      {trip_kind::scaling, std::nullopt, "grows"},
      // Constant terms add nothing; every factor once per occurrence; input
      // keys, not parameter names.
      {trip_kind::scaling,
       trip_poly{{{0}, {1, 1}}, {{}, {3, 1}}, {{1, 2}, {1, 2}}, {{0, 0}, {-1, 1}}},
       "grows rdi rsi·rdx rdi·rdi"},
  };
  for (const row& r : rows) {
    f.trips.loops[l0].kind = r.kind;
    f.trips.loops[l0].per_call_most = r.most;
    f.trips.loops[l1].kind = trip_kind::bounded;
    const std::vector<unit_desc> d = unit_descriptors(ra);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].key, r.key);
    EXPECT_EQ(d[1].key, "bounded");
  }
  EXPECT_EQ(unit_descriptors(whole("df_units_a.o", "du_flat", false))[0].key, "region");
}

TEST(UnitDescriptors, HeadSourceAndHistogram) {
  const region_analysis ra = whole("df_units_a.o", "du_two", false);
  const std::vector<unit_desc> d = unit_descriptors(ra);
  ASSERT_EQ(d.size(), 2u);
  ASSERT_TRUE(d[0].head_source && d[1].head_source);
  EXPECT_TRUE(d[0].head_source->file.ends_with("diff_units.c")) << d[0].head_source->file;
  EXPECT_LT(d[0].head_source->line, d[1].head_source->line);
  for (size_t k = 0; k < 2; ++k) {
    int32_t total = 0;
    for (const auto& [op, n] : d[k].histogram) total += n;
    EXPECT_EQ(total, static_cast<int32_t>(ra.units[k].insns.size()));
  }
  const std::vector<unit_desc> flat = unit_descriptors(whole("df_units_a.o", "du_flat", false));
  ASSERT_TRUE(flat[0].head_source);
  EXPECT_EQ(flat[0].head_source->line, 13u);
  // Without debug information there is no source.
  EXPECT_FALSE(unit_descriptors(whole("df_insns.o", "di_base", false))[0].head_source);
}

// A helper inlined at two lines of one loop (an_two_lines.s): the loop's
// head lies in the copy called at line 8, its back edge in the copy called
// at line 10. Two copies of one function at two call lines are no frame the
// loop's ends share: the loop is mix_odd's, at the line of its head's call.
TEST(UnitDescriptors, HelperInlinedAtTwoLinesOfOneLoop) {
  const std::vector<unit_desc> d = unit_descriptors(whole("an_two_lines.o", "mix_odd", false));
  ASSERT_EQ(d.size(), 1u);
  ASSERT_TRUE(d[0].place);
  const source_place& p = *d[0].place;
  EXPECT_EQ(p.own_function, "mix_odd");
  ASSERT_EQ(p.frames.size(), 1u);
  EXPECT_EQ(p.frames[0].function, "mix_odd");
  EXPECT_EQ(p.frames[0].file, "src/two_lines.c");
  EXPECT_EQ(p.frames[0].line, 8u);
  ASSERT_EQ(p.spans.size(), 1u);
  EXPECT_EQ(p.spans[0].lo, 8u);
  EXPECT_EQ(p.spans[0].hi, 10u);
}

TEST(PairUnits, LoopsOfTwoCompilersPairByTripAndLine) {
  const region_analysis a = whole("df_units_a.o", "du_two", true);
  const region_analysis b = whole("df_units_b.o", "du_two", true);
  ASSERT_EQ(a.units.size(), 2u);
  ASSERT_EQ(b.units.size(), 2u);
  const std::vector<unit_desc> da = unit_descriptors(a), db = unit_descriptors(b);
  const std::vector<unit_pair> pairs = pair_units(a, b);
  ASSERT_EQ(pairs.size(), 2u) << da[0].key << " " << da[1].key << " / " << db[0].key << " "
                              << db[1].key;
  for (const unit_pair& p : pairs) {
    EXPECT_EQ(da[p.a].key, db[p.b].key);
    EXPECT_TRUE(da[p.a].key.starts_with("grows")) << da[p.a].key;
    EXPECT_EQ(da[p.a].head_source, db[p.b].head_source);
    EXPECT_EQ(p.path_pairs, (index_pairs{{0, 0}}));
  }
  EXPECT_EQ(pairs[0].a, 0u);
  EXPECT_EQ(pairs[1].a, 1u);
  // A region without its function has nothing to pair.
  EXPECT_TRUE(pair_units(region_analysis{}, b).empty());
}

// Four if/else in a row: sixteen paths, eight kept. Without debug
// information the branch choices are named by block order; the region
// against itself pairs every kept path with itself, and the signatures tell
// the eight apart.
TEST(PairUnits, CappedPathsWithoutLinesPairByBranchOrder) {
  const region_analysis a = whole("an_paths.o", "pa_four", false);
  ASSERT_EQ(a.units.size(), 1u);
  ASSERT_TRUE(a.units[0].paths_capped);
  const std::vector<path_signature> sig = path_signatures(&test::dwarf_of(*a.func), *a.func, a.units[0]);
  ASSERT_EQ(sig.size(), 8u);
  EXPECT_EQ(std::set<path_signature>(sig.begin(), sig.end()).size(), 8u);
  for (const path_signature& s : sig) {
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(s.front().starts_with("#0>#")) << s.front();
  }
  const std::vector<unit_pair> pairs = pair_units(a, a);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_TRUE(pairs[0].paths_capped);
  index_pairs same;
  for (uint64_t p = 0; p < 8; ++p) same.emplace_back(p, p);
  EXPECT_EQ(pairs[0].path_pairs, same);

  // Two paths of other choices never pair; equal ones pair first come,
  // first served.
  const std::vector<path_signature> x = {{"a>b"}, {"a>c"}, {"a>c"}};
  const std::vector<path_signature> y = {{"a>c"}, {"a>d"}, {"a>c"}};
  EXPECT_EQ(match_same_branches(x, y), (index_pairs{{1, 0}, {2, 2}}));
}

}  // namespace
}  // namespace qelt
