#include "support/region_cases.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/loaded.h"

namespace qelt::test {

std::vector<std::string> symbol_names(const std::vector<region>& regions) {
  std::vector<std::string> out;
  for (const region& r : regions) out.emplace_back(r.symbol ? r.symbol->demangled : "-");
  return out;
}

std::vector<std::string> raw_symbol_names(const std::vector<region>& regions) {
  std::vector<std::string> out;
  for (const region& r : regions) out.emplace_back(r.symbol ? r.symbol->name : "-");
  return out;
}

void expect_spec_cases(const binary& bin, std::span<const spec_case> cases,
                       const spec_check& check) {
  for (const spec_case& c : cases) {
    SCOPED_TRACE("spec " + c.spec);
    absl::StatusOr<std::vector<region>> regions = resolve(test::caches_of(bin).loaded, c.spec);
    if (!c.failure.empty()) {
      EXPECT_EQ(status_text(regions), c.failure);
      continue;
    }
    if (!regions.ok()) {
      ADD_FAILURE() << regions.status();
      continue;
    }
    std::vector<std::string> got = check.names(*regions);
    std::vector<std::string> want = c.names;
    if (check.any_order) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
    if (check.each)
      for (const region& r : *regions) check.each(c, r);
  }
}

}  // namespace qelt::test
