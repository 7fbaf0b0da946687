/*
 * Turns trip records, polynomials and linear forms into short text for a reader. A record's text
 * is its count followed by the input orders it assumes; a count with input terms passes through
 * the polynomial writer, a plain interval is written from its ends. Fractions are put over one
 * common denominator in 128-bit integers, and where that would reach 2^63 each coefficient is
 * written as its own quotient.
 */
#include "analysis/trips/trip_text.h"

#include <algorithm>
#include <numeric>

#include "analysis/trips/rational.h"
#include "core/fmt.h"
#include "core/stable_order.h"

namespace qelt {

namespace {

using wide = __int128;

constexpr wide two_63 = wide{1} << 63;

wide wide_abs(wide v) { return v < 0 ? -v : v; }

// Euclid's algorithm on magnitudes. The result is zero only when both arguments are, so a positive
// running multiple can be divided by it.
wide wide_gcd(wide a, wide b) {
  a = wide_abs(a);
  b = wide_abs(b);
  while (b != 0) {
    wide t = a % b;
    a = b;
    b = t;
  }
  return a;
}

std::string wide_decimal(wide v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Negating v + 1 instead of v keeps the smallest 128-bit value from overflowing; the 1 is added
  // back unsigned. For -5 this is 4 + 1 = 5.
  unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1
                                 : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u != 0) {
    digits += static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  // Digits are gathered lowest first, so the sign goes last: -120 is "021-" before the reversal.
  if (negative) digits += '-';
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string_view input_text(const func_trips& ft, uint32_t id, bool use_key) {
  if (id >= ft.inputs.size()) return "?";
  return use_key ? ft.inputs[id].key : ft.inputs[id].name;
}

struct text_term {
  std::string monomial;
  int64_t num;
  int64_t den;
};

}  // namespace

std::string rational_text(int64_t num, int64_t den) {
  if (den == 1) return qelt::format("{}", num);
  return qelt::format("{:.3g}", static_cast<double>(num) / static_cast<double>(den));
}

// Writes each run of equal ids as one power, so equal ids must be adjacent: the ids of n, n, m
// give "n²·m", while n, m, n would give "n·m·n".
std::string monomial_text(const func_trips& ft, std::span<const uint32_t> ids, bool use_key) {
  std::string out;
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j < ids.size() && ids[j] == ids[i]) ++j;
    const size_t power = j - i;
    if (!out.empty()) out += "·";
    out += input_text(ft, ids[i], use_key);
    if (power == 2)
      out += "²";
    else if (power == 3)
      out += "³";
    else if (power >= 4)
      out += qelt::format("^{}", power);
    i = j;
  }
  return out;
}

std::string poly_text(const func_trips& ft, const trip_poly& p) {
  if (p.empty()) return "0";
  std::vector<text_term> terms;
  terms.reserve(p.size());
  for (const trip_term& t : p) {
    // A magic multiply's image reads as the division it stands for: for any
    // count a 32-bit input gives, both round to the same whole number.
    const rational c = magic_fraction(t.coef).value_or(t.coef);
    terms.push_back({monomial_text(ft, t.monomial, false), c.num, c.den});
  }
  stable_partition_by(terms, [](const text_term& t) { return t.num > 0; });

  // The least common multiple of the denominators, in 128 bits, pinned at
  // 2^63 once it no longer fits.
  wide lcm = 1;
  for (const text_term& t : terms) {
    if (lcm >= two_63) break;
    wide den = t.den == 0 ? 1 : t.den;
    // Dividing before multiplying keeps the step within 128 bits, as both factors are at most
    // 2^63. Denominators 4 and 6 give 4 / 2 * 6 = 12.
    lcm = lcm / wide_gcd(lcm, den) * wide_abs(den);
    if (lcm >= two_63) lcm = two_63;
  }
  bool common = lcm < two_63;
  if (common) {
    // All numerators are tried before any text is written, because a single one that reaches 2^63
    // switches the whole polynomial to separate denominators.
    for (const text_term& t : terms) {
      wide den = t.den == 0 ? 1 : wide_abs(t.den);
      wide scaled = wide_abs(wide{t.num}) * (lcm / den);  // < 2^63 · 2^63: fits
      if (scaled >= two_63) {
        common = false;
        break;
      }
    }
  }

  std::string text;
  for (size_t k = 0; k < terms.size(); ++k) {
    const text_term& t = terms[k];
    wide den = t.den == 0 ? 1 : wide_abs(t.den);
    wide c = common ? wide{t.num} * (lcm / den) : wide{t.num};
    if (k == 0)
      text += c < 0 ? "−" : "";
    else
      text += c < 0 ? " − " : " + ";
    wide a = wide_abs(c);
    // A coefficient of 1 is dropped only beside a monomial; a constant term of 1 must still be
    // written.
    if (t.monomial.empty())
      text += wide_decimal(a);
    else if (a == 1)
      text += t.monomial;
    else
      text += wide_decimal(a) + "·" + t.monomial;
    if (!common && t.den != 1) text += "/" + wide_decimal(t.den);
  }
  // For n/2 − 3/4 the common denominator is 4 and the numerators become 2 and −3, which gives
  // "(2·n − 3)/4". A single term needs no parentheses.
  if (common && lcm != 1)
    text = (terms.size() == 1 ? text : "(" + text + ")") + "/" + wide_decimal(lcm);
  return text;
}

std::string form_text(const func_trips& ft, const sym_form& f) {
  if (!f.terms.empty()) {
    trip_poly p;
    p.reserve(f.terms.size());
    for (const sym_term& t : f.terms) p.push_back(trip_term{{t.input}, t.coef});
    return poly_text(ft, p);
  }
  if (f.lo == f.hi) return rational_text(f.lo.num, f.lo.den);
  return rational_text(f.lo.num, f.lo.den) + ".." + rational_text(f.hi.num, f.hi.den);
}

namespace {

// The count part of a trip record's text.
std::string count_text(const func_trips& ft, const loop_trip& t) {
  switch (t.kind) {
    case trip_kind::unreached:
      return "unreached";
    case trip_kind::unknown:
      return "unknown: " + t.why;
    case trip_kind::bounded: {
      // An early exit makes even an exact count an upper bound.
      if (t.most.lo == t.most.hi)
        return (t.early_exit ? "≤ " : "") + form_text(ft, t.most);
      return "≤ " + rational_text(t.most.hi.num, t.most.hi.den);
    }
    case trip_kind::scaling: {
      // An early exit, or a lower bound of no input term (1), leaves only
      // the upper bound to show.
      if (t.early_exit || t.least.terms.empty()) return "≤ " + form_text(ft, t.most);
      // Comparing the terms without the intervals is enough, since a form that has terms is
      // written from them alone.
      if (t.least.terms == t.most.terms) return form_text(ft, t.most);
      return form_text(ft, t.least) + ".." + form_text(ft, t.most);
    }
  }
  return "unknown: " + t.why;
}

}  // namespace

// Empty without assumptions, else it starts with a space so that it can follow the count directly.
// With a factor of 1/2 on n and m as the larger input, the common denominator 2 turns n/2 < m into
// " (taking n < 2·m)".
std::string orders_text(const func_trips& ft, const loop_trip& t) {
  if (t.assumes.empty()) return "";
  auto name = [&](uint32_t id) -> std::string {
    return id < ft.inputs.size() ? ft.inputs[id].name : "?";
  };
  std::string text = " (taking ";
  for (size_t k = 0; k < t.assumes.size(); ++k) {
    const input_order& o = t.assumes[k];
    if (k) text += ", ";
    // p/q·n < m is written as compared, p·n < q·m: every multiple over
    // their common denominator (each its own quotient when that does not
    // fit).
    wide common = o.factor.den;
    for (const order_term& m : o.more)
      if (common < two_63) common = std::min(two_63, common / wide_gcd(common, m.factor.den) * m.factor.den);
    const bool whole = common < two_63;
    auto times = [&](const rational& f, uint32_t id) {
      const std::string c = whole ? wide_decimal(wide{f.num} * (common / f.den)) : rational_text(f.num, f.den);
      return c == "1" ? name(id) : c + "·" + name(id);
    };
    std::string smaller = times(o.factor, o.smaller);
    std::string larger = times(rational{1, 1}, o.larger);
    // An extra term x is either added to the smaller side, s + x < l, or subtracted from the
    // larger, s < l − x. Both state the same inequality, so the flag changes only how it reads.
    for (const order_term& m : o.more)
      (m.with_larger ? larger : smaller) += (m.with_larger ? " − " : " + ") + times(m.factor, m.input);
    text += o.larger_first ? larger + " > " + smaller : smaller + " < " + larger;
  }
  return text + ")";
}

std::string trip_text(const func_trips& ft, const loop_trip& t) {
  return count_text(ft, t) + orders_text(ft, t);
}

}  // namespace qelt
