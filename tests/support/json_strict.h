// A strict JSON reader for the tests of the JSON documents: it accepts only
// RFC 8259 JSON (no NaN or Infinity, no trailing commas, no leading zeros,
// valid UTF-8 only, no repeated key within an object, nothing after the
// value) and keeps object members in document order, so tests can check key
// order and the exact text of numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::test {

struct json_node {
  enum class kind { null, boolean, number, string, array, object };
  kind type = kind::null;
  bool flag = false;         // boolean
  std::string text;          // number: its text as written; string: decoded
  std::vector<std::string> keys;  // object: member keys in order
  std::vector<json_node> items;   // array elements, or object values parallel to keys

  bool is(kind k) const { return type == k; }
  // The member `key` of an object; null when absent or not an object.
  const json_node* get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key) != nullptr; }
  // Members and elements by path; a failed test step gives a shared null node.
  const json_node& operator[](std::string_view key) const;
  const json_node& operator[](size_t index) const;
  size_t size() const { return items.size(); }
  // A number as an integer (exact text only) or a double.
  std::optional<int64_t> as_int() const;
  std::optional<uint64_t> as_uint() const;
  std::optional<double> as_double() const;
  const std::string& str() const { return text; }
};

// Parses `doc`; on failure returns nothing and sets `error` to the offset and
// the reason.
std::optional<json_node> parse_json_strict(std::string_view doc, std::string* error = nullptr);

// "" when the keys of the object `n` are exactly `order` without those of
// `optional` that `n` leaves out, in that order; else both key lists.
std::string key_order_fault(const json_node& n, const std::vector<std::string_view>& order,
                            const std::vector<std::string_view>& optional = {});

}  // namespace qelt::test
