#include "binary/object/eh_tables.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "binary/object/binary.h"
#include "binary/object/elf_access.h"
#include "binary/object/expected_value.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/Object/ELFObjectFile.h"
#include "llvm/Object/ObjectFile.h"

namespace qelt {

namespace obj = llvm::object;

namespace {

// One frame description with language-specific data.
struct fde_record {
  uint32_t section = 0;  // the code's section
  uint64_t lo = 0;       // the code range it describes
  uint64_t hi = 0;
  // The language-specific data, from its first byte to the end of its section.
  llvm::ArrayRef<uint8_t> lsda;
};

// A place in the file: a section and an address in it (for relocatable
// objects the offset, as symbols have it).
struct file_place {
  uint32_t section = 0;
  uint64_t address = 0;
};

// The DW_EH_PE pointer encodings that frame descriptions and call-site tables
// use.
constexpr uint8_t pe_omit = 0xff;
constexpr uint8_t pe_format = 0x0f;
constexpr uint8_t pe_application = 0x70;
constexpr uint8_t pe_pcrel = 0x10;
constexpr uint8_t pe_indirect = 0x80;

// Reads little-endian data out of one section's bytes, never past their end.
class byte_reader {
 public:
  explicit byte_reader(llvm::ArrayRef<uint8_t> bytes) : bytes_(bytes) {}

  size_t pos = 0;
  bool ok = true;

  bool at_end() const { return pos >= bytes_.size(); }
  size_t size() const { return bytes_.size(); }

  uint64_t fixed(unsigned n) {
    if (!ok || n > bytes_.size() || pos > bytes_.size() - n) return fail();
    uint64_t v = 0;
    for (unsigned k = 0; k < n; ++k) v |= uint64_t(bytes_[pos + k]) << (8 * k);
    pos += n;
    return v;
  }
  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0; ok; shift += 7) {
      if (at_end() || shift > 63) return fail();
      const uint8_t b = bytes_[pos++];
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    return 0;
  }
  int64_t sleb() {
    uint64_t v = 0;
    unsigned shift = 0;
    for (;;) {
      if (!ok || at_end() || shift > 63) return int64_t(fail());
      const uint8_t b = bytes_[pos++];
      v |= uint64_t(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80)) {
        if (shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
        return int64_t(v);
      }
    }
  }
  // A value of `enc`'s format, unapplied; none for a format not known.
  std::optional<uint64_t> formatted(uint8_t enc) {
    uint64_t v = 0;
    switch (enc & pe_format) {
      case 0x00: v = fixed(8); break;
      case 0x01: v = uleb(); break;
      case 0x02: v = fixed(2); break;
      case 0x03: v = fixed(4); break;
      case 0x04: v = fixed(8); break;
      case 0x09: v = uint64_t(sleb()); break;
      case 0x0a: v = uint64_t(int64_t(int16_t(fixed(2)))); break;
      case 0x0b: v = uint64_t(int64_t(int32_t(fixed(4)))); break;
      case 0x0c: v = fixed(8); break;
      default: return fail(), std::nullopt;
    }
    if (!ok) return std::nullopt;
    return v;
  }
  std::string_view cstring() {
    const size_t start = pos;
    while (!at_end() && bytes_[pos] != 0) ++pos;
    if (at_end()) return fail(), std::string_view{};
    return {reinterpret_cast<const char*>(bytes_.data()) + start, pos++ - start};
  }

 private:
  uint64_t fail() {
    ok = false;
    return 0;
  }
  llvm::ArrayRef<uint8_t> bytes_;
};

struct cie_record {
  uint8_t fde_enc = 0;   // absptr unless "R" says otherwise
  uint8_t lsda_enc = pe_omit;
  bool augmented = false;  // "z": frame descriptions carry augmentation data
  bool ok = false;
};

class index_builder {
 public:
  explicit index_builder(const binary& bin) : bin_(bin), object_(*bin.object) {}

  std::vector<fde_record> build() {
    std::vector<fde_record> out;
    std::optional<obj::SectionRef> eh = section_named(".eh_frame");
    if (!eh || !section_named(".gcc_except_table")) return out;
    const std::optional<llvm::StringRef> data = value_of(eh->getContents());
    if (!data) return out;
    frame_ = llvm::arrayRefFromStringRef(*data);
    frame_address_ = eh->getAddress();
    if (bin_.relocatable) read_relocations(*eh);
    byte_reader r(frame_);
    while (r.ok && !r.at_end()) {
      uint64_t length = r.fixed(4);
      if (!r.ok || length == 0) break;
      if (length == 0xffffffff) length = r.fixed(8);
      const size_t body = r.pos;
      if (!r.ok || length > frame_.size() - body) break;
      const size_t end = body + size_t(length);
      const uint64_t id = r.fixed(4);
      if (r.ok && id != 0 && id <= body) {
        if (std::optional<fde_record> f = read_fde(r, end, body - size_t(id))) out.push_back(*f);
      }
      r.pos = end;
      r.ok = true;
    }
    std::sort(out.begin(), out.end(), [](const fde_record& a, const fde_record& b) {
      return a.section != b.section ? a.section < b.section : a.lo < b.lo;
    });
    return out;
  }

 private:
  std::optional<obj::SectionRef> section_named(std::string_view name) const {
    for (const obj::SectionRef& s : object_.sections()) {
      const std::optional<llvm::StringRef> n = value_of(s.getName());
      if (n && std::string_view(n->data(), n->size()) == name) return s;
    }
    return std::nullopt;
  }

  // In a relocatable object the pointer fields hold 0 and a relocation
  // names the section and offset they point at.
  void read_relocations(const obj::SectionRef& eh) {
    for (const obj::SectionRef& s : object_.sections()) {
      const std::optional<obj::section_iterator> target = value_of(s.getRelocatedSection());
      if (!target || *target == object_.section_end() || **target != eh) continue;
      if (!elf_relocations_readable(object_, s)) continue;
      for (const obj::RelocationRef& rel : s.relocations()) {
        obj::symbol_iterator sym = rel.getSymbol();
        if (sym == object_.symbol_end() || !elf_symbol_readable(object_, *sym)) continue;
        const std::optional<obj::section_iterator> sec = value_of(sym->getSection());
        const std::optional<uint64_t> value = value_of(sym->getValue());
        const std::optional<int64_t> addend = value_of(obj::ELFRelocationRef(rel).getAddend());
        if (!sec || !value || !addend || *sec == object_.section_end()) continue;
        relocated_[rel.getOffset()] =
            file_place{uint32_t((*sec)->getIndex()), *value + uint64_t(*addend)};
      }
    }
  }

  // The place that the pointer field of .eh_frame at the reader's position
  // holds: through its relocation in an object file, else by its encoding.
  std::optional<file_place> pointer_at(byte_reader& r, uint8_t enc, bool code) {
    const size_t field = r.pos;
    const std::optional<uint64_t> raw = r.formatted(enc);
    if (!raw || (enc & pe_indirect)) return std::nullopt;
    if (bin_.relocatable) {
      auto it = relocated_.find(field);
      if (it == relocated_.end()) return std::nullopt;
      return it->second;
    }
    uint64_t address = *raw;
    switch (enc & pe_application) {
      case 0x00: break;
      case pe_pcrel: address += frame_address_ + field; break;
      default: return std::nullopt;
    }
    if (code) {
      const std::optional<uint32_t> k = text_section_at(bin_.sections, address);
      if (!k) return std::nullopt;
      return file_place{*k, address};
    }
    return file_place{UINT32_MAX, address};
  }

  cie_record cie_at(size_t offset) {
    auto [it, fresh] = cies_.try_emplace(offset);
    if (!fresh) return it->second;
    cie_record& c = it->second;
    byte_reader r(frame_);
    r.pos = offset;
    uint64_t length = r.fixed(4);
    if (length == 0xffffffff) length = r.fixed(8);
    const size_t body = r.pos;
    if (!r.ok || length > frame_.size() - body || r.fixed(4) != 0 || !r.ok) return c;
    const size_t end = body + size_t(length);
    r.fixed(1);  // version
    const std::string_view aug = r.cstring();
    r.uleb();  // code alignment
    r.sleb();  // data alignment
    r.uleb();  // return address register (a byte in version 1, below 128 here)
    if (!r.ok || aug.empty() || aug[0] != 'z') {
      c.ok = r.ok && aug.empty();
      return c;
    }
    c.augmented = true;
    r.uleb();  // augmentation data length
    for (char ch : aug.substr(1)) {
      if (!r.ok || r.pos > end) return c;
      switch (ch) {
        case 'R': c.fde_enc = uint8_t(r.fixed(1)); break;
        case 'L': c.lsda_enc = uint8_t(r.fixed(1)); break;
        case 'P': {
          const uint8_t enc = uint8_t(r.fixed(1));
          if (!r.formatted(enc)) return c;
          break;
        }
        case 'S': case 'B': case 'G': break;
        default: return c;  // data of an unknown letter cannot be skipped
      }
    }
    c.ok = r.ok && r.pos <= end;
    return c;
  }

  std::optional<fde_record> read_fde(byte_reader& r, size_t end, size_t cie_offset) {
    const cie_record c = cie_at(cie_offset);
    if (!c.ok || !c.augmented || c.lsda_enc == pe_omit) return std::nullopt;
    const std::optional<file_place> begin = pointer_at(r, c.fde_enc, /*code=*/true);
    const std::optional<uint64_t> range = r.formatted(c.fde_enc & pe_format);
    if (!begin || !range) return std::nullopt;
    const uint64_t aug_length = r.uleb();
    if (!r.ok || r.pos > end || aug_length > end - r.pos) return std::nullopt;
    // A zero pointer says the description has no data (the field is there
    // because its CIE names an encoding for it).
    const size_t field = r.pos;
    const std::optional<uint64_t> raw = byte_reader(frame_.slice(field, end - field)).formatted(c.lsda_enc);
    if (!raw || (*raw == 0 && !relocated_.contains(field))) return std::nullopt;
    const std::optional<file_place> lsda = pointer_at(r, c.lsda_enc, /*code=*/false);
    if (!lsda) return std::nullopt;
    fde_record f;
    f.section = begin->section;
    f.lo = begin->address;
    f.hi = begin->address + *range;
    if (f.hi < f.lo) return std::nullopt;
    f.lsda = data_at(*lsda);
    if (f.lsda.empty()) return std::nullopt;
    return f;
  }

  // The bytes from `p` to the end of its section.
  llvm::ArrayRef<uint8_t> data_at(const file_place& p) {
    for (const obj::SectionRef& s : object_.sections()) {
      const bool named = p.section != UINT32_MAX;
      if (named ? s.getIndex() != p.section
                : !(p.address >= s.getAddress() && p.address - s.getAddress() < s.getSize()))
        continue;
      if (named && p.address < s.getAddress()) return {};
      const std::optional<llvm::StringRef> d = value_of(s.getContents());
      if (!d) return {};
      const uint64_t offset = p.address - s.getAddress();
      if (offset >= d->size()) return {};
      return llvm::arrayRefFromStringRef(*d).drop_front(size_t(offset));
    }
    return {};
  }

  const binary& bin_;
  const obj::ObjectFile& object_;
  llvm::ArrayRef<uint8_t> frame_;
  uint64_t frame_address_ = 0;
  absl::flat_hash_map<uint64_t, file_place> relocated_;
  absl::flat_hash_map<size_t, cie_record> cies_;
};

// The landing pads of the call-site table at `lsda`, for a function that
// starts at `start`.
void read_call_sites(llvm::ArrayRef<uint8_t> lsda, uint64_t start, bool relocatable,
                     std::vector<unwind_site>& out) {
  byte_reader r(lsda);
  uint64_t pad_base = start;
  const uint8_t lp_enc = uint8_t(r.fixed(1));
  if (lp_enc != pe_omit) {
    // An explicit base would need its relocation in an object file, and an
    // address of its own encoding otherwise: rare enough to leave unread.
    if (relocatable || (lp_enc & (pe_application | pe_indirect))) return;
    const std::optional<uint64_t> base = r.formatted(lp_enc);
    if (!base) return;
    pad_base = *base;
  }
  const uint8_t type_enc = uint8_t(r.fixed(1));
  if (type_enc != pe_omit) r.uleb();
  const uint8_t site_enc = uint8_t(r.fixed(1));
  const uint64_t table = r.uleb();
  if (!r.ok || (site_enc & (pe_application | pe_indirect)) || table > r.size() - r.pos) return;
  const size_t end = r.pos + size_t(table);
  while (r.ok && r.pos < end) {
    const std::optional<uint64_t> lo = r.formatted(site_enc);
    const std::optional<uint64_t> length = r.formatted(site_enc);
    const std::optional<uint64_t> pad = r.formatted(site_enc);
    r.uleb();  // action
    if (!lo || !length || !pad || !r.ok || r.pos > end) return;
    if (*pad == 0) continue;
    out.push_back({start + *lo, start + *lo + *length, pad_base + *pad});
  }
}

}  // namespace

struct eh_frame_index {
  std::vector<fde_record> fdes;
};

std::shared_ptr<const eh_frame_index> read_eh_frames(const binary& bin) {
  auto index = std::make_shared<eh_frame_index>();
  if (bin.object != nullptr && bin.object->isELF()) index->fdes = index_builder(bin).build();
  return index;
}

std::vector<unwind_site> landing_pad_sites(const eh_frame_index& index, const binary& bin,
                                           uint32_t section, uint64_t lo, uint64_t hi) {
  std::vector<unwind_site> out;
  if (bin.object == nullptr || !bin.object->isELF()) return out;
  const std::vector<fde_record>& fdes = index.fdes;
  auto before = [](const fde_record& f, std::pair<uint32_t, uint64_t> key) {
    return f.section != key.first ? f.section < key.first : f.lo < key.second;
  };
  // Descriptions do not overlap: only the one before the first that starts
  // at or after `lo` can reach into the range from below.
  auto it = std::lower_bound(fdes.begin(), fdes.end(), std::pair{section, lo}, before);
  if (it != fdes.begin() && std::prev(it)->section == section && std::prev(it)->hi > lo) --it;
  for (; it != fdes.end() && it->section == section && it->lo < hi; ++it)
    if (it->hi > lo) read_call_sites(it->lsda, it->lo, bin.relocatable, out);
  std::sort(out.begin(), out.end(),
            [](const unwind_site& a, const unwind_site& b) { return a.lo < b.lo; });
  return out;
}

}  // namespace qelt
