#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "main/run/assume.h"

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

// Each refusal quotes the whole item and says what is wrong: the form, a
// value that is no integer, or one that does not fit.
TEST(Assume, RejectsMalformedItemsQuotingThemWhole) {
  enum fault { form, not_integer, range };
  const std::pair<std::string, fault> bad[] = {
      {"=5", form},                         // empty name
      {"n", form},                          // no '='
      {"n=0x", not_integer},                // nothing left to read in base 16
      {"n=", not_integer},                  // empty value
      {"n=abc", not_integer},               // not a number
      {"n=0x1g", not_integer},              // not hexadecimal
      {"n=0x0x10", not_integer},            // a second prefix after "0x"
      {"n=0X0x10", not_integer},
      {"n=0x-10", not_integer},             // a sign after "0x"
      {"n=0x+10", not_integer},
      {"n=0x 10", not_integer},             // blanks after "0x"
      {"n=1.5", not_integer},               // not an integer
      {"n=1e3", not_integer},               // nor written as one
      {"n=- 5", not_integer},               // a blank after the sign
      {"a=b=1", not_integer},               // split at the first '=': "b=1" is no number
      {"n=9223372036854775808", range},     // above the signed 64-bit range
      {"n=-9223372036854775809", range},    // below it
      {"n= +18446744073709551616 ", range}, // 2^64, with blanks and a sign
      {"n=0x10000000000000000", range},     // above it, in hexadecimal
  };
  for (const auto& [item, kind] : bad) {
    SCOPED_TRACE(item);
    absl::StatusOr<std::vector<assumption>> got = parse_assumptions({"ok=1", item});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(),
              kind == form          ? "--assume: expected NAME=VALUE, got '" + item + "'"
              : kind == not_integer ? "--assume: the value of '" + item +
                                          "' is not an integer (decimal, or hexadecimal after 0x)"
                                    : "--assume: the value of '" + item +
                                          "' is out of range (a signed 64-bit integer)");
  }
}

}  // namespace
}  // namespace qelt
