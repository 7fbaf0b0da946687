/*
 * Turns a candidate address interval into a record tied to a section index, dropping it when no
 * section fits or the interval is empty.
 */
#include "binary/region/addr_range.h"

#include "binary/object/binary.h"

namespace qelt {

void add_range(const std::vector<section>& sections, std::vector<addr_range>& out,
               std::uint64_t lo, std::uint64_t hi, std::uint64_t section_index) {
  if (section_index == unknown_section) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const section& s = sections[i];
      // Subtracting after the lower-bound test avoids the wrap that address + size could have.
      if (s.is_text && lo >= s.address && lo - s.address < s.size) {
        section_index = i;
        break;
      }
    }
    if (section_index == unknown_section) return;
  }
  if (section_index >= sections.size()) return;
  if (lo < hi) out.emplace_back(static_cast<std::uint32_t>(section_index), lo, hi);
}

}  // namespace qelt
