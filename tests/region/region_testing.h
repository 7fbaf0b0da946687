// Helpers of the region tests: loading fixtures, describing results.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/status/statusor.h"
#include "binary/binary.h"
#include "binary/region.h"
#include "support/run.h"

namespace qelt::testing {

// A fixture binary, loaded once per test binary and kept.
inline const binary& load_fixture(const std::string& name) {
  static std::vector<std::pair<std::string, std::unique_ptr<binary>>> loaded;
  for (const auto& [n, b] : loaded)
    if (n == name) return *b;
  absl::StatusOr<std::unique_ptr<binary>> b = load_binary(fixture(name));
  if (!b.ok()) {
    ADD_FAILURE() << name << ": " << b.status();
    std::abort();
  }
  loaded.emplace_back(name, *std::move(b));
  return *loaded.back().second;
}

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
