// What --live selects for the listings' lanes, decided once for a run from
// the text as typed: nothing, every touched allocatable register ("all"),
// those of one class ("gpr", "vec", "mask"), or the registers a
// comma-separated list names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binary/machine/reg_model.h"

namespace qelt {

struct target;

struct live_choice {
  enum class kind : uint8_t { none, all, of_class, listed };
  kind what = kind::none;
  reg_class cls = reg_class::none;  // of_class
  reg_set listed;                   // listed: the units of the names
  // listed: the names that no register of the target has, in list order.
  std::vector<std::string> unknown;
};

// The --live values that select a class of registers: "all", "gpr", "vec",
// "mask" (exactly so spelt); any other value is a list of register names.
bool live_class_word(std::string_view text);

// The choice `text` makes on `t`: register names are LLVM's, in any case;
// blanks around a name and empty pieces are ignored, as in the other list
// flags.
live_choice choose_live(const target& t, std::string_view text);

}  // namespace qelt
