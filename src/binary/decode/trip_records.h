// Trip results of one function: per-loop trip counts as linear forms and
// per-call polynomials over the function's trip inputs. Plain records only;
// the trip analysis fills them, reports and the build diff read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llvm/ADT/SmallVector.h"

namespace qelt {

// An exact fraction num/den, normalised by the gcd; zero is 0/1. The pair
// 0/0 marks an overflow and never survives in a finished form.
struct rational {
  int64_t num = 0;
  int64_t den = 1;

  friend bool operator==(const rational&, const rational&) = default;
};

// One term of a linear form: coef * input.
struct sym_term {
  uint32_t input = 0;  // index into func_trips::inputs
  rational coef;       // never zero

  friend bool operator==(const sym_term&, const sym_term&) = default;
};

// sum(coef * input) + c with lo <= c <= hi; terms sorted by input, each input
// at most once. An unknown value is an absent std::optional<sym_form>.
struct sym_form {
  llvm::SmallVector<sym_term, 2> terms;
  rational lo;
  rational hi;

  friend bool operator==(const sym_form& a, const sym_form& b) {
    return a.terms == b.terms && a.lo == b.lo && a.hi == b.hi;
  }
};

// One term of a trip polynomial: coef times the product of the inputs in
// `monomial` (ids ascending, repeated once per power; empty for a constant).
struct trip_term {
  llvm::SmallVector<uint32_t, 2> monomial;
  rational coef;

  friend bool operator==(const trip_term& a, const trip_term& b) {
    return a.monomial == b.monomial && a.coef == b.coef;
  }
};

// The sum of its terms; the empty vector is the polynomial 0.
using trip_poly = std::vector<trip_term>;

enum class trip_kind : uint8_t { unreached = 0, scaling = 1, bounded = 2, unknown = 3 };

// JSON value of a trip kind: "unreached", "scaling", "bounded", "unknown".
inline const char* trip_kind_name(trip_kind k) {
  switch (k) {
    case trip_kind::unreached: return "unreached";
    case trip_kind::scaling: return "scaling";
    case trip_kind::bounded: return "bounded";
    case trip_kind::unknown: return "unknown";
  }
  return "unknown";
}

// Texts of the reasons the solver gives for an unknown trip, by reason code.
inline constexpr const char* unknown_reason[] = {
    "its exits test loaded data",
    "its exits test values that change by non-constant steps",
    "its counter moves away from the exit's bound",
    "a counter's starting value is unknown",
    "its exits compare unsigned values that may wrap around",
    "its count depends on an order of inputs whose types are unknown",
};
// Why a loop without any other reason has no count: it has no exit, or its
// exits test values the loop does not change, or a value that the named
// operation or a call made unknown (loads keep "its exits test loaded data").
inline constexpr const char* no_exit_reason = "it has no exit";
inline constexpr const char* invariant_exit_reason = "its exits test values the loop does not change";
inline constexpr const char* call_result_reason = "its exits test values a call returns";
inline constexpr const char* operation_reason_prefix = "its exits test the result of ";
// A counter the loop changes, tested through a byte or word of its register,
// which the walk follows only as a range of values.
inline constexpr const char* partial_register_reason = "its exits test part of a register the loop changes";
inline constexpr const char* varies_in_enclosing_loop =
    "varies across iterations of an enclosing loop";
inline constexpr const char* approximate_cfg_note =
    "indirect jumps make the control flow approximate";

// One reported trip input.
struct input_leaf {
  std::string key;   // "rsp", "rdi", "rsp.align", "[addr]" or "[addr]:4"
  std::string name;  // the parameter held in that register, else key
};

// A further input on the smaller side of an order: `factor` times `input`.
// `with_larger` writes it on the larger side instead, subtracted (a pointer
// taken off a pointer: s − out > 2·n).
struct order_term {
  uint32_t input = 0;
  rational factor{1, 1};
  bool with_larger = false;

  friend bool operator==(const order_term&, const order_term&) = default;
};

// An order between inputs that the large-input view took in a decision the
// record rests on: input `smaller`, times `factor`, plus the `more` terms,
// below input `larger` (ids as in the record's forms; 2·n < m where the
// compiled comparison set a multiple of n against m; out + 2·n < s where it
// set a pointer against another pointer and a count, which no pair of
// orders says). `larger_first` keeps how the compared values were written
// ("[a] > lim" rather than "lim < [a]"), for the text.
struct input_order {
  uint32_t smaller = 0;
  uint32_t larger = 0;
  bool larger_first = false;
  rational factor{1, 1};
  std::vector<order_term> more{};

  friend bool operator==(const input_order&, const input_order&) = default;
};

// The order in which a record lists its orders: by smaller, larger, then
// the further inputs.
inline bool order_before(const input_order& a, const input_order& b) {
  if (a.smaller != b.smaller) return a.smaller < b.smaller;
  if (a.larger != b.larger) return a.larger < b.larger;
  for (size_t k = 0; k < a.more.size() && k < b.more.size(); ++k)
    if (a.more[k].input != b.more[k].input) return a.more[k].input < b.more[k].input;
  return a.more.size() < b.more.size();
}

// The trip record of one natural loop. The default record is the one every
// loop gets before the walk: unreached, [0, 0], no per-call polynomials.
struct loop_trip {
  trip_kind kind = trip_kind::unreached;
  sym_form least;
  sym_form most;
  bool early_exit = false;
  std::string why;
  std::optional<trip_poly> per_call_least;
  std::optional<trip_poly> per_call_most;
  // The orders between inputs that its answer takes: a count chosen as the
  // least of two, a guard or exit decided, a branch that leads to the loop
  // or away from it. Empty when no such decision was needed.
  std::vector<input_order> assumes;
  // Set where --assume fixed registers of the function and the answer rests
  // on those values alone: no decision on the way to the loop, in it or in
  // the loops around it took any input as large, and its counts, per entry
  // and per call, are plain numbers. An unreached loop is then not entered
  // at all with those values, and a count is no large-input answer.
  bool fixed_inputs = false;
};

// The trip results of one function, parallel to its loops and blocks.
struct func_trips {
  std::string note;                    // why the walk did not run; empty when it ran
  std::vector<input_leaf> inputs;      // index = input id of every term
  std::vector<loop_trip> loops;        // one per func::loops entry
  // One per func::blocks entry: whether the walk reached it; empty for a
  // function without loops or irreducible cycles, which is not walked
  // (every block counts as reached).
  std::vector<uint8_t> block_reached;
};

// The trip record of loop `loop`; an unknown record without a reason for a
// loop the walk left without one (it did not run, or the index lies beyond
// its records).
inline const loop_trip& trip_of(const func_trips& ft, uint32_t loop) {
  static const loop_trip unknown = [] {
    loop_trip t;
    t.kind = trip_kind::unknown;
    return t;
  }();
  return loop < ft.loops.size() ? ft.loops[loop] : unknown;
}

}  // namespace qelt
