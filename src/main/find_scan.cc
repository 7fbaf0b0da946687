#include "main/find_scan.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "binary/binary.h"
#include "binary/decode.h"
#include "binary/func.h"
#include "core/glob.h"
#include "main/find.h"
#include "main/func_plan.h"

namespace qelt {

namespace {

// What the pool works on: the plan, the regions of each function, the
// compiled globs and one result slot per region.
struct find_pool {
  const binary* bin = nullptr;
  std::span<const region> regions;
  const func_plan* plan = nullptr;
  std::vector<glob> globs;
  std::shared_ptr<const func> no_match;
  bool att = false;
  std::vector<region_analysis>* out = nullptr;
};

// Decodes function i, lists each of its regions' matching instructions, and
// keeps of the function only those, renumbered in address order. Writes only the slots of the function's own regions.
void find_worker(const find_pool& pool, size_t i) {
  const std::span<const uint32_t> mine = regions_of(*pool.plan, i);
  // Marker regions follow the control flow, which needs every instruction
  // with its facts; otherwise only matching instructions are decoded whole,
  // and the test below still decides which of them each region lists.
  const bool follows_flow = std::any_of(mine.begin(), mine.end(), [&](uint32_t k) {
    return !pool.regions[k].entries.empty();
  });
  auto matches = [&](std::string_view mnemonic) { return any_match(pool.globs, mnemonic); };
  std::shared_ptr<func> f =
      follows_flow ? decode_planned(*pool.bin, *pool.plan, i, pool.att)
                   : decode_planned(*pool.bin, *pool.plan, i, pool.att, matches);

  std::vector<region_analysis> analyses;
  analyses.reserve(mine.size());
  std::vector<uint8_t> matched(f->insns.size(), 0);
  bool any = false;
  for (uint32_t k : mine) {
    region_analysis ra = make_region_analysis(f, pool.regions[k], /*with_units=*/false);
    std::erase_if(ra.insns, [&](uint32_t index) {
      if (matched[index]) return false;
      if (!any_match(pool.globs, f->insns[index].mnemonic())) return true;
      matched[index] = 1;
      any = true;
      return false;
    });
    analyses.push_back(std::move(ra));
  }

  if (!any) {
    for (size_t j = 0; j < mine.size(); ++j) {
      analyses[j].func = pool.no_match;
      (*pool.out)[mine[j]] = std::move(analyses[j]);
    }
    return;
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
  for (size_t j = 0; j < mine.size(); ++j) {
    region_analysis& ra = analyses[j];
    for (uint32_t& index : ra.insns) index = renumbered[index];
    ra.func = f;
    (*pool.out)[mine[j]] = std::move(ra);
  }
}

}  // namespace

std::vector<region_analysis> decode_for_find(const binary& bin, std::span<const region> regions,
                                             bool att, std::span<const std::string> patterns,
                                             unsigned width) {
  func_plan plan = plan_funcs(bin, regions);
  find_pool pool;
  pool.bin = &bin;
  pool.regions = regions;
  pool.plan = &plan;
  pool.att = att;
  // find_mnemonics reports the patterns that do not compile, after the
  // decoding's own warnings.
  pool.globs = find_globs(patterns, /*report=*/false);
  auto empty = std::make_shared<func>();
  empty->binary = &bin;
  pool.no_match = std::move(empty);

  std::vector<region_analysis> out(regions.size());
  pool.out = &out;
  run_pool(plan.representatives.size(), width, [&](size_t i) { find_worker(pool, i); });
  return out;
}

}  // namespace qelt
