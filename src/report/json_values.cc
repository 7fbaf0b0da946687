#include "report/json_values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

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

// A finite `v` whose value is a whole multiple of 2^-10 below 2^43, written
// as its own exact decimal into `out` (32 bytes) when that has at most 15
// digits; returns the length, or 0 for any other value. A decimal of at most
// 15 significant digits is the only one of that length, or shorter, to read
// back to its double (every such decimal survives a trip through a double),
// so the exact decimal is then the shortest one, and it is made from
// integers alone.
size_t exact_dyadic(double v, char* out) {
  constexpr double scale = 1 << exact_fraction_bits;
  const double scaled = std::fabs(v) * scale;
  if (!(scaled < 0x1p53) || scaled != std::floor(scaled)) return 0;
  const uint64_t n = static_cast<uint64_t>(scaled);
  const uint64_t whole = n >> exact_fraction_bits;
  // The fraction as ten decimal digits: f/2^10 = f*5^10/10^10.
  uint64_t fraction = (n & ((1u << exact_fraction_bits) - 1)) * 9765625;
  char* p = out;
  if (std::signbit(v)) *p++ = '-';
  const std::to_chars_result w = std::to_chars(p, p + 20, whole);
  const size_t whole_digits = whole == 0 ? 0 : static_cast<size_t>(w.ptr - p);
  if (fraction == 0) return whole_digits <= 15 ? static_cast<size_t>(w.ptr - out) : 0;
  int digits = exact_fraction_bits;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  if (whole_digits + static_cast<size_t>(digits) > 15) return 0;
  p = w.ptr;
  *p++ = '.';
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return static_cast<size_t>(p + digits - out);
}

// The shortest decimal that reads back to the finite `v` in its own type,
// laid out as printf's "%g" lays out numbers: plain digits (whole numbers
// without a point) when the decimal exponent lies in [-4, 17), an exponent
// otherwise. The digits are to_chars's shortest; the layout is made here,
// since to_chars's own fixed layout prints a large float's exact binary
// value (10000000272564224 for 1e16f) instead of its shortest digits.
template <typename T>
size_t shortest(T v, char* out) {
  if (v == 0) {
    const std::string_view zero = std::signbit(v) ? "-0" : "0";
    std::memcpy(out, zero.data(), zero.size());
    return zero.size();
  }
  char sci[48];
  const std::to_chars_result r =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<size_t>(r.ptr - sci));
  const size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  if (exponent < -4 || exponent >= 17) {
    std::memcpy(out, text.data(), text.size());
    return text.size();
  }
  char digits[24];
  size_t n = 0;
  for (size_t k = 0; k < e; ++k)
    if (text[k] >= '0' && text[k] <= '9') digits[n++] = text[k];
  char* p = out;
  if (text[0] == '-') *p++ = '-';
  if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int k = -1; k > exponent; --k) *p++ = '0';
    std::memcpy(p, digits, n);
    return static_cast<size_t>(p + n - out);
  }
  const size_t whole = static_cast<size_t>(exponent) + 1;
  for (size_t k = 0; k < whole; ++k) *p++ = k < n ? digits[k] : '0';
  if (n > whole) {
    *p++ = '.';
    std::memcpy(p, digits + whole, n - whole);
    p += n - whole;
  }
  return static_cast<size_t>(p - out);
}

template <typename T>
void write_number(llvm::json::OStream& json, T v) {
  if (!std::isfinite(v)) {
    json.value(nullptr);
    return;
  }
  char digits[64];
  size_t length = 0;
  if constexpr (std::is_same_v<T, double>) {
    length = exact_dyadic(v, digits);
    // Most figures are sums and products of the measured 32-bit floats and
    // hold a float's value exactly: such a figure has the float's digits
    // (4.24, not the 4.239999771118164 of the widened float), which read back
    // to it as a float. A decimal of at most 15 digits reads back exactly in
    // both types and comes first; whole numbers keep every digit.
    if (length == 0 && v != std::floor(v) && static_cast<double>(static_cast<float>(v)) == v)
      length = shortest(static_cast<float>(v), digits);
  }
  if (length == 0) length = shortest(v, digits);
  json.rawValue(llvm::StringRef(digits, length));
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

void json_number(llvm::json::OStream& json, double v) { write_number(json, v); }

void json_number(llvm::json::OStream& json, float v) { write_number(json, v); }

void json_number(llvm::json::OStream& json, llvm::StringRef key, double v) {
  json.attributeBegin(key);
  write_number(json, v);
  json.attributeEnd();
}

void json_number(llvm::json::OStream& json, llvm::StringRef key, float v) {
  json.attributeBegin(key);
  write_number(json, v);
  json.attributeEnd();
}

void json_ratio(llvm::json::OStream& json, int64_t num, int64_t den) {
  json_number(json, static_cast<double>(num) / static_cast<double>(den));
}

void json_ratio(llvm::json::OStream& json, llvm::StringRef key, int64_t num, int64_t den) {
  json_number(json, key, static_cast<double>(num) / static_cast<double>(den));
}

}  // namespace qelt
