// --assume items: an input's value at entry, used by the trip analysis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "analysis/trips/assumption.h"

namespace qelt {

// Parses NAME=VALUE items in order. VALUE is decimal, or hexadecimal after
// "0x"/"0X"; surrounding blanks and a sign are accepted. An empty name or a
// bad number gives InvalidArgument quoting the whole item.
absl::StatusOr<std::vector<assumption>> parse_assumptions(const std::vector<std::string>& items);

}  // namespace qelt
