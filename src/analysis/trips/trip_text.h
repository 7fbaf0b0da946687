// The texts of trip counts: rationals, linear forms, monomials, trip
// polynomials and whole trip records, such as n/16, (3·n + 2·m)/6, ≤ n − 1
// or "unknown: its exits test loaded data".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "binary/decode/trip_records.h"

namespace qelt {

// An integer in decimal ("-" for negatives), else the quotient with three
// significant digits.
std::string rational_text(int64_t num, int64_t den);

// The inputs of a monomial (sorted ids, repeated for powers) joined by "·",
// powers as "²", "³" or "^N"; by the inputs' keys or names.
std::string monomial_text(const func_trips& ft, std::span<const uint32_t> ids, bool use_key);

// A polynomial over the inputs' names: positive terms first, over a common
// denominator when one fits in 64 bits ("(3·n + 2·m)/6"); "0" when empty.
std::string poly_text(const func_trips& ft, const trip_poly& p);

// A linear form: its terms (the constant is left out), else its constant
// or constant range.
std::string form_text(const func_trips& ft, const sym_form& f);

// A loop's trip record: "unreached", "unknown: " + why, the count, or a
// range of counts; "≤ " in front when an exit may end the loop earlier;
// followed by the orders of inputs it takes (orders_text).
std::string trip_text(const func_trips& ft, const loop_trip& t);

// The orders between inputs a record takes, by the inputs' names, as
// " (taking n < m, [a]:4 > lim)"; empty when it takes none.
std::string orders_text(const func_trips& ft, const loop_trip& t);

}  // namespace qelt
