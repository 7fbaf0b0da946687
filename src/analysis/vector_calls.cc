#include "analysis/vector_calls.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/analysis_caches.h"
#include "analysis/code_memo.h"
#include "analysis/blocks.h"
#include "analysis/liveness.h"
#include "binary/decode/decode.h"
#include "binary/object/binary.h"
#include "binary/object/function_names.h"
#include "binary/region/region.h"

namespace qelt {

namespace {

using func_key = code_key;

// Larger functions are not decoded for it.
constexpr uint64_t max_decoded_bytes = uint64_t{1} << 20;
// The callers whose reads after the call are looked at.
constexpr size_t max_callers = 64;
// The length of a direct call (E8 and a 32-bit displacement).
constexpr uint64_t call_length = 5;

reg_set vector_units(const reg_model& m) {
  return m.class_units[static_cast<size_t>(reg_class::vec)];
}


}  // namespace

struct vector_call_cache {
  code_memo<reg_set> inputs;
  code_memo<reg_set> results;
  std::once_flag sites_made;
  // The direct calls of the binary's code, by the function they call: the
  // section and address of each call.
  absl::flat_hash_map<func_key, std::vector<func_key>> sites;
};

namespace {

vector_call_cache& cache_of(const analysis_caches& caches) {
  std::call_once(caches.vector_calls_made,
                 [&] { caches.vector_calls = std::make_shared<vector_call_cache>(); });
  return *caches.vector_calls;
}

// The function a direct call at `target` of `section` enters: the function
// symbol that starts there, or the one a PLT stub there is named after.
const symbol* callee_at(const binary& bin, uint32_t section, uint64_t target) {
  if (const symbol* s = function_starting_at(bin, section, target)) return s;
  return plt_call_at(bin, target).defined;
}

// Every byte E8 of the code sections taken for a direct call; decoding the
// caller later tells the calls from the other E8 bytes.
void find_call_sites(const binary& bin, vector_call_cache& cache) {
  for (uint32_t k = 0; k < bin.sections.size(); ++k) {
    const section& sec = bin.sections[k];
    if (!sec.is_text || sec.name.starts_with(".plt")) continue;
    const llvm::ArrayRef<uint8_t> bytes = sec.contents;
    for (size_t at = 0; at + call_length <= bytes.size(); ++at) {
      if (bytes[at] != 0xe8) continue;
      const int32_t rel = int32_t(uint32_t(bytes[at + 1]) | uint32_t(bytes[at + 2]) << 8 |
                                  uint32_t(bytes[at + 3]) << 16 | uint32_t(bytes[at + 4]) << 24);
      const uint64_t call = sec.address + at;
      const uint64_t target = call + call_length + uint64_t(int64_t(rel));
      if (const symbol* s = callee_at(bin, k, target))
        cache.sites[{s->section, s->address}].push_back({k, call});
    }
  }
}

reg_set compute_inputs(const binary& bin, func_key key) {
  const symbol* s = function_starting_at(bin, key.first, key.second);
  if (s == nullptr) return {};
  std::unique_ptr<func> f = decode_symbol_facts(bin, *s, max_decoded_bytes);
  if (!f) return {};
  const reg_set vec = vector_units(bin.target->regs);
  // Calls and returns name the ABI's registers, which the walk that asks
  // knows already; only what the code itself reads counts.
  for (insn& in : f->insns)
    if (in.has(insn_flag::call | insn_flag::ret)) in.uses = in.uses - vec;
  const block_liveness live = solve_liveness(*f, build_blocks(*f, reg_set{}));
  return live.live_in.empty() ? reg_set{} : live.live_in[0] & vec;
}

reg_set compute_results(const binary& bin, vector_call_cache& cache, func_key key) {
  std::call_once(cache.sites_made, [&] { find_call_sites(bin, cache); });
  auto found = cache.sites.find(key);
  if (found == cache.sites.end()) return {};
  const reg_model& m = bin.target->regs;
  const reg_set vec = vector_units(m);
  reg_set out;
  size_t callers = 0;
  // Each caller once, however often it calls.
  std::vector<const symbol*> seen;
  for (const auto& [section, site] : found->second) {
    const symbol* caller = enclosing_function(bin, section, site);
    if (caller == nullptr || std::find(seen.begin(), seen.end(), caller) != seen.end()) continue;
    if (++callers > max_callers) break;
    seen.push_back(caller);
    std::unique_ptr<func> f = decode_symbol_facts(bin, *caller, max_decoded_bytes);
    if (!f) continue;
    const block_liveness live = solve_liveness(*f, build_blocks(*f));
    set_insn_liveness(*f, m, live);
    for (const insn& in : f->insns) {
      if (!in.has(insn_flag::call) || !in.branch_target) continue;
      const symbol* callee = callee_at(bin, f->section, *in.branch_target);
      if (callee != nullptr && callee->section == key.first && callee->address == key.second)
        out |= in.live_after & vec;
    }
  }
  return out;
}

reg_set cached_answer(const analysis_caches& caches, func_key key, bool results) {
  const binary& bin = caches.loaded.bin;
  if (!bin.target) return {};
  vector_call_cache& cache = cache_of(caches);
  code_memo<reg_set>& memo = results ? cache.results : cache.inputs;
  if (std::optional<reg_set> kept = memo.find(key)) return *kept;
  const reg_set r = results ? compute_results(bin, cache, key) : compute_inputs(bin, key);
  memo.keep(key, r);
  return r;
}

}  // namespace

reg_set vector_inputs(const analysis_caches& caches, uint32_t section, uint64_t address) {
  return cached_answer(caches, {section, address}, /*results=*/false);
}

reg_set vector_results(const analysis_caches& caches, uint32_t section, uint64_t address) {
  return cached_answer(caches, {section, address}, /*results=*/true);
}

}  // namespace qelt
