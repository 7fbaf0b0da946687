#include "main/find.h"

#include <tuple>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "analysis/region_analysis.h"
#include "binary/decode/func.h"
#include "core/glob.h"
#include "main/exit.h"

namespace qelt {

std::vector<glob> find_globs(std::span<const std::string> patterns, bool report) {
  std::vector<glob> globs;
  for (const std::string& p : patterns) {
    std::string lowered = absl::AsciiStrToLower(p);
    absl::StatusOr<glob> g = glob::create(lowered);
    if (!g.ok()) {
      if (report) warn("--find " + lowered + ": " + std::string(g.status().message()));
      continue;
    }
    globs.push_back(*std::move(g));
  }
  return globs;
}

bool any_match(std::span<const glob> globs, std::string_view mnemonic) {
  for (const glob& g : globs)
    if (g.match(mnemonic)) return true;
  return false;
}

find_result find_mnemonics(std::span<const region_analysis> regions,
                           std::span<const std::string> patterns) {
  const std::vector<glob> globs = find_globs(patterns, /*report=*/true);

  find_result result;
  // An instruction is recorded once however many regions hold it. Sections of
  // a relocatable object all start at 0, so the section is part of the key.
  absl::flat_hash_set<std::tuple<const binary*, uint32_t, uint64_t>> seen;
  for (const region_analysis& ra : regions) {
    const func& f = *ra.func;
    find_counts* counts = nullptr;
    for (find_counts& c : result.counts)
      if (c.binary == f.binary) counts = &c;
    if (counts == nullptr) {
      result.counts.push_back({f.binary, {}});
      counts = &result.counts.back();
    }
    if (globs.empty()) continue;
    for (uint32_t index : ra.insns) {
      const insn& in = f.insns[index];
      if (!any_match(globs, in.mnemonic()) ||
          !seen.insert({f.binary, f.section, in.address}).second)
        continue;
      result.matches.push_back({&ra, index});
      ++counts->by_mnemonic[std::string(in.mnemonic())];
    }
  }
  return result;
}

}  // namespace qelt
