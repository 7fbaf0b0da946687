// What the README shows of the program's output is what the program writes:
// the lines of its example block are lines of the output of the command that
// scripts/example runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/measured_data.h"
#include "support/run.h"

namespace qelt {
namespace {

// The lines of the first fenced block after the heading `heading`.
std::vector<std::string> block_after(const std::string& text, const std::string& heading) {
  std::vector<std::string> out;
  const size_t at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return out;
  const size_t open = text.find("\n```\n", at);
  if (open == std::string::npos) return out;
  const size_t close = text.find("\n```\n", open + 4);
  if (close == std::string::npos) return out;
  std::istringstream in(text.substr(open + 5, close - open - 5));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Readme, ExampleBlockIsTheExampleCommandsOutput) {
  SKIP_WITHOUT_MEASURED_DATA();
  std::ifstream in(test::source_path("README.md"));
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> shown = block_after(readme, "## Reading the report");
  ASSERT_FALSE(shown.empty()) << "no example block under \"## Reading the report\"";

  // scripts/example's command.
  test::run_result r = test::run_qelt({"--region=dot", "--source", "--cpu=skylake",
                                       "--color=never", test::fixture("drv_example_kernels.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.insert(line);
  for (const std::string& line : shown) EXPECT_TRUE(lines.count(line)) << line << "\n" << r.out;
}

}  // namespace
}  // namespace qelt
