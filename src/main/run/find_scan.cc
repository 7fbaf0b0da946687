#include "main/run/find_scan.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "core/glob.h"
#include "core/huge_pages.h"
#include "main/run/find.h"
#include "main/run/func_plan.h"
#include "main/run/planned_pool.h"

namespace qelt {

namespace {

// Decodes function i and keeps, of each of its regions in `mine` (in that
// order), the instructions that match.
std::vector<found_region> find_in_func(const binary& bin, std::span<const region> regions,
                                       const func_plan& plan, size_t i,
                                       std::span<const uint32_t> mine, bool att,
                                       std::span<const glob> globs) {
  // Marker regions follow the control flow, which needs every instruction
  // with its facts; otherwise only matching instructions are decoded whole,
  // and the test below still decides which of them each region lists.
  const bool follows_flow = std::any_of(mine.begin(), mine.end(), [&](uint32_t k) {
    return !regions[k].entries.empty();
  });
  auto matches = [&](std::string_view mnemonic) { return any_match(globs, mnemonic); };
  std::shared_ptr<func> f = follows_flow ? decode_planned(bin, plan, i, att)
                                         : decode_planned(bin, plan, i, att, matches);

  std::vector<region_analysis> analyses =
      planned_records(/*caches=*/nullptr, f, regions, mine, /*with_units=*/false);
  const symbol* named = plan.representatives[i]->symbol;
  std::vector<uint8_t> matched(f->insns.size(), 0);
  std::vector<found_region> out(analyses.size());
  for (size_t j = 0; j < analyses.size(); ++j) {
    found_region& fr = out[j];
    fr.binary = &bin;
    fr.named = named;
    fr.section = f->section;
    // An instruction is tested once per function, however many of its
    // regions hold it.
    size_t count = 0;
    for (uint32_t index : analyses[j].insns)
      if (matched[index] || any_match(globs, f->insns[index].mnemonic())) {
        matched[index] = 1;
        ++count;
      }
    if (count == 0) continue;
    // A function under no symbol is named by its region; that name is kept
    // only when something of the region is printed.
    if (named == nullptr) fr.own_name = f->demangled;
    fr.insns.reserve(count);
    for (uint32_t index : analyses[j].insns)
      if (matched[index]) {
        const insn& in = f->insns[index];
        fr.insns.push_back({in.address, std::string(in.text()), in.mnemonic_size});
      }
  }
  return out;
}

}  // namespace

std::vector<found_region> decode_for_find(const binary& bin, std::span<const region> regions,
                                          bool att, std::span<const std::string> patterns,
                                          unsigned width) {
  func_plan plan = plan_funcs(bin, regions);
  // find_mnemonics reports the patterns that do not compile, after the
  // decoding's own warnings.
  const std::vector<glob> globs = find_globs(patterns, /*report=*/false);
  std::vector<found_region> out;
  reserve_huge(out, plan.func_of_region.size());
  out.resize(plan.func_of_region.size());
  run_pool(plan.representatives.size(), width, [&](size_t i) {
    const std::span<const uint32_t> mine = regions_of(plan, i);
    std::vector<found_region> made = find_in_func(bin, regions, plan, i, mine, att, globs);
    for (size_t j = 0; j < mine.size() && j < made.size(); ++j) out[mine[j]] = std::move(made[j]);
  });
  return out;
}

}  // namespace qelt
