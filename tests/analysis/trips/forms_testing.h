// Short ways to write forms in the trip tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <utility>

#include "analysis/trips/sym_form.h"
#include "analysis/trips/walk_state.h"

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

// Flags of a compare of a with b, of a logic result r and of an arithmetic
// result r, at width w bytes.
inline flags_record flags_of(flags_kind kind, opt_form lhs, opt_form rhs, uint8_t w = 8) {
  flags_record f;
  f.kind = kind;
  f.lhs = std::move(lhs);
  f.rhs = std::move(rhs);
  f.width = w;
  return f;
}
inline flags_record cmp(opt_form a, opt_form b, uint8_t w = 8) {
  return flags_of(flags_kind::compare, std::move(a), std::move(b), w);
}
inline flags_record logic(opt_form r, uint8_t w = 8) {
  return flags_of(flags_kind::logic, std::move(r), std::nullopt, w);
}
inline flags_record arith(opt_form r, uint8_t w = 8) {
  return flags_of(flags_kind::arith, std::move(r), std::nullopt, w);
}

}  // namespace qelt::test
