#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/object/binary.h"
#include "llvm/Support/raw_ostream.h"
#include "main/run/analyse_regions.h"
#include "main/run/collect_regions.h"
#include "main/run/find.h"
#include "main/run/find_scan.h"
#include "report/find_output.h"
#include "report/json_document.h"
#include "support/loaded.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::load_fresh;

// The text and JSON of a search over every function, with pools of `width`.
std::string find_everything(const binary& bin, unsigned width) {
  std::vector<region> regions = collect_regions(true, {}, test::caches_of(bin).loaded);
  std::vector<bool> used;
  std::vector<region_analysis> analyses =
      analyse_regions(test::caches_of(bin), regions, false, false, {}, used, width);
  std::vector<std::string> all = {"*"};
  find_result result = find_mnemonics(analyses, all);
  std::string text;
  llvm::raw_string_ostream out(text);
  print_find(out, result);
  write_json_document(out, [&](llvm::json::OStream& json) { json_find_body(result, json); });
  return text;
}

TEST(Pool, OutputDoesNotDependOnTheWidth) {
  for (const char* name : {"drv_many.o", "drv_avx2.o"}) {
    std::unique_ptr<binary> bin = load_fresh(name);
    ASSERT_NE(bin, nullptr);
    std::string narrow = find_everything(*bin, 1);
    EXPECT_GT(narrow.size(), 1000u);
    for (unsigned width : {8u, 16u}) EXPECT_EQ(find_everything(*bin, width), narrow) << name;
  }
}

// The text and JSON that the search writes for `regions`, from the analysed
// functions or, with `trimmed`, from the decoding that keeps only matches.
std::string find_output(const binary& bin, std::span<const region> regions,
                        const std::vector<std::string>& patterns, bool trimmed, unsigned width) {
  std::vector<bool> used;
  std::vector<region_analysis> analyses;
  std::vector<found_region> found;
  if (trimmed)
    found = decode_for_find(bin, regions, false, patterns, width);
  else
    analyses = analyse_regions(test::caches_of(bin), regions, false, false, {}, used, width);
  find_result result = trimmed ? find_mnemonics(std::span<const found_region>(found), patterns)
                               : find_mnemonics(analyses, patterns);
  std::string text;
  llvm::raw_string_ostream out(text);
  print_find(out, result);
  write_json_document(out, [&](llvm::json::OStream& json) { json_find_body(result, json); });
  return text;
}

// Keeping only the matching instructions changes nothing the search writes:
// not with matches in many functions, none at all, a bad pattern, regions
// that overlap or repeat, or marker regions.
TEST(Pool, FindKeepsOnlyWhatItPrints) {
  const std::vector<std::vector<std::string>> pattern_sets = {
      {"*"}, {"vp*", "LOCK*"}, {"nosuch"}, {"[bad", "vpermd"}, {"mov*", "ret"}};
  struct run_case {
    const char* file;
    bool overview;
    std::vector<std::string> specs;
  };
  const run_case cases[] = {{"drv_many.o", true, {}},
                            {"drv_avx2.o", true, {}},
                            {"drv_find.o", true, {}},
                            {"drv_find.o", false, {"vec", "other", "mark:inner", "vec"}}};
  for (const run_case& c : cases) {
    std::unique_ptr<binary> bin = load_fresh(c.file);
    ASSERT_NE(bin, nullptr);
    std::vector<region> regions = collect_regions(c.overview, c.specs, test::caches_of(*bin).loaded);
    ASSERT_FALSE(regions.empty()) << c.file;
    for (const std::vector<std::string>& patterns : pattern_sets) {
      const std::string full = find_output(*bin, regions, patterns, false, 1);
      for (unsigned width : {1u, 8u})
        EXPECT_EQ(find_output(*bin, regions, patterns, true, width), full)
            << c.file << " " << patterns.front() << " " << width;
    }
  }
}

TEST(Pool, FindDropsFunctionsWithoutMatches) {
  std::unique_ptr<binary> bin = load_fresh("drv_find.o");
  ASSERT_NE(bin, nullptr);
  std::vector<region> regions = collect_regions(true, {}, test::caches_of(*bin).loaded);
  const std::vector<std::string> patterns = {"vpgather*"};
  std::vector<found_region> kept = decode_for_find(*bin, regions, false, patterns, 4);
  ASSERT_EQ(kept.size(), regions.size());
  size_t with_insns = 0;
  for (const found_region& r : kept) {
    EXPECT_EQ(r.binary, bin.get());
    EXPECT_FALSE(r.function().empty());
    for (const found_insn& in : r.insns) EXPECT_EQ(in.mnemonic(), "vpgatherdd") << r.function();
    if (!r.insns.empty()) ++with_insns;
  }
  // vec and the oddly named function each hold one gather; other holds none.
  EXPECT_EQ(with_insns, 2u);
}

TEST(Pool, RegionsOfOneFunctionShareOneDecode) {
  std::unique_ptr<binary> bin = load_fresh("drv_find.o");
  ASSERT_NE(bin, nullptr);
  std::vector<region> regions = collect_regions(false, {"vec", "other", "mark:inner", "vec"}, test::caches_of(*bin).loaded);
  ASSERT_EQ(regions.size(), 4u);
  std::vector<assumption> assumptions = {{"rdi", 1}, {"nosuch", 2}};
  std::vector<bool> used(assumptions.size(), false);
  std::vector<region_analysis> a =
      analyse_regions(test::caches_of(*bin), regions, false, true, assumptions, used, 16);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].func, a[2].func);
  EXPECT_EQ(a[0].func, a[3].func);
  EXPECT_NE(a[0].func, a[1].func);
  EXPECT_EQ(a[0].func->name, "vec");
  EXPECT_EQ(a[1].func->name, "other");
  EXPECT_EQ(a[0].func.use_count(), 3);
  // Every analysed function got a trip record sized to its loops, and to
  // its blocks where it has cycles (one without is not walked).
  for (const region_analysis& ra : a) {
    const func& f = *ra.func;
    EXPECT_EQ(f.trips.loops.size(), f.loops.size());
    const bool cycles = !f.loops.empty() || !f.irreducible.empty();
    EXPECT_EQ(f.trips.block_reached.size(), cycles ? f.blocks.size() : 0);
  }
  // rdi is an input of vec; no function has an input named nosuch.
  EXPECT_EQ(used, (std::vector<bool>{true, false}));

  // No region: nothing runs, the used list stays as it was.
  std::vector<bool> untouched = {true, false};
  EXPECT_TRUE(analyse_regions(test::caches_of(*bin), {}, false, true, assumptions, untouched, 16).empty());
  EXPECT_EQ(untouched, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace qelt
