#include "main/run/assume.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "report/text.h"

namespace qelt {

namespace {

bool digit_of(char c, int base) {
  return base == 16 ? absl::ascii_isxdigit(static_cast<unsigned char>(c))
                    : absl::ascii_isdigit(static_cast<unsigned char>(c));
}

// Whether the parser would read `value` as a number in `base` were it small
// enough: digits, with blanks around them and, in base 10, a sign.
bool integer_shaped(absl::string_view value, int base) {
  value = absl::StripAsciiWhitespace(value);
  if (base == 10 && !value.empty() && (value[0] == '-' || value[0] == '+')) value.remove_prefix(1);
  return !value.empty() &&
         std::all_of(value.begin(), value.end(), [&](char c) { return digit_of(c, base); });
}

}  // namespace

absl::StatusOr<std::vector<assumption>> parse_assumptions(const std::vector<std::string>& items) {
  std::vector<assumption> out;
  out.reserve(items.size());
  for (const std::string& item : items) {
    absl::string_view text = item;
    size_t eq = text.find('=');
    absl::string_view name = text.substr(0, eq);
    if (name.empty() || eq == absl::string_view::npos)
      return absl::InvalidArgumentError(
          absl::StrCat("--assume: expected NAME=VALUE, got '", visible(item), "'"));
    absl::string_view value = text.substr(eq + 1);
    int base = 10;
    bool digits_ok = true;
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
      value.remove_prefix(2);
      base = 16;
      // The parser would take a second prefix, a sign or blanks of its own
      // ("0x0x10", "0x-10"); after "0x" only hexadecimal digits belong.
      digits_ok = std::all_of(value.begin(), value.end(), [](char c) { return digit_of(c, 16); });
    }
    int64_t number = 0;
    if (!digits_ok || !absl::numbers_internal::safe_strto64_base(value, &number, base)) {
      if (digits_ok && integer_shaped(value, base))
        return absl::InvalidArgumentError(absl::StrCat("--assume: the value of '", visible(item),
                                                       "' is out of range (a signed 64-bit integer)"));
      return absl::InvalidArgumentError(
          absl::StrCat("--assume: the value of '", visible(item),
                       "' is not an integer (decimal, or hexadecimal after 0x)"));
    }
    out.push_back({std::string(name), number});
  }
  return out;
}

}  // namespace qelt
