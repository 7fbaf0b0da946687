#include "report/json_values.h"

#include <charconv>
#include <cmath>

namespace qelt {

namespace {

// Whether LLVM's writer would copy every byte of `text` between the quotes
// unchanged: printable ASCII other than the quote and the backslash.
bool needs_no_escape(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) plain &= c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  return plain;
}

// Fraction bits of the numbers written exactly from integers: the figures
// are mostly whole, half and quarter cycles.
constexpr int exact_fraction_bits = 10;

// printf's "%.17g" of a finite `v` into `out` (32 bytes); returns the length.
// A value that is a whole multiple of 2^-10 below 2^43 is its own exact
// decimal of at most 10 fraction digits, which "%.17g" prints in full when it
// has at most 17 significant digits, and never with an exponent (it is 0 or
// at least 2^-10 > 10^-4, and below 10^17); such values are written from
// integers. Any other goes through to_chars, which with a precision is
// defined as printf.
size_t print_17g(double v, char* out) {
  constexpr double scale = 1 << exact_fraction_bits;
  const double scaled = std::fabs(v) * scale;
  if (scaled < 0x1p53 && scaled == std::floor(scaled)) {
    const uint64_t n = static_cast<uint64_t>(scaled);
    const uint64_t whole = n >> exact_fraction_bits;
    // The fraction as ten decimal digits: f/2^10 = f*5^10/10^10.
    uint64_t fraction = (n & ((1u << exact_fraction_bits) - 1)) * 9765625;
    char* p = out;
    if (std::signbit(v)) *p++ = '-';
    const std::to_chars_result w = std::to_chars(p, p + 20, whole);
    const size_t whole_digits = whole == 0 ? 0 : static_cast<size_t>(w.ptr - p);
    p = w.ptr;
    if (fraction == 0) return static_cast<size_t>(p - out);
    int digits = exact_fraction_bits;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    if (whole_digits + static_cast<size_t>(digits) <= 17) {
      *p++ = '.';
      for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
      }
      return static_cast<size_t>(p + digits - out);
    }
  }
  const std::to_chars_result r =
      std::to_chars(out, out + 32, v, std::chars_format::general, 17);
  return static_cast<size_t>(r.ptr - out);
}

}  // namespace

std::string json_key(std::string_view text) {
  llvm::StringRef s(text.data(), text.size());
  if (llvm::json::isUTF8(s)) return std::string(text);
  return llvm::json::fixUTF8(s);
}

void json_string(llvm::json::OStream& json, std::string_view text) {
  // Most texts are plain ASCII; those are written whole, in the bytes LLVM's
  // writer gives them, without its per-character escaping or a copy.
  if (needs_no_escape(text)) {
    llvm::raw_ostream& os = json.rawValueBegin();
    os << '"';
    os.write(text.data(), text.size());
    os << '"';
    json.rawValueEnd();
    return;
  }
  json.value(json_key(text));
}

void json_string(llvm::json::OStream& json, llvm::StringRef key, std::string_view text) {
  json.attributeBegin(key);
  json_string(json, text);
  json.attributeEnd();
}

void json_number(llvm::json::OStream& json, double v) {
  if (!std::isfinite(v)) {
    json.value(nullptr);
    return;
  }
  // The digits of printf's "%.17g", which LLVM's writer uses for doubles,
  // without printf's cost.
  char digits[32];
  json.rawValue(llvm::StringRef(digits, print_17g(v, digits)));
}

void json_number(llvm::json::OStream& json, llvm::StringRef key, double v) {
  json.attributeBegin(key);
  json_number(json, v);
  json.attributeEnd();
}

void json_ratio(llvm::json::OStream& json, int64_t num, int64_t den) {
  json_number(json, static_cast<double>(num) / static_cast<double>(den));
}

void json_ratio(llvm::json::OStream& json, llvm::StringRef key, int64_t num, int64_t den) {
  json_number(json, key, static_cast<double>(num) / static_cast<double>(den));
}

}  // namespace qelt
