/*
 * Turns the text into a choice by trying the empty text, "all", the class words and last a
 * comma-separated list. Those words count only as the whole text: in "gpr,vec" both pieces are
 * looked up as register names.
 */
#include "binary/machine/live_choice.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "binary/machine/target.h"
#include "core/absl_view.h"

namespace qelt {

namespace {

// The --live words that name a register class.
constexpr std::pair<std::string_view, reg_class> live_classes[] = {
    {"gpr", reg_class::gpr}, {"vec", reg_class::vec}, {"mask", reg_class::mask}};

}  // namespace

bool live_class_word(std::string_view text) {
  if (text == "all") return true;
  for (auto [name, cls] : live_classes)
    if (text == name) return true;
  return false;
}

live_choice choose_live(const target& t, std::string_view text) {
  live_choice out;
  if (text.empty()) return out;
  if (text == "all") {
    out.what = live_choice::kind::all;
    return out;
  }
  for (auto [name, cls] : live_classes) {
    if (text == name) {
      out.what = live_choice::kind::of_class;
      out.cls = cls;
      return out;
    }
  }
  // The kind stays listed even when no piece yields a name: "," leaves both listed and unknown
  // empty.
  out.what = live_choice::kind::listed;
  for (absl::string_view piece : absl::StrSplit(to_absl(text), ',')) {
    const absl::string_view name = absl::StripAsciiWhitespace(piece);
    if (name.empty()) continue;
    const opt_reg_unit u = register_unit_named(t, from_absl(name));
    // A negative unit must not reach the unsigned cast below. Unknown names keep their typed case,
    // and repeats are recorded again.
    if (u < 0)
      out.unknown.emplace_back(from_absl(name));
    else
      out.listed.set(static_cast<unsigned>(u));
  }
  return out;
}

}  // namespace qelt
