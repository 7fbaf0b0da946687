// The strict reader that the JSON document tests rely on: what it must
// refuse, and the order and text it keeps.
#include "support/json_strict.h"

#include <gtest/gtest.h>

namespace qelt::test {
namespace {

// Covers syntax, string content, repeated keys and text after the value. The entry [01] fails at
// the 1, because the number ends after the 0.
TEST(JsonStrict, RefusesWhatIsNotJson) {
  const char* refused[] = {
      "", "{", "[1,]", "{\"a\": 1,}", "NaN", "[nan]", "[inf]", "[-Infinity]", "[01]", "[1.]",
      "[.5]", "[-]", "[1e]", "{\"a\": 1, \"a\": 2}", "\"a\xff\"", "\"tab\there\"", "[\"\\x\"]",
      "[\"\\ud800\"]", "{} {}", "{a: 1}", "[true false]", "[True]",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_json_strict(text)) << text;
}

TEST(JsonStrict, KeepsOrderAndNumberText) {
  std::string error;
  std::optional<json_node> doc = parse_json_strict(
      " {\"z\": 0.33333333333333331, \"a\": [null, true, -7, 1e3], \"s\": \"\\u00e9\\n\"}\n",
      &error);
  ASSERT_TRUE(doc) << error;
  EXPECT_EQ(doc->keys, (std::vector<std::string>{"z", "a", "s"}));
  // Printing the parsed double in its shortest form would drop the last digit, so this shows that
  // the text is kept as written.
  EXPECT_EQ((*doc)["z"].text, "0.33333333333333331");
  EXPECT_TRUE((*doc)["a"][0].is(json_node::kind::null));
  EXPECT_TRUE((*doc)["a"][1].flag);
  EXPECT_EQ((*doc)["a"][2].as_int(), -7);
  // 1e3 is a whole number, but as_int() takes plain digits only.
  EXPECT_FALSE((*doc)["a"][3].as_int());
  EXPECT_EQ((*doc)["s"].str(), "\xc3\xa9\n");
  EXPECT_EQ(key_order_fault(*doc, {"z", "a", "s"}), "");
  // The document has no m, which passes only while m is listed as optional.
  EXPECT_EQ(key_order_fault(*doc, {"z", "m", "a", "s"}, {"m"}), "");
  EXPECT_NE(key_order_fault(*doc, {"a", "z", "s"}), "");
  EXPECT_NE(key_order_fault(*doc, {"z", "m", "a", "s"}), "");
  // Each step after the first miss lands on the shared null node.
  EXPECT_TRUE((*doc)["missing"]["deeper"][3].is(json_node::kind::null));
}

}  // namespace
}  // namespace qelt::test
