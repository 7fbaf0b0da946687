// Helpers of the region tests: loading fixtures, describing results.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/status/statusor.h"
#include "binary/binary.h"
#include "binary/region.h"
#include "support/loaded.h"
#include "support/run.h"

namespace qelt::testing {

// The enclosing symbols' demangled names of the regions ("-" for none).
inline std::vector<std::string> symbol_names(const std::vector<region>& regions) {
  std::vector<std::string> out;
  for (const region& r : regions) out.push_back(r.symbol ? r.symbol->demangled : "-");
  return out;
}

// "OK" or the status code's name and message, for table comparisons.
template <typename T>
std::string status_text(const absl::StatusOr<T>& s) {
  if (s.ok()) return "OK";
  return absl::StatusCodeToString(s.status().code()) + ": " + std::string(s.status().message());
}

}  // namespace qelt::testing
