#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "llvm/Support/JSON.h"
#include "support/run.h"

namespace qelt {
namespace {

using ::testing::HasSubstr;
using test::fixture;
using test::run_qelt;

// The line of the text output that starts with "   counts:", newline included.
std::string counts_line(const std::string& out) {
  size_t at = out.rfind("   counts:");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) + 1 - at);
}

TEST(Find, CountsMatchesOfTheGlobs) {
  struct find_case {
    std::vector<std::string> args;
    int status;
    std::string counts;  // the counts line after "   counts:"
  };
  const find_case cases[] = {
      // Upper-case patterns are lower-cased; functions in different sections
      // at the same offset are all found.
      {{"--find=vpermd,VPGATHER*"}, 0, "  vpermd 3  vpgatherdd 2"},
      // A prefix is its own mnemonic: "add" does not find the locked add.
      {{"--find=lock*"}, 0, "  lock 1"},
      {{"--find=add"}, 0, "  add 2"},
      {{"--find=rep,.byte*"}, 0, "  .byte 0x06 1  rep 1"},
      {{"--find=.byte"}, 1, "  none"},
      // AT&T mnemonics carry their size suffix.
      {{"--att", "--find=add"}, 1, "  none"},
      {{"--att", "--find=addl,addq"}, 0, "  addl 1  addq 1"},
      // Overlapping regions and a region named twice count once.
      {{"--region=vec;mark:inner;vec", "--find=vp*,add"}, 0, "  add 1  vpermd 2  vpgatherdd 1"},
      {{"--find=nosuch"}, 1, "  none"},
      // --find reads neither --assume nor --cpu.
      {{"--find=ret", "--assume==1", "--cpu=bogus"}, 0, "  ret 3"},
      // Empty items of the list are dropped.
      {{"--find=,ret,"}, 0, "  ret 3"},
  };
  for (const find_case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(fixture("drv_find.o"));
    SCOPED_TRACE(::testing::PrintToString(args));
    test::run_result r = run_qelt(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(counts_line(r.out), "   counts:" + c.counts + "\n");
  }
}

TEST(Find, TextOutputPerBinary) {
  // Build A has no match: its block shows only the counts line. Matches keep
  // the order of the search.
  test::run_result r =
      run_qelt({"--find=vpermd", fixture("drv_tiny.o"), fixture("drv_find.o")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "━━ " + fixture("drv_tiny.o") + "\n   counts:  none\n━━ " +
                       fixture("drv_find.o") + "\n"
                       "   vec  0x0  vpermd ymm2, ymm1, ymm0\n"
                       "   vec  0x15  vpermd ymm0, ymm1, ymm2\n"
                       "   other  0x0  vpermd ymm2, ymm1, ymm0\n"
                       "   counts:  vpermd 3\n");

  // A binary whose regions are all refused has no block at all.
  r = run_qelt({"--find=vpermd", "--region=other", fixture("drv_tiny.o"), fixture("drv_find.o")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "qelt: " + fixture("drv_tiny.o") + ": no symbol matches 'other'\n");
  EXPECT_EQ(r.out, "━━ " + fixture("drv_find.o") +
                       "\n   other  0x0  vpermd ymm2, ymm1, ymm0\n   counts:  vpermd 1\n");
}

TEST(Find, BadGlobIsReportedAndTheOthersSearch) {
  test::run_result r = run_qelt({"--find=[x,VPERMD", fixture("drv_find.o")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "qelt: --find [x: invalid glob pattern, unmatched '['\n");
  EXPECT_EQ(counts_line(r.out), "   counts:  vpermd 3\n");

  r = run_qelt({"--find=[x", fixture("drv_find.o")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(counts_line(r.out), "   counts:  none\n");
}

TEST(Find, JsonDocumentIsValidWithRepairedText) {
  // A path that is not valid UTF-8, on top of the fixture's symbol name.
  const std::string dir = test::fresh_temp_dir("qelt_find");
  std::string odd_path = dir + "/drv_\xff.o";
  std::filesystem::copy_file(fixture("drv_find.o"), odd_path,
                             std::filesystem::copy_options::overwrite_existing);
  test::run_result r = run_qelt({"--json", "--color=always", "--find=vpgather*", odd_path});
  std::remove(odd_path.c_str());
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::StartsWith("{\n \"qelt\": 1,\n \"find\": [\n"));
  EXPECT_THAT(r.out, ::testing::EndsWith("}\n"));
  llvm::Expected<llvm::json::Value> doc = llvm::json::parse(r.out);
  ASSERT_TRUE(static_cast<bool>(doc)) << llvm::toString(doc.takeError());
  const llvm::json::Object* root = doc->getAsObject();
  ASSERT_NE(root, nullptr);
  const std::string fixed_path = dir + "/drv_\xef\xbf\xbd.o";
  const llvm::json::Array* find = root->getArray("find");
  ASSERT_NE(find, nullptr);
  ASSERT_EQ(find->size(), 2u);
  const llvm::json::Object* second = (*find)[1].getAsObject();
  EXPECT_EQ(second->getString("binary"), fixed_path);
  EXPECT_EQ(second->getString("function"), "odd_\xef\xbf\xbdname");
  EXPECT_EQ(second->getInteger("addr"), 0);
  EXPECT_EQ(second->getString("text"), "vpgatherdd ymm5, dword ptr [rdi + 4*ymm4], ymm3");
  const llvm::json::Object* counts = root->getObject("counts");
  ASSERT_NE(counts, nullptr);
  ASSERT_EQ(counts->size(), 1u);
  const llvm::json::Object* per_binary = counts->getObject(fixed_path);
  ASSERT_NE(per_binary, nullptr);
  EXPECT_EQ(per_binary->getInteger("vpgatherdd"), 2);

  // Nothing found: a complete document, status 1.
  r = run_qelt({"--json", "--find=nosuch", fixture("drv_find.o")});
  EXPECT_EQ(r.status, 1);
  doc = llvm::json::parse(r.out);
  ASSERT_TRUE(static_cast<bool>(doc)) << llvm::toString(doc.takeError());
  EXPECT_EQ(doc->getAsObject()->getArray("find")->size(), 0u);
  EXPECT_EQ(doc->getAsObject()->getObject("counts")->getObject(fixture("drv_find.o"))->size(), 0u);
}

// On compiled AVX2 code, the counts of every vector mnemonic agree with
// llvm-objdump's disassembly of the same object.
TEST(Find, CountsAgreeWithObjdump) {
  test::run_result dump = test::run(
      {"llvm-objdump-22", "-d", "-M", "intel", "--no-show-raw-insn", fixture("drv_avx2.o")});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::map<std::string, int64_t> expected;
  std::istringstream lines(dump.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "     1f:      \tvpaddd\tymm0, ymm1, ymm2"
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find(':') > tab) continue;
    std::string mnemonic = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    if (!mnemonic.empty() && mnemonic[0] == 'v') ++expected[mnemonic];
  }
  ASSERT_GT(expected.size(), 5u);

  test::run_result r = run_qelt({"--json", "--find=v*", fixture("drv_avx2.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  llvm::Expected<llvm::json::Value> doc = llvm::json::parse(r.out);
  ASSERT_TRUE(static_cast<bool>(doc)) << llvm::toString(doc.takeError());
  std::map<std::string, int64_t> got;
  for (const auto& [key, value] : *doc->getAsObject()->getObject("counts")->getObject(
           fixture("drv_avx2.o")))
    got[key.str()] = *value.getAsInteger();
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(got.count("vgatherdps"));
}

}  // namespace
}  // namespace qelt
