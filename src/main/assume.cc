#include "main/assume.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"

namespace qelt {

absl::StatusOr<std::vector<assumption>> parse_assumptions(const std::vector<std::string>& items) {
  std::vector<assumption> out;
  out.reserve(items.size());
  for (const std::string& item : items) {
    absl::string_view text = item;
    size_t eq = text.find('=');
    absl::string_view name = text.substr(0, eq);
    absl::string_view value = eq == absl::string_view::npos ? absl::string_view() : text.substr(eq + 1);
    int base = 10;
    bool digits_ok = true;
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
      value.remove_prefix(2);
      base = 16;
      // The parser would take a second prefix, a sign or blanks of its own
      // ("0x0x10", "0x-10"); after "0x" only hexadecimal digits belong.
      digits_ok = std::all_of(value.begin(), value.end(),
                              [](char c) { return absl::ascii_isxdigit(static_cast<unsigned char>(c)); });
    }
    int64_t number = 0;
    if (name.empty() || !digits_ok ||
        !absl::numbers_internal::safe_strto64_base(value, &number, base))
      return absl::InvalidArgumentError(
          absl::StrCat("--assume: expected NAME=VALUE, got '", item, "'"));
    out.push_back({std::string(name), number});
  }
  return out;
}

}  // namespace qelt
