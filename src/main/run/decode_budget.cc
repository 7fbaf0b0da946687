/*
 * Charges ranges against a byte budget in list order, then shortens the later ones that overrun
 * the next function. The order of `ranges` thus decides which stay whole, and a list within budget
 * is left untouched.
 */
#include "main/run/decode_budget.h"

#include <algorithm>
#include <utility>

#include "binary/object/binary.h"

namespace qelt {

namespace {

// The part of [lo, hi) that decoding reads: the section's bytes.
std::uint64_t decoded_bytes(const binary& bin, const decode_range& r) {
  if (r.section >= bin.sections.size()) return 0;
  const section& s = bin.sections[r.section];
  const std::uint64_t begin = std::max(r.lo, s.address);
  const std::uint64_t size = s.contents.size();
  // A section end that wraps past 64 bits is clamped to the highest address.
  const std::uint64_t end = std::min(r.hi, s.address + size < s.address ? ~std::uint64_t{0}
                                                                         : s.address + size);
  return end > begin ? end - begin : 0;
}

}  // namespace

std::uint64_t decode_budget(const binary& bin) {
  std::uint64_t code = 0;
  for (const section& s : bin.sections)
    if (s.is_text) code += s.contents.size();
  return 4 * code + (std::uint64_t{1} << 20);
}

std::size_t bound_decode_work(const binary& bin, std::vector<decode_range>& ranges) {
  const std::uint64_t budget = decode_budget(bin);
  std::uint64_t spent = 0;
  std::size_t k = 0;
  for (; k < ranges.size(); ++k) {
    spent += decoded_bytes(bin, ranges[k]);
    if (spent > budget) break;
  }
  if (k >= ranges.size()) return 0;

  // Function starts by (section, address), in table order.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> starts;
  for (const symbol& s : bin.symbols)
    if (s.is_function) starts.emplace_back(s.section, s.address);
  std::size_t cut = 0;
  // Starts with the range that crossed the budget, so that one may be cut too.
  for (; k < ranges.size(); ++k) {
    decode_range& r = ranges[k];
    // Finds the first start strictly above r.lo, so a cut never empties a range: with starts 0x10
    // and 0x40, [0x10, 0x90) becomes [0x10, 0x40). The search relies on symbols sorted by section,
    // then address.
    auto next = std::upper_bound(starts.begin(), starts.end(), std::pair(r.section, r.lo));
    if (next == starts.end() || next->first != r.section || next->second >= r.hi) continue;
    r.hi = next->second;
    ++cut;
  }
  return cut;
}

}  // namespace qelt
