#include "main/find_scan.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "core/glob.h"
#include "core/release.h"
#include "main/find.h"
#include "main/func_plan.h"
#include "main/planned_pool.h"

namespace qelt {

namespace {

// What every function's search reads: the compiled globs, and the one empty
// function that the regions of a function without matches share.
struct find_scope {
  std::vector<glob> globs;
  std::shared_ptr<const func> no_match;
};

// Decodes function i, lists each of its regions' matching instructions, and
// keeps of the function only those, renumbered in address order. Returns the
// records of the regions in `mine`, in that order.
std::vector<region_analysis> find_in_func(const binary& bin, std::span<const region> regions,
                                          const func_plan& plan, size_t i,
                                          std::span<const uint32_t> mine, bool att,
                                          const find_scope& scope) {
  // Marker regions follow the control flow, which needs every instruction
  // with its facts; otherwise only matching instructions are decoded whole,
  // and the test below still decides which of them each region lists.
  const bool follows_flow = std::any_of(mine.begin(), mine.end(), [&](uint32_t k) {
    return !regions[k].entries.empty();
  });
  auto matches = [&](std::string_view mnemonic) { return any_match(scope.globs, mnemonic); };
  std::shared_ptr<func> f = follows_flow ? decode_planned(bin, plan, i, att)
                                         : decode_planned(bin, plan, i, att, matches);

  std::vector<region_analysis> analyses =
      planned_records(f, regions, mine, /*with_units=*/false);
  // Every record stays until the search ends, one per region of the binary;
  // the search reads of it only its function and instructions, so the label
  // and the ranges go now.
  for (region_analysis& ra : analyses) {
    release(ra.name);
    release(ra.ranges);
  }
  std::vector<uint8_t> matched(f->insns.size(), 0);
  bool any = false;
  for (region_analysis& ra : analyses)
    std::erase_if(ra.insns, [&](uint32_t index) {
      if (matched[index]) return false;
      if (!any_match(scope.globs, f->insns[index].mnemonic())) return true;
      matched[index] = 1;
      any = true;
      return false;
    });
  // The lists held every instruction of their ranges; what stays of them is
  // the matches, and their room must go with the rest.
  for (region_analysis& ra : analyses) ra.insns.shrink_to_fit();

  if (!any) {
    for (region_analysis& ra : analyses) ra.func = scope.no_match;
    return analyses;
  }
  // The kept instructions move into a shorter list; anything they refer to
  // in the function record stays with it.
  std::vector<uint32_t> renumbered(f->insns.size(), 0);
  std::vector<insn> kept;
  for (size_t index = 0; index < f->insns.size(); ++index)
    if (matched[index]) {
      renumbered[index] = static_cast<uint32_t>(kept.size());
      kept.push_back(std::move(f->insns[index]));
    }
  f->insns = std::move(kept);
  // A match is shown under the demangled name alone.
  release(f->name);
  for (region_analysis& ra : analyses)
    for (uint32_t& index : ra.insns) index = renumbered[index];
  return analyses;
}

}  // namespace

std::vector<region_analysis> decode_for_find(const binary& bin, std::span<const region> regions,
                                             bool att, std::span<const std::string> patterns,
                                             unsigned width) {
  func_plan plan = plan_funcs(bin, regions);
  find_scope scope;
  // find_mnemonics reports the patterns that do not compile, after the
  // decoding's own warnings.
  scope.globs = find_globs(patterns, /*report=*/false);
  auto empty = std::make_shared<func>();
  empty->binary = &bin;
  scope.no_match = std::move(empty);
  return run_planned(plan, width, [&](size_t i, std::span<const uint32_t> mine) {
    return find_in_func(bin, regions, plan, i, mine, att, scope);
  });
}

}  // namespace qelt
