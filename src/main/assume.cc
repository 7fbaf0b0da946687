#include "main/assume.h"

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
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
      value.remove_prefix(2);
      base = 16;
    }
    int64_t number = 0;
    if (name.empty() || !absl::numbers_internal::safe_strto64_base(value, &number, base))
      return absl::InvalidArgumentError(
          absl::StrCat("--assume: expected NAME=VALUE, got '", item, "'"));
    out.push_back({std::string(name), number});
  }
  return out;
}

}  // namespace qelt
