#include "main/run/find.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/ascii.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/decode/func.h"
#include "core/absl_view.h"
#include "core/glob.h"
#include "main/run/exit.h"
#include "report/text.h"

namespace qelt {

std::vector<glob> find_globs(std::span<const std::string> patterns, bool report) {
  std::vector<glob> globs;
  for (const std::string& p : patterns) {
    std::string lowered = absl::AsciiStrToLower(p);
    absl::StatusOr<glob> g = glob::create(lowered);
    if (!g.ok()) {
      if (report)
        warn("--find " + visible(lowered) + ": " + visible(from_absl(g.status().message())));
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

std::string_view found_region::function() const {
  return named != nullptr ? std::string_view(named->demangled) : std::string_view(own_name);
}

namespace {

// One instruction as the search reads it.
struct candidate {
  uint64_t address;
  std::string_view mnemonic;
  std::string_view text;
};

// Whether the records' instructions come binary by binary, each binary's in
// strictly ascending (section, address) order: then no instruction comes
// twice.
template <class Record, class Place, class Insns>
bool ascending_instructions(std::span<const Record> regions, const Place& place,
                            const Insns& insns) {
  std::vector<const binary*> done;
  const binary* current = nullptr;
  std::pair<uint32_t, uint64_t> last{0, 0};
  bool any = false, ascending = true;
  for (const Record& r : regions) {
    const auto [bin, section, function] = place(r);
    if (bin != current) {
      if (std::find(done.begin(), done.end(), bin) != done.end()) return false;
      done.push_back(bin);
      current = bin;
      any = false;
    }
    insns(r, [&](const candidate& in) {
      const std::pair<uint32_t, uint64_t> key{section, in.address};
      if (any && key <= last) ascending = false;
      last = key;
      any = true;
    });
    if (!ascending) return false;
  }
  return true;
}

// The search over records of any kind: place(r) gives a record's binary,
// section and function name, and insns(r, visit) visits its instructions in
// order.
template <class Record, class Place, class Insns>
find_result search(std::span<const Record> regions, std::span<const std::string> patterns,
                   const Place& place, const Insns& insns, size_t most_matches) {
  const std::vector<glob> globs = find_globs(patterns, /*report=*/true);

  find_result result;
  result.matches.reserve(most_matches);
  // An instruction is recorded once however many regions hold it. Sections of
  // a relocatable object all start at 0, so the section is part of the key.
  // Where every binary's instructions come in one run of strictly ascending
  // (section, address), as the overview's functions do, none comes twice and
  // the set of those seen is not kept.
  const bool once_each = ascending_instructions(regions, place, insns);
  absl::flat_hash_set<std::tuple<const binary*, uint32_t, uint64_t>> seen;
  for (const Record& r : regions) {
    const auto [bin, section, function] = place(r);
    find_counts* counts = nullptr;
    for (find_counts& c : result.counts)
      if (c.binary == bin) counts = &c;
    if (counts == nullptr) {
      result.counts.push_back({bin, {}});
      counts = &result.counts.back();
    }
    if (globs.empty()) continue;
    insns(r, [&](const candidate& in) {
      if (!any_match(globs, in.mnemonic)) return;
      if (!once_each && !seen.insert({bin, section, in.address}).second) return;
      result.matches.push_back({bin, function, in.address, in.text});
      ++counts->by_mnemonic[std::string(in.mnemonic)];
    });
  }
  return result;
}

}  // namespace

find_result find_mnemonics(std::span<const region_analysis> regions,
                           std::span<const std::string> patterns) {
  return search(
      regions, patterns,
      [](const region_analysis& ra) {
        return std::tuple<const binary*, uint32_t, std::string_view>{
            ra.func->binary, ra.func->section, ra.func->demangled};
      },
      [](const region_analysis& ra, const auto& visit) {
        const func& f = *ra.func;
        for (uint32_t index : ra.insns) {
          const insn& in = f.insns[index];
          visit(candidate{in.address, in.mnemonic(), in.text()});
        }
      },
      /*most_matches=*/0);
}

find_result find_mnemonics(std::span<const found_region> regions,
                           std::span<const std::string> patterns) {
  return search(
      regions, patterns,
      [](const found_region& r) {
        return std::tuple<const binary*, uint32_t, std::string_view>{r.binary, r.section,
                                                                     r.function()};
      },
      [](const found_region& r, const auto& visit) {
        for (const found_insn& in : r.insns)
          visit(candidate{in.address, in.mnemonic(), in.text});
      },
      // Every instruction kept is a match.
      [&] {
        size_t n = 0;
        for (const found_region& r : regions) n += r.insns.size();
        return n;
      }());
}

}  // namespace qelt
