// The analysis fuzz target's entry over its seeds (kept in fuzz_seeds, among
// them what the target once found) and over compiled fixtures, in every test
// stage: what the fuzz stage reaches only after its corpus is read stays
// checked here, under each sanitizer. A fault aborts the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qelt {
namespace {

void run_input(const std::string& path) {
  SCOPED_TRACE(path);
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

TEST(AnalysisFuzzSeeds, RunThroughTheWholeAnalysis) {
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(test::fixture("")))
    if (e.path().filename().string().starts_with("fuzz_")) seeds.push_back(e.path().string());
  std::sort(seeds.begin(), seeds.end());
  ASSERT_GE(seeds.size(), 2u);
  for (const std::string& seed : seeds) run_input(seed);
}

TEST(AnalysisFuzzSeeds, CompiledObjectsAsInputs) {
  for (const char* name : {"pf_loops.o", "trip_corpus_o3.o", "drv_many.o", "df_units_a.o"})
    run_input(test::fixture(name));
}

}  // namespace
}  // namespace qelt
