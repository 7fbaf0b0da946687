/*
 * Checks the unit indexes of a split-DWARF package by reading their bytes directly. One pass over
 * the object's sections first collects both indexes and the sizes of the named sections. Each
 * index present is then checked against its own length, its slot table and those section sizes.
 * Control stops at the first problem, which comes back as text prefixed with the index's section
 * name; no value means that nothing was found.
 */
#include "binary/dwarf/split_index.h"

#include <bit>
#include <cstdint>
#include <vector>

#include <llvm/ADT/StringRef.h>
#include <llvm/Object/Decompressor.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/Endian.h>

#include "core/fmt.h"

namespace qelt {

namespace {

namespace obj = llvm::object;

// The sections a package's columns name, by column id: DWARF 5 ids, then
// those of the GNU version 2 format.
constexpr const char* columns_v5[] = {nullptr, ".debug_info.dwo", nullptr, ".debug_abbrev.dwo",
                                      ".debug_line.dwo", ".debug_loclists.dwo",
                                      ".debug_str_offsets.dwo", ".debug_macro.dwo",
                                      ".debug_rnglists.dwo"};
// The position in the array is the column id, so the two tables can't be swapped: id 5 is
// .debug_loclists.dwo in one and .debug_loc.dwo in the other.
constexpr const char* columns_v2[] = {nullptr, ".debug_info.dwo", ".debug_types.dwo",
                                      ".debug_abbrev.dwo", ".debug_line.dwo", ".debug_loc.dwo",
                                      ".debug_str_offsets.dwo", ".debug_macinfo.dwo",
                                      ".debug_macro.dwo"};

// The index views point into the object's data, so the object must outlive this struct.
struct package_sections {
  std::optional<llvm::StringRef> cu_index, tu_index;
  bool index_compressed = false;
  // Size of each named section as the reader sees it (decompressed).
  std::vector<std::pair<std::string, uint64_t>> sizes;

  // A section that was not recorded counts as 0 bytes, so only an empty contribution at offset 0
  // fits in it.
  uint64_t size_of(llvm::StringRef name) const {
    for (const auto& [n, size] : sizes)
      if (n == name) return size;
    return 0;
  }
};

package_sections sections_of(const obj::ObjectFile& object) {
  package_sections out;
  for (const obj::SectionRef& sec : object.sections()) {
    auto name = sec.getName();
    if (!name) {
      llvm::consumeError(name.takeError());
      continue;
    }
    auto data = sec.getContents();
    if (!data) {
      llvm::consumeError(data.takeError());
      continue;
    }
    uint64_t size = data->size();
    // Contributions are measured against decompressed data; the size comes from the compression
    // header, without unpacking the section.
    if (sec.isCompressed()) {
      auto dec = obj::Decompressor::create(*name, *data, object.isLittleEndian(),
                                           object.getBytesInAddress() == 8);
      if (dec)
        size = dec->getDecompressedSize();
      else
        llvm::consumeError(dec.takeError());
    }
    if (*name == ".debug_cu_index" || *name == ".debug_tu_index") {
      if (sec.isCompressed()) out.index_compressed = true;
      (*name == ".debug_cu_index" ? out.cu_index : out.tu_index) = *data;
    }
    out.sizes.emplace_back(name->str(), size);
  }
  return out;
}

// Reads integers in the file's byte order with no bounds check: callers must first prove that the
// offset is in range. Results are widened to 64 bits for the offset arithmetic.
struct reader {
  llvm::StringRef data;
  llvm::endianness order;
  uint64_t u32(uint64_t at) const { return llvm::support::endian::read32(data.data() + at, order); }
  uint64_t u16(uint64_t at) const { return llvm::support::endian::read16(data.data() + at, order); }
};

std::optional<std::string> index_problem(llvm::StringRef data, bool little,
                                         const package_sections& sections) {
  // LLVM sets aside an index shorter than its header or of another version.
  if (data.size() < 16) return std::nullopt;
  const reader r{data, little ? llvm::endianness::little : llvm::endianness::big};
  unsigned version = 2;
  // Version 2 fills four bytes but version 5 only two, so a big-endian 5 would not compare equal
  // as a 32-bit number.
  if (r.u32(0) != 2) {
    if (r.u16(0) != 5) return std::nullopt;
    version = 5;
  }
  const uint64_t columns = r.u32(4), units = r.u32(8), slots = r.u32(12);
  // The tables: slot signatures and unit numbers, column ids, then offsets
  // and sizes for each unit and column.
  const unsigned __int128 need =
      (unsigned __int128)slots * 12 + 4 * columns + (unsigned __int128)8 * units * columns;
  // Every table read below relies on this bound. With 4 slots, 2 units and 3 columns, the tables
  // need 48 + 12 + 48 = 108 bytes after the header.
  if (need > data.size() - 16)
    return qelt::format("{} slots, {} units and {} columns in {} bytes", slots, units, columns,
                        data.size() - 16);
  if (slots != 0 && !std::has_single_bit(slots))
    return qelt::format("{} slots, not a power of two", slots);
  // This must precede the allocation below: with no columns, the size check puts no limit on the
  // unit count.
  if (columns == 0 && units != 0) return qelt::format("{} units without columns", units);
  std::vector<bool> named(units, false);
  uint64_t used = 0;
  const uint64_t numbers = 16 + slots * 8;
  for (uint64_t k = 0; k < slots; ++k) {
    const uint64_t unit = r.u32(numbers + 4 * k);
    // Unit numbers start at 1; 0 marks a free slot.
    if (unit == 0) continue;
    if (unit > units) return qelt::format("slot {} names unit {} of {}", k, unit, units);
    named[unit - 1] = true;
    ++used;
  }
  // An index with no slots at all passes here, but any unit it declares is refused just below.
  if (slots != 0 && used == slots) return qelt::format("no free slot among {}", slots);
  for (uint64_t u = 0; u < units; ++u)
    if (!named[u]) return qelt::format("unit {} named by no slot", u + 1);
  const uint64_t ids = numbers + slots * 4;
  const uint64_t offsets = ids + 4 * columns;
  // Both tables are stored unit by unit. In the example of 4 slots, 2 units and 3 columns, ids
  // start at 64, offsets at 76 and sizes at 100, ending at 124.
  const uint64_t sizes = offsets + 4 * units * columns;
  for (uint64_t c = 0; c < columns; ++c) {
    const uint64_t id = r.u32(ids + 4 * c);
    const auto& names = version == 5 ? columns_v5 : columns_v2;
    if (id >= std::size(names) || names[id] == nullptr) continue;
    const uint64_t limit = sections.size_of(names[id]);
    for (uint64_t u = 0; u < units; ++u) {
      const uint64_t at = r.u32(offsets + 4 * (u * columns + c));
      const uint64_t size = r.u32(sizes + 4 * (u * columns + c));
      // Subtracting after the first test avoids wrapping: with limit 100, offset 90 and size 20,
      // 20 > 10 is refused.
      if (at > limit || size > limit - at)
        return qelt::format("unit {} has {} bytes at {} of {}, which holds {}", u + 1, size, at,
                            names[id], limit);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> split_index_problem(const obj::ObjectFile& object) {
  const package_sections sections = sections_of(object);
  // This comes first because the index check reads the section's raw bytes as tables.
  if (sections.index_compressed) return "unit index: compressed";
  for (const auto& [name, data] : {std::pair{".debug_cu_index", sections.cu_index},
                                   std::pair{".debug_tu_index", sections.tu_index}}) {
    if (!data) continue;
    if (std::optional<std::string> p = index_problem(*data, object.isLittleEndian(), sections))
      return std::string(name) + ": " + *p;
  }
  return std::nullopt;
}

}  // namespace qelt
