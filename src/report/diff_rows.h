// The rows of a diff section: a counter or bound of build A next to build B
// with the change, and the growth rows of a region or unit pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/growth_record.h"

namespace llvm {
class raw_ostream;
}

namespace qelt {

// How a row shows its values.
enum class metric_mode : uint8_t {
  count = 0,   // whole numbers
  cycles = 1,  // two decimals
  sig3 = 2,    // three significant digits
};

// One row: the label in 22 columns, A's and B's values, then "=" when they
// are equal (to within 1e-9 of the larger), else the change B - A in bold,
// green for a decrease and red for an increase.
void print_metric_row(llvm::raw_ostream& out, double a, double b, std::string_view label,
                      metric_mode mode);

// The cost per unit of one input beside a cycles-per-iteration row: each
// side's cycles times its iterations per unit of the input.
struct per_input_cost {
  double scale_a = 0;  // iterations of A's loop per unit of the input
  double scale_b = 0;
  std::string name;    // the input's name, for "cycles/<name>"
};

// A row of cycles per iteration of two loops that do different work per
// iteration: as print_metric_row, but the change is coloured by the cost
// per unit of the input, which follows as "<A> → <B> cycles/<name>",
// coloured the same way.
void print_scaled_row(llvm::raw_ostream& out, double a, double b, std::string_view label,
                      const per_input_cost& per);

// The growth rows of two builds: min and max cycles per the rate's inputs
// when both builds grow with the same inputs, else one grey line with both
// growths in words; nothing when neither grows.
void print_cycle_rows(llvm::raw_ostream& out, std::string_view prefix, const growth& a,
                      const growth& b);

}  // namespace qelt
