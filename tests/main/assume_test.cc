#include <gtest/gtest.h>

#include "main/assume.h"

namespace qelt {
namespace {

TEST(Assume, ParsesItemsInOrder) {
  struct good_case {
    std::string item;
    std::string name;
    int64_t value;
  };
  const good_case cases[] = {
      {"n=0x10", "n", 16},
      {"n=0X1f", "n", 31},
      {"n=-3", "n", -3},
      {"n=+7", "n", 7},
      {"n= 12 ", "n", 12},
      {" n =5", " n ", 5},  // the name keeps its blanks
      {"x=9223372036854775807", "x", INT64_MAX},
      {"x=-9223372036854775808", "x", INT64_MIN},
      {"Rdx=0x7fffffffffffffff", "Rdx", INT64_MAX},
  };
  for (const good_case& c : cases) {
    SCOPED_TRACE(c.item);
    absl::StatusOr<std::vector<assumption>> got = parse_assumptions({c.item});
    ASSERT_TRUE(got.ok()) << got.status();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, c.name);
    EXPECT_EQ((*got)[0].value, c.value);
  }

  absl::StatusOr<std::vector<assumption>> two = parse_assumptions({"n=1", "stride=2"});
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].name, "n");
  EXPECT_EQ((*two)[1].name, "stride");
  EXPECT_EQ((*two)[1].value, 2);
  EXPECT_TRUE(parse_assumptions({})->empty());
}

TEST(Assume, RejectsMalformedItemsQuotingThemWhole) {
  const std::string bad[] = {
      "n=0x",                      // nothing left to read in base 16
      "=5",                        // empty name
      "n",                         // no '=': empty value text
      "n=",                        // empty value
      "n=abc",                     // not a number
      "n=0x1g",                    // not hexadecimal
      "n=0x0x10",                  // a second prefix after "0x"
      "n=0X0x10",
      "n=0x-10",                   // a sign after "0x"
      "n=0x+10",
      "n=0x 10",                   // blanks after "0x"
      "n=9223372036854775808",     // above the signed 64-bit range
      "n=-9223372036854775809",    // below it
      "n=0x10000000000000000",     // above it, in hexadecimal
      "n=1.5",                     // not an integer
      "a=b=1",                     // split at the first '=': "b=1" is no number
  };
  for (const std::string& item : bad) {
    SCOPED_TRACE(item);
    absl::StatusOr<std::vector<assumption>> got = parse_assumptions({"ok=1", item});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), "--assume: expected NAME=VALUE, got '" + item + "'");
  }
}

}  // namespace
}  // namespace qelt
