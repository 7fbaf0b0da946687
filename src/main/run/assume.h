// --assume items: an input's value at entry, used by the trip analysis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "analysis/trips/assumption.h"

namespace qelt {

// Parses NAME=VALUE items in order. VALUE is decimal, or hexadecimal after
// "0x"/"0X"; surrounding blanks and a sign are accepted. An empty name or no
// '=' gives InvalidArgument "expected NAME=VALUE" quoting the whole item; a
// value that is no integer, or one outside the signed 64-bit range, an
// InvalidArgument that says which, quoting the item. Quoted items are
// escaped (report/text.h: visible).
absl::StatusOr<std::vector<assumption>> parse_assumptions(const std::vector<std::string>& items);

}  // namespace qelt
