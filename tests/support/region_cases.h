// Region-spec tables: each row a spec, the regions it must give or the
// failure it must report, and one runner that resolves and compares them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "binary/object/binary.h"
#include "binary/region/region.h"

namespace qelt::test {

// The enclosing symbols' demangled names of the regions ("-" for none).
std::vector<std::string> symbol_names(const std::vector<region>& regions);

// The enclosing symbols' raw names of the regions ("-" for none).
std::vector<std::string> raw_symbol_names(const std::vector<region>& regions);

// "OK" or the status code's name and message, for table comparisons.
template <typename T>
std::string status_text(const absl::StatusOr<T>& s) {
  if (s.ok()) return "OK";
  return absl::StatusCodeToString(s.status().code()) + ": " + std::string(s.status().message());
}

// One row of a region-spec table.
struct spec_case {
  std::string spec;
  std::vector<std::string> names;  // the regions' names (spec_check::names), in order
  std::string failure;             // empty for success, else "CODE: message"
};

// How the rows of a table are compared.
struct spec_check {
  // The names compared with a row's.
  std::function<std::vector<std::string>(const std::vector<region>&)> names = symbol_names;
  // Compare the names as sets, for regions whose order follows the layout.
  bool any_order = false;
  // Further checks of every region of a row that succeeds.
  std::function<void(const spec_case&, const region&)> each;
};

// Resolves every row's spec in `bin`: a row with a failure must fail with
// exactly that status text; any other must succeed with regions of the row's
// names that pass `check.each`. Failures name the row's spec.
void expect_spec_cases(const binary& bin, std::span<const spec_case> cases,
                       const spec_check& check = {});

}  // namespace qelt::test
