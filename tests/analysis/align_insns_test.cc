// Alignment, byte comparison and mnemonic deltas of real decoded functions,
// compared with each other as two builds of one function.
#include "analysis/compare/align_insns.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "analysis/region_analysis.h"
#include "support/loaded.h"
#include "support/whole_region.h"

namespace qelt {
namespace {

// The whole function as one region.
region_analysis whole(std::string_view name) {
  const binary* bin = test::load_fixture("df_insns.o");
  if (!bin) return {};
  return test::whole_region(test::decode_named(*bin, name), std::string(name));
}

// The same function with only its first `n` instructions.
region_analysis first_insns(std::string_view name, size_t n) {
  region_analysis ra = whole(name);
  ra.insns.resize(std::min(n, ra.insns.size()));
  return ra;
}

std::string steps(const std::optional<std::vector<align_op>>& ops) {
  if (!ops) return "none";
  std::string s;
  for (const align_op& op : *ops) s += op.op;
  return s;
}

TEST(AlignInsns, PairsOfFunctions) {
  struct row {
    const char* a;
    const char* b;
    std::string align;
    uint32_t differ;
    int64_t size_delta;
  };
  const row rows[] = {
      {"di_base", "di_base", "======", 0, 0},
      // Same opcode, other register: aligned, yet different code.
      {"di_base", "di_reg", "======", 1, 0},
      {"di_base", "di_repl", "==-+===", 1, 0},
      // add eax, 1 (3 bytes) and nop (1 byte) added: the nop is padding,
      // which the byte comparison sets aside.
      {"di_base", "di_grown", "===++===", 1, 4},
      {"di_grown", "di_base", "===--===", 1, -4},
      // The call's displacement differs, its target does not.
      {"di_call_a", "di_call_b", "==", 0, 0},
  };
  for (const row& r : rows) {
    const region_analysis a = whole(r.a), b = whole(r.b);
    ASSERT_FALSE(a.insns.empty() || b.insns.empty()) << r.a << " " << r.b;
    EXPECT_EQ(steps(align_insns(a, b)), r.align) << r.a << " " << r.b;
    const byte_diff d = compare_bytes(a, b);
    EXPECT_EQ(d.insns_differ, r.differ) << r.a << " " << r.b;
    EXPECT_EQ(d.size_delta, r.size_delta) << r.a << " " << r.b;
  }
}

TEST(AlignInsns, EmptyRegions) {
  const region_analysis none = first_insns("di_base", 0);
  const region_analysis five = first_insns("di_base", 5);
  EXPECT_EQ(steps(align_insns(none, none)), "");
  const byte_diff same = compare_bytes(none, none);
  EXPECT_EQ(same.insns_differ, 0u);
  EXPECT_EQ(same.size_delta, 0);
  EXPECT_TRUE(opcode_deltas(none, none).empty());

  const std::optional<std::vector<align_op>> ops = align_insns(none, five);
  ASSERT_EQ(steps(ops), "+++++");
  for (int32_t j = 0; j < 5; ++j) EXPECT_EQ((*ops)[j], (align_op{'+', std::nullopt, j}));
  const byte_diff d = compare_bytes(none, five);
  EXPECT_EQ(d.insns_differ, 5u);
  int64_t bytes = 0;
  for (uint32_t i : five.insns) bytes += five.func->insns[i].length;
  EXPECT_EQ(d.size_delta, bytes);
  // A region without its function reads as no instructions.
  region_analysis orphan;
  orphan.insns = {0, 1};
  EXPECT_EQ(steps(align_insns(orphan, orphan)), "");
  EXPECT_EQ(compare_bytes(orphan, five).insns_differ, 5u);
}

TEST(AlignInsns, BeyondTheEditLimit) {
  // 3001 instructions against none: no alignment, and the byte comparison
  // counts every instruction of the longer side.
  const region_analysis none = first_insns("di_base", 0);
  region_analysis many = whole("di_mix_b");
  ASSERT_FALSE(many.insns.empty());
  many.insns.assign(3001, 0);  // the same instruction over and over
  const uint8_t len = many.func->insns[0].length;
  EXPECT_EQ(steps(align_insns(none, many)), "none");
  const byte_diff d = compare_bytes(none, many);
  EXPECT_EQ(d.insns_differ, 3001u);
  EXPECT_EQ(d.size_delta, 3001 * int64_t{len});
  many.insns.resize(3000);
  EXPECT_EQ(steps(align_insns(none, many)), std::string(3000, '+'));
  EXPECT_EQ(compare_bytes(many, none).insns_differ, 3000u);
}

TEST(AlignInsns, ZeroLengthInstructionsHaveEqualBytes) {
  region_analysis a = whole("di_base"), b = whole("di_repl");
  ASSERT_EQ(a.insns.size(), 6u);
  ASSERT_EQ(b.insns.size(), 6u);
  std::const_pointer_cast<func>(a.func)->insns[2].length = 0;
  std::const_pointer_cast<func>(b.func)->insns[2].length = 0;
  EXPECT_EQ(compare_bytes(a, b).insns_differ, 0u);
}

TEST(AlignInsns, BytesOutsideTheSectionNeverMatch) {
  // Addresses past the section's contents (a corrupt record) are not read:
  // the two instructions differ, unless they keep one symbolic target.
  region_analysis a = whole("di_call_a"), b = whole("di_call_b");
  ASSERT_EQ(a.insns.size(), 2u);
  func& fa = *std::const_pointer_cast<func>(a.func);
  func& fb = *std::const_pointer_cast<func>(b.func);
  fa.insns[1].address = fb.insns[1].address = UINT64_MAX - 1;
  EXPECT_EQ(compare_bytes(a, b).insns_differ, 1u);
  fa.insns[0].address = UINT64_MAX;
  EXPECT_EQ(compare_bytes(a, b).insns_differ, 1u);
  fa.insns[0].ref_size = 0;  // no symbolic target any more
  EXPECT_EQ(compare_bytes(a, b).insns_differ, 2u);
}

TEST(OpcodeDeltas, LargestChangeFirst) {
  // add 3 -> 5, mov 4 -> 1, ret 1 -> 1.
  const std::vector<opcode_delta> d = opcode_deltas(whole("di_mix_a"), whole("di_mix_b"));
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].mnemonic, "mov");
  EXPECT_EQ(d[0].a, 4);
  EXPECT_EQ(d[0].b, 1);
  EXPECT_EQ(d[1].mnemonic, "add");
  EXPECT_EQ(d[1].a, 3);
  EXPECT_EQ(d[1].b, 5);
  // Equal changes keep the ascending mnemonic order.
  const std::vector<opcode_delta> r = opcode_deltas(whole("di_base"), whole("di_repl"));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].mnemonic, "add");
  EXPECT_EQ(r[1].mnemonic, "sub");
  EXPECT_EQ(r[1].a, 0);
  EXPECT_EQ(r[1].b, 1);
}

}  // namespace
}  // namespace qelt
