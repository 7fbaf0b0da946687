// Short ways to write forms in the trip tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <utility>

#include "analysis/trips/sym_form.h"

namespace qelt::test {

inline rational rat(int64_t n, int64_t d = 1) { return make_rational(n, d); }

// c1*x1 + c2*x2 + ... + [lo, hi] (hi = lo when not given).
inline sym_form lin(std::initializer_list<std::pair<uint32_t, int64_t>> terms, int64_t lo = 0,
                    std::optional<int64_t> hi = std::nullopt) {
  opt_form f = interval_form(rat(lo), rat(hi.value_or(lo)));
  for (auto [in, c] : terms) {
    sym_form t;
    t.terms.push_back({in, rat(c)});
    f = add_forms(f, t);
  }
  return *f;
}

inline sym_form cst(int64_t lo, std::optional<int64_t> hi = std::nullopt) {
  return lin({}, lo, hi);
}

}  // namespace qelt::test
