// --assume items: an input's value at entry, used by the trip analysis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace qelt {

struct assumption {
  std::string name;  // as written before the first '='
  int64_t value = 0;
};

// Parses NAME=VALUE items in order. VALUE is decimal, or hexadecimal after
// "0x"/"0X"; surrounding blanks and a sign are accepted. An empty name or a
// bad number gives InvalidArgument quoting the whole item.
absl::StatusOr<std::vector<assumption>> parse_assumptions(const std::vector<std::string>& items);

}  // namespace qelt
