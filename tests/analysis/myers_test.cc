// The bounded alignment over synthetic sequences: exact steps of small cases,
// the edit limit, and minimality against a plain LCS table.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/compare/align_insns.h"
#include "analysis/compare/myers.h"

namespace qelt {
namespace {

std::optional<std::vector<align_op>> align(const std::string& x, const std::string& y,
                                           int32_t limit = align_limit) {
  return myers_align(static_cast<int32_t>(x.size()), static_cast<int32_t>(y.size()),
                     [&](int32_t i, int32_t j) { return x[i] == y[j]; }, limit);
}

// The steps as one string of '=', '-', '+'.
std::string ops_text(const std::vector<align_op>& ops) {
  std::string s;
  for (const align_op& op : ops) s += op.op;
  return s;
}

// Every position of both sequences once and in order, each step's positions
// present exactly as its kind says, and every '=' on equal elements.
void expect_covers(const std::string& x, const std::string& y,
                   const std::vector<align_op>& ops) {
  int32_t next_a = 0, next_b = 0;
  for (const align_op& op : ops) {
    ASSERT_TRUE(op.op == '=' || op.op == '-' || op.op == '+') << op.op;
    ASSERT_EQ(op.a.has_value(), op.op != '+');
    ASSERT_EQ(op.b.has_value(), op.op != '-');
    if (op.a) ASSERT_EQ(*op.a, next_a++);
    if (op.b) ASSERT_EQ(*op.b, next_b++);
    if (op.op == '=') ASSERT_EQ(x[*op.a], y[*op.b]) << x << " / " << y;
  }
  EXPECT_EQ(next_a, static_cast<int32_t>(x.size()));
  EXPECT_EQ(next_b, static_cast<int32_t>(y.size()));
}

size_t lcs(const std::string& x, const std::string& y) {
  std::vector<std::vector<size_t>> t(x.size() + 1, std::vector<size_t>(y.size() + 1, 0));
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      t[i][j] = x[i - 1] == y[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[x.size()][y.size()];
}

TEST(BoundedAlign, StepsOfSmallCases) {
  struct row {
    std::string x, y, steps;
  };
  const row rows[] = {
      {"", "", ""},
      {"abcde", "abcde", "====="},
      {"", "abcde", "+++++"},
      {"abcde", "", "-----"},
      // A replacement reads as the removal, then the addition.
      {"a", "b", "-+"},
      {"abXcd", "abYcd", "==-+=="},
      {"abcd", "abXcd", "==+=="},
      {"abXcd", "abcd", "==-=="},
      // Two edits in the middle part: each edit followed by its common run.
      {"aXbcYd", "abcd", "=-==-="},
      {"abc", "xyz", "---+++"},
  };
  for (const row& r : rows) {
    std::optional<std::vector<align_op>> ops = align(r.x, r.y);
    ASSERT_TRUE(ops) << r.x << " / " << r.y;
    EXPECT_EQ(ops_text(*ops), r.steps) << r.x << " / " << r.y;
    expect_covers(r.x, r.y, *ops);
  }
}

TEST(BoundedAlign, PositionsOfAReplacementAndOfAnAddition) {
  const std::vector<align_op> repl = *align("abXcd", "abYcd");
  const std::vector<align_op> want_repl = {{'=', 0, 0}, {'=', 1, 1}, {'-', 2, std::nullopt},
                                           {'+', std::nullopt, 2}, {'=', 3, 3}, {'=', 4, 4}};
  EXPECT_EQ(repl, want_repl);
  const std::vector<align_op> add = *align("", "abcde");
  for (int32_t j = 0; j < 5; ++j) EXPECT_EQ(add[j], (align_op{'+', std::nullopt, j}));
}

TEST(BoundedAlign, EditLimit) {
  // The limit counts removed plus added positions of the middle part.
  EXPECT_FALSE(align("", std::string(3001, 'a')));
  const std::optional<std::vector<align_op>> at_limit = align("", std::string(3000, 'a'));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 3000u);
  EXPECT_FALSE(align("abc", "xyz", 5));
  EXPECT_TRUE(align("abc", "xyz", 6));
  auto never = [](int32_t, int32_t) { return false; };
  EXPECT_EQ(myers_edits(0, 3000, never, align_limit), 3000);
  EXPECT_FALSE(myers_edits(0, 3001, never, align_limit));
  EXPECT_FALSE(myers_edits(3, 3, never, 5));
  EXPECT_EQ(myers_edits(3, 3, never, 6), 6);
  // Prefix and suffix are outside the limit: two long equal streams with one
  // change align under a tiny limit.
  const std::string base(5000, 'a');
  std::string changed = base;
  changed[2500] = 'b';
  const std::optional<std::vector<align_op>> ops = align(base, changed, 2);
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->size(), 5001u);
  expect_covers(base, changed, *ops);
  // Two very different long streams give up within the limit.
  EXPECT_FALSE(align(std::string(100000, 'a'), std::string(100000, 'b')));
}

TEST(BoundedAlign, LengthsBeyondThirtyTwoBitsDoNotAlign) {
  int calls = 0;
  auto eq = [&](int32_t, int32_t) { return ++calls, true; };
  EXPECT_FALSE(myers_align(INT32_MAX, 1, eq, align_limit));
  EXPECT_FALSE(myers_align(-1, 0, eq, align_limit));
  EXPECT_FALSE(myers_edits(1, INT32_MAX, eq, align_limit));
  EXPECT_EQ(calls, 0);
}

TEST(BoundedAlign, ShortestScriptOnRandomSequences) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    auto draw = [&] {
      std::string s(rng() % 24, 'a');
      for (char& c : s) c = static_cast<char>('a' + rng() % (1 + round % 4));
      return s;
    };
    const std::string x = draw(), y = draw();
    std::optional<std::vector<align_op>> ops = align(x, y);
    ASSERT_TRUE(ops) << x << " / " << y;
    expect_covers(x, y, *ops);
    size_t equal = 0;
    for (const align_op& op : *ops) equal += op.op == '=';
    EXPECT_EQ(equal, lcs(x, y)) << x << " / " << y;
    const std::optional<int32_t> edits = myers_edits(
        static_cast<int32_t>(x.size()), static_cast<int32_t>(y.size()),
        [&](int32_t i, int32_t j) { return x[i] == y[j]; }, align_limit);
    EXPECT_EQ(edits, static_cast<int32_t>(ops->size() - equal)) << x << " / " << y;
  }
}

}  // namespace
}  // namespace qelt
