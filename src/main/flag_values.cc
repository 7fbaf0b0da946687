#include "main/flag_values.h"

#include <algorithm>
#include <span>

#include "absl/flags/flag.h"
#include "binary/machine/target.h"
#include "binary/region/symbol_match.h"
#include "main/flags.h"
#include "binary/machine/live_choice.h"
#include "report/report_options.h"
#include "report/text.h"

namespace qelt {

namespace {

std::string unknown_value(std::string_view flag, std::string_view value,
                          std::string_view choices) {
  return std::string(flag) + ": unknown value '" + visible(value) + "' (" + std::string(choices) +
         ")";
}

std::optional<std::string> not_one_of(std::string_view flag, std::string_view value,
                                      std::span<const std::string_view> choices) {
  if (std::find(choices.begin(), choices.end(), value) != choices.end()) return std::nullopt;
  std::string list;
  for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
  return unknown_value(flag, value, list);
}

}  // namespace

std::optional<std::string> flag_value_problem(std::string_view sort, std::string_view color,
                                              std::string_view live) {
  if (auto p = not_one_of("--sort", sort, sort_orders)) return p;
  if (auto p = not_one_of("--color", color, colour_choices)) return p;
  if (live.empty() || live_class_word(live)) return std::nullopt;
  // Every input is x86-64, so one target knows every register a run can name.
  auto t = make_target(llvm::Triple("x86_64-unknown-linux-gnu"), abi::sysv);
  if (!t.ok()) return std::nullopt;  // the run reports the target itself
  if (const live_choice choice = choose_live(**t, live); !choice.unknown.empty()) {
    const std::string& name = choice.unknown.front();
    // A class word in a list is no register: the classes stand alone.
    if (live_class_word(name))
      return unknown_value("--live", live,
                           "a class stands alone: all, gpr, vec or mask; or register names "
                           "such as rax,xmm1");
    return unknown_value("--live", name,
                         "all, gpr, vec, mask, or register names such as rax,xmm1");
  }
  return std::nullopt;
}

namespace {

// A --region spec whose regular expression ("re:", also after "callers:")
// is too large to compile: "re:PATTERN: too complex".
std::optional<std::string> region_spec_problem(const std::vector<std::string>& specs) {
  for (std::string_view spec : specs) {
    // "callers:" names its targets as a NAME spec does; "inline:" takes
    // globs only.
    if (spec.starts_with("callers:")) spec.remove_prefix(8);
    if (spec.starts_with("re:") && regex_too_complex(spec.substr(3)))
      return visible(spec) + ": too complex";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> flag_value_problem() {
  if (auto p = flag_value_problem(absl::GetFlag(FLAGS_sort), absl::GetFlag(FLAGS_color),
                                  absl::GetFlag(FLAGS_live)))
    return p;
  return region_spec_problem(absl::GetFlag(FLAGS_region).items);
}

}  // namespace qelt
