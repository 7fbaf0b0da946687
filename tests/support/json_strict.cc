/*
 * Parses a JSON text into a tree of json_node by recursive descent, then answers lookups on that
 * tree. parse_json_strict() runs one reader, whose cursor its methods share: value() picks a
 * method by the next character, and arrays and objects call value() again for their contents. A
 * method that returns false ends the whole parse, and the error recorded first is the one
 * reported. Numbers stay as text until as_int(), as_uint() or as_double() converts them.
 */
#include "support/json_strict.h"

#include <charconv>
#include <cstdlib>

#include "llvm/Support/JSON.h"

namespace qelt::test {

namespace {

// Static, so the references that operator[] hands out outlive the call. The node has no members or
// elements, so indexing it gives the same node again.
const json_node& missing() {
  static const json_node none;
  return none;
}

struct reader {
  std::string_view s;
  size_t at = 0;
  std::string error;
  int depth = 0;

  // Returns false so that callers can return its result directly. Only the first reason is kept: a
  // bad hex digit in the second half of a surrogate pair stays the error, though string() then
  // calls fail() again for a lone surrogate.
  bool fail(std::string why) {
    if (error.empty()) error = "at " + std::to_string(at) + ": " + why;
    return false;
  }
  // Steps over `c` when it comes next.
  bool eat(char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
  }
  void blanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
      ++at;
  }
  // The cursor never passes the end of the text, which substr() needs in order not to throw; a
  // rest shorter than the word just compares unequal.
  bool literal(std::string_view word) {
    if (s.substr(at, word.size()) != word) return fail("unexpected text");
    at += word.size();
    return true;
  }
  // Takes code points up to 0x10ffff that are not surrogates, as string() ensures. For 0xe9 the
  // two-byte case gives 0xc0 | 3 and 0x80 | 0x29, the bytes c3 a9.
  static void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += char(0xe0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xf0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3f));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  bool hex4(uint32_t& v) {
    if (at + 4 > s.size()) return fail("short \\u escape");
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[at++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail("bad \\u escape");
    }
    return true;
  }
  bool string(std::string& out) {
    if (at >= s.size() || s[at] != '"') return fail("expected a string");
    ++at;
    size_t start = at;
    while (true) {
      if (at >= s.size()) return fail("unterminated string");
      unsigned char c = s[at];
      if (c == '"') break;
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        out += char(c);
        ++at;
        continue;
      }
      ++at;
      if (at >= s.size()) return fail("unterminated escape");
      char e = s[at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t v;
          if (!hex4(v)) return false;
          if (v >= 0xd800 && v < 0xdc00) {
            uint32_t lo;
            if (!literal("\\u") || !hex4(lo) || lo < 0xdc00 || lo >= 0xe000)
              return fail("lone surrogate");
            // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
            // 0x1f600.
            v = 0x10000 + ((v - 0xd800) << 10) + (lo - 0xdc00);
          } else if (v >= 0xdc00 && v < 0xe000) {
            return fail("lone surrogate");
          }
          put_utf8(out, v);
          break;
        }
        default: return fail("bad escape");
      }
    }
    // Checks the raw bytes between the quotes; escapes are plain ASCII there, and what they decode
    // to was checked above. The offset reported is that of the closing quote.
    if (!llvm::json::isUTF8(llvm::StringRef(s.data() + start, at - start)))
      return fail("invalid UTF-8 in string");
    ++at;
    return true;
  }
  bool number(json_node& n) {
    size_t start = at;
    auto digits = [&] {
      size_t from = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      return at - from;
    };
    eat('-');
    // A leading 0 ends the integer part, so in [01] the 1 is left over and array() refuses it. NaN
    // and a bare minus fail here for want of a digit.
    if (!eat('0') && digits() == 0) return fail("expected a value");
    if (eat('.') && digits() == 0) return fail("digits expected after '.'");
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
      ++at;
      if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
      if (digits() == 0) return fail("digits expected in exponent");
    }
    n.type = json_node::kind::number;
    n.text = std::string(s.substr(start, at - start));
    return true;
  }
  // Needs a fresh node: the literal false leaves the flag at its default, and strings and
  // containers append to what is there.
  bool value(json_node& n) {
    // Bounds the recursion and so the stack: 512 nested brackets parse, the 513th fails.
    if (++depth > 512) return fail("nested too deeply");
    blanks();
    if (at >= s.size()) return fail("expected a value");
    bool ok = true;
    switch (s[at]) {
      case 'n': ok = literal("null"); n.type = json_node::kind::null; break;
      case 't': ok = literal("true"); n.type = json_node::kind::boolean; n.flag = true; break;
      case 'f': ok = literal("false"); n.type = json_node::kind::boolean; break;
      case '"': n.type = json_node::kind::string; ok = string(n.text); break;
      case '[': ok = array(n); break;
      case '{': ok = object(n); break;
      default: ok = number(n); break;
    }
    --depth;
    return ok;
  }
  bool array(json_node& n) {
    n.type = json_node::kind::array;
    ++at;
    blanks();
    if (eat(']')) return true;
    while (true) {
      n.items.emplace_back();
      // The reference into items holds during the call, since nested values append to their own
      // node's items.
      if (!value(n.items.back())) return false;
      blanks();
      if (eat(',')) continue;
      if (eat(']')) return true;
      return fail("expected ',' or ']'");
    }
  }
  bool object(json_node& n) {
    n.type = json_node::kind::object;
    ++at;
    blanks();
    if (eat('}')) return true;
    while (true) {
      blanks();
      std::string key;
      if (!string(key)) return false;
      for (const std::string& k : n.keys)
        if (k == key) return fail("repeated key \"" + key + "\"");
      blanks();
      if (!eat(':')) return fail("expected ':'");
      n.keys.push_back(key);
      n.items.emplace_back();
      if (!value(n.items.back())) return false;
      blanks();
      if (eat(',')) continue;
      if (eat('}')) return true;
      return fail("expected ',' or '}'");
    }
  }
};

}  // namespace

const json_node* json_node::get(std::string_view key) const {
  if (type != kind::object) return nullptr;
  for (size_t k = 0; k < keys.size(); ++k)
    if (keys[k] == key) return &items[k];
  return nullptr;
}

const json_node& json_node::operator[](std::string_view key) const {
  const json_node* n = get(key);
  return n ? *n : missing();
}

const json_node& json_node::operator[](size_t index) const {
  return type == kind::array && index < items.size() ? items[index] : missing();
}

std::optional<int64_t> json_node::as_int() const {
  if (type != kind::number) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so 1.0 and 1e3 give nothing, as does a number beyond int64_t.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> json_node::as_uint() const {
  // Refuses -0 as well, though its value would fit.
  if (type != kind::number || text.starts_with("-")) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> json_node::as_double() const {
  if (type != kind::number) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

std::string key_order_fault(const json_node& n, const std::vector<std::string_view>& order,
                            const std::vector<std::string_view>& optional) {
  if (!n.is(json_node::kind::object)) return "not an object";
  std::vector<std::string> expected;
  for (std::string_view k : order) {
    bool may_miss = false;
    for (std::string_view o : optional) may_miss = may_miss || o == k;
    // An optional key is expected only when n has it: order z, m, a with m optional becomes z, a
    // for an object without m. A key of n that the order lacks still makes the lists differ.
    if (!may_miss || n.has(k)) expected.emplace_back(k);
  }
  if (expected == n.keys) return "";
  std::string text = "keys:";
  for (const std::string& k : n.keys) text += " " + k;
  text += "; expected:";
  for (const std::string& k : expected) text += " " + k;
  return text;
}

std::optional<json_node> parse_json_strict(std::string_view doc, std::string* error) {
  reader r;
  r.s = doc;
  json_node root;
  bool ok = r.value(root);
  if (ok) {
    r.blanks();
    // value() stops right after the first value, so a second one, as in {} {}, is caught only
    // here.
    if (r.at != doc.size()) ok = r.fail("text after the document");
  }
  if (!ok) {
    if (error) *error = r.error;
    return std::nullopt;
  }
  return root;
}

}  // namespace qelt::test
