#include "binary/object/binary.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/status/status.h"
#include "binary/object/code_extent.h"
#include "binary/object/demangle.h"
#include "binary/object/elf_access.h"
#include "binary/object/symbols.h"
#include "core/absl_view.h"
#include "core/fmt.h"
#include "core/mapped_files.h"
#include "core/notices.h"
#include "core/pool.h"
#include "core/regular_file.h"
#include "llvm/BinaryFormat/ELF.h"
#include "llvm/Object/Binary.h"
#include "llvm/Object/COFF.h"
#include "llvm/Object/ELFObjectFile.h"
#include "llvm/Object/MachO.h"
#include "llvm/Object/ObjectFile.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Process.h"

namespace qelt {

namespace {

namespace obj = llvm::object;

uint64_t floor_pow2(uint64_t v) { return v == 0 ? 1 : std::bit_floor(v); }

// The alignment field as the file gives it, read from the raw header: LLVM's
// own accessor asserts that the value is a power of two, which a hand-made or
// hostile file need not honour.
uint64_t raw_alignment(const obj::ObjectFile& object, const obj::SectionRef& sec) {
  if (auto* coff = llvm::dyn_cast<obj::COFFObjectFile>(&object)) {
    const obj::coff_section* s = coff->getCOFFSection(sec);
    return s ? s->getAlignment() : 0;
  }
  if (auto* macho = llvm::dyn_cast<obj::MachOObjectFile>(&object)) {
    uint32_t exp = macho->is64Bit() ? macho->getSection64(sec.getRawDataRefImpl()).align
                                    : macho->getSection(sec.getRawDataRefImpl()).align;
    return exp < 64 ? uint64_t{1} << exp : uint64_t{1} << 63;
  }
  uint64_t value = 0;
  if (with_elf(object, [&](const auto& elf) {
        value = elf.getSection(sec.getRawDataRefImpl())->sh_addralign;
      }))
    return value;
  return 0;
}

// LLVM's COFF reader trusts the symbol count of the header, which may reach
// far past the end of the file; a symbol entry is read only when it lies
// inside the file.
bool coff_symbol_in_file(const obj::COFFObjectFile& coff, const obj::SymbolRef& sym) {
  uintptr_t p = sym.getRawDataRefImpl().p;
  llvm::StringRef data = coff.getData();
  uintptr_t begin = reinterpret_cast<uintptr_t>(data.begin());
  uintptr_t end = reinterpret_cast<uintptr_t>(data.end());
  return p >= begin && p <= end && end - p >= coff.getSymbolTableEntrySize();
}

void read_sections(binary& bin) {
  for (const obj::SectionRef& sec : bin.object->sections()) {
    uint64_t index = sec.getIndex();
    if (index >= bin.sections.size()) bin.sections.resize(index + 1);
    section& out = bin.sections[index];
    if (auto name = sec.getName())
      out.name = name->str();
    else
      llvm::consumeError(name.takeError());
    out.address = sec.getAddress();
    out.size = sec.getSize();
    out.alignment = floor_pow2(raw_alignment(*bin.object, sec));
    out.is_text = sec.isText();
    if (out.is_text) {
      if (auto data = sec.getContents())
        out.contents = llvm::arrayRefFromStringRef(*data);
      else
        llvm::consumeError(data.takeError());
    }
  }
}

void read_symbols(binary& bin) {
  if (bin.object->isELF()) {
    // The tables are walked only when they lie wholly inside the file, so
    // that every entry can be read without LLVM giving up on the process.
    with_elf(*bin.object, [&](const auto& elf) {
      auto [symtab, static_count] = elf_symbol_table(elf, /*dynamic=*/false);
      auto [dynsym, dynamic_count] = elf_symbol_table(elf, /*dynamic=*/true);
      // Entry 0 of each table is the null symbol; the entries after it are
      // numbered through both tables, the static one first.
      const size_t statics = static_count > 0 ? static_count - 1 : 0;
      const size_t dynamics = dynamic_count > 0 ? dynamic_count - 1 : 0;
      const size_t entries = statics + dynamics;
      // A large table is read in slices on the pool, each slice into a list
      // of its own; the lists joined in slice order are the entries in
      // table order.
      constexpr size_t slice = 8192;
      std::vector<std::vector<symbol>> parts((entries + slice - 1) / slice);
      run_pool(parts.size(), default_pool_width(), [&](size_t p) {
        const size_t end = std::min(entries, (p + 1) * slice);
        parts[p].reserve(end - p * slice);
        for (size_t e = p * slice; e < end; ++e) {
          if (e < statics)
            add_symbol(*bin.object, bin.sections,
                       elf.toSymbolRef(symtab, static_cast<unsigned>(e + 1)), parts[p]);
          else
            add_symbol(*bin.object, bin.sections,
                       elf.toSymbolRef(dynsym, static_cast<unsigned>(e - statics + 1)), parts[p]);
        }
      });
      bin.symbols = sorted_unique_symbols(std::move(parts));
    });
  } else if (auto* coff = llvm::dyn_cast<obj::COFFObjectFile>(bin.object)) {
    std::vector<std::vector<symbol>> read(1);
    for (const obj::SymbolRef& sym : coff->symbols()) {
      if (!coff_symbol_in_file(*coff, sym)) break;
      add_symbol(*bin.object, bin.sections, sym, read[0]);
    }
    bin.symbols = sorted_unique_symbols(std::move(read));
  } else {
    std::vector<std::vector<symbol>> read(1);
    for (const obj::SymbolRef& sym : bin.object->symbols())
      add_symbol(*bin.object, bin.sections, sym, read[0]);
    bin.symbols = sorted_unique_symbols(std::move(read));
  }
  size_functions(bin.symbols, bin.sections);
  // Only the symbols that stay are demangled.
  demangle_symbols(bin.symbols, bin.symbol_texts, default_pool_width());
}

std::string section_name_of(const binary& bin, const obj::SymbolRef& sym) {
  auto sec = sym.getSection();
  if (!sec) {
    llvm::consumeError(sec.takeError());
    return {};
  }
  if (*sec == bin.object->section_end()) return {};
  auto name = (*sec)->getName();
  if (!name) {
    llvm::consumeError(name.takeError());
    return {};
  }
  return name->str();
}

// The name a relocation points at: the demangled symbol name, cleaned as
// the symbol table cleans names (so that a Mach-O call to _helper names
// helper), or for a symbol without a name its section's name with a
// positive addend.
std::string relocation_text(const binary& bin, const obj::SymbolRef& sym, int64_t addend) {
  std::string text;
  if (auto name = sym.getName())
    text = demangle_bounded(clean_symbol_name(*bin.object, std::string_view(name->data(), name->size())));
  else
    llvm::consumeError(name.takeError());
  if (!text.empty()) return text;
  text = section_name_of(bin, sym);
  if (addend > 0) text += qelt::format("+{:#x}", static_cast<uint64_t>(addend));
  return text;
}

// For a relocation through an ELF section symbol, the section it points into
// with the addend; nullopt for every other relocation.
std::optional<section_target> section_target_of(const binary& bin, const obj::SymbolRef& sym,
                                                const obj::RelocationRef& rel, int64_t addend) {
  if (!bin.object->isELF() || obj::ELFSymbolRef(sym).getELFType() != llvm::ELF::STT_SECTION)
    return std::nullopt;
  auto sec = sym.getSection();
  if (!sec) {
    llvm::consumeError(sec.takeError());
    return std::nullopt;
  }
  if (*sec == bin.object->section_end()) return std::nullopt;
  const uint64_t index = (*sec)->getIndex();
  if (index >= bin.sections.size()) return std::nullopt;
  bool pc_relative = false;
  switch (rel.getType()) {
    case llvm::ELF::R_X86_64_PC8:
    case llvm::ELF::R_X86_64_PC16:
    case llvm::ELF::R_X86_64_PC32:
    case llvm::ELF::R_X86_64_PC64:
    case llvm::ELF::R_X86_64_PLT32:
    case llvm::ELF::R_X86_64_GOTPCREL:
    case llvm::ELF::R_X86_64_GOTPCRELX:
    case llvm::ELF::R_X86_64_REX_GOTPCRELX:
      pc_relative = true;
      break;
    default:
      break;
  }
  return section_target{static_cast<uint32_t>(index), addend, pc_relative};
}

// Mach-O relocation entries name symbols by index without LLVM checking the
// index against the symbol table; such an entry is treated as one without a
// symbol.
bool macho_symbol_ok(const obj::MachOObjectFile& macho, const obj::RelocationRef& rel) {
  llvm::MachO::any_relocation_info re = macho.getRelocation(rel.getRawDataRefImpl());
  if (macho.isRelocationScattered(re) || !macho.getPlainRelocationExternal(re)) return true;
  return macho.getPlainRelocationSymbolNum(re) < macho.getSymtabLoadCommand().nsyms;
}

// LLVM's relocation iterators themselves give up on the process for some
// malformed tables (see read_relocation_names).
bool relocations_iterable(const obj::ObjectFile& object, const obj::SectionRef& sec) {
  if (object.isELF()) return elf_relocations_readable(object, sec);
  if (auto* coff = llvm::dyn_cast<obj::COFFObjectFile>(&object)) {
    const obj::coff_section* s = coff->getCOFFSection(sec);
    return s && s->VirtualAddress == 0;
  }
  return true;
}

}  // namespace

bool relocations_safe(const obj::ObjectFile& object) {
  auto* macho = llvm::dyn_cast<obj::MachOObjectFile>(&object);
  for (const obj::SectionRef& sec : object.sections()) {
    if (auto* coff = llvm::dyn_cast<obj::COFFObjectFile>(&object)) {
      const obj::coff_section* s = coff->getCOFFSection(sec);
      if (s && s->NumberOfRelocations != 0 && s->VirtualAddress != 0) return false;
      for (const obj::RelocationRef& rel : sec.relocations()) {
        obj::symbol_iterator sym = rel.getSymbol();
        if (sym != object.symbol_end() && !coff_symbol_in_file(*coff, *sym)) return false;
      }
      continue;
    }
    if (!relocations_iterable(object, sec)) return false;
    if (macho)
      for (const obj::RelocationRef& rel : sec.relocations())
        if (!macho_symbol_ok(*macho, rel)) return false;
  }
  return true;
}

namespace {

void read_relocation_names(binary& bin) {
  const obj::ObjectFile& object = *bin.object;
  auto* macho = llvm::dyn_cast<obj::MachOObjectFile>(&object);
  auto* coff = llvm::dyn_cast<obj::COFFObjectFile>(&object);
  for (const obj::SectionRef& sec : object.sections()) {
    // ELF tables with a bad entry size or symbol-table link, and COFF
    // sections with relocations and an address, make LLVM end the process.
    if (!relocations_iterable(object, sec)) continue;
    auto target_sec = sec.getRelocatedSection();
    if (!target_sec) {
      llvm::consumeError(target_sec.takeError());
      continue;
    }
    if (*target_sec == object.section_end()) continue;
    uint64_t t = (*target_sec)->getIndex();
    if (t >= bin.sections.size() || !bin.sections[t].is_text) continue;
    // Relocation offsets count from the start of their section, while
    // symbol and instruction addresses include the section's address (not 0
    // for the later sections of a Mach-O object; always 0 for a COFF
    // section with relocations).
    uint64_t base = bin.sections[t].address;
    for (const obj::RelocationRef& rel : sec.relocations()) {
      if (macho && !macho_symbol_ok(*macho, rel)) continue;
      obj::symbol_iterator sym = rel.getSymbol();
      if (sym == object.symbol_end()) continue;
      if (object.isELF() && !elf_symbol_readable(object, *sym)) continue;
      if (coff && !coff_symbol_in_file(*coff, *sym)) continue;
      int64_t addend = 0;
      if (object.isELF()) {
        if (auto a = obj::ELFRelocationRef(rel).getAddend())
          addend = *a;
        else
          llvm::consumeError(a.takeError());
      }
      const relocation_key key{static_cast<uint32_t>(t), base + rel.getOffset()};
      bin.relocation_names.insert_or_assign(key, relocation_text(bin, *sym, addend));
      if (std::optional<section_target> st = section_target_of(bin, *sym, rel, addend))
        bin.section_targets.insert_or_assign(key, *st);
      else
        bin.section_targets.erase(key);
    }
  }
}

absl::Status open_error(std::string_view path, std::string_view text) {
  return absl::InvalidArgumentError(qelt::format("{}: {}", path, text));
}

}  // namespace

binary::binary() = default;
binary::~binary() = default;

std::function<void(llvm::Error)> dwarf_problem_handler(std::string path) {
  return [path = std::move(path)](llvm::Error err) {
    llvm::handleAllErrors(std::move(err), [&](const llvm::ErrorInfoBase& info) {
      add_notice(path, info.message());
    });
  };
}

const relocation_map::value_type* relocation_within(const binary& bin, uint32_t section,
                                                    uint64_t address, uint64_t end) {
  auto it = bin.relocation_names.lower_bound(relocation_key{section, address});
  if (it == bin.relocation_names.end() || it->first.first != section || it->first.second >= end)
    return nullptr;
  return &*it;
}

absl::StatusOr<std::unique_ptr<binary>> load_binary_from(std::unique_ptr<llvm::MemoryBuffer> buffer,
                                                         std::string_view path) {
  auto bin = std::make_unique<binary>();
  bin->file_path = std::string(path);
  // No LLVM context: bitcode is not read as IR and is refused here.
  auto made = obj::createBinary(buffer->getMemBufferRef(), /*Context=*/nullptr);
  if (!made) return open_error(path, llvm::toString(made.takeError()));
  bin->buffer = std::move(buffer);
  bin->owner = std::move(*made);
  if (!bin->owner->isObject())
    return open_error(path, "not an object file (archives/universal binaries: extract members first)");
  bin->object = llvm::cast<obj::ObjectFile>(bin->owner.get());
  bin->relocatable = bin->object->isRelocatableObject();

  auto tgt = make_target(bin->object->makeTriple(), bin->object->isCOFF() ? abi::win64 : abi::sysv);
  // Named like every other load error: with two binaries the reason alone
  // would not say which one was refused.
  if (!tgt.ok())
    return absl::Status(tgt.status().code(),
                        qelt::format("{}: {}", path, from_absl(tgt.status().message())));
  bin->target = std::move(*tgt);

  read_sections(*bin);
  {
    // The PLT's entries come from the relocations and the dynamic symbols
    // alone, so LLVM's scan of them runs beside the symbol tables' reading.
    binary& b = *bin;
    const llvm::MCSubtargetInfo* sti = b.target ? b.target->sti.get() : nullptr;
    std::jthread plt = start_aside(
        [&b, sti] { b.plt_entries = read_plt_entries(*b.object, b.relocatable, sti); });
    read_symbols(b);
    if (b.relocatable) read_relocation_names(b);
    // An object file's relocated jumps name no target of their own until
    // the names above are read.
    if (b.object->isELF() && b.target)
      size_to_code(b.symbols, b.sections, *b.target, [&b](uint32_t section, uint64_t lo, uint64_t hi) {
        return relocation_within(b, section, lo, hi) != nullptr;
      });
    b.function_names = function_name_index(b.symbols);
    for (uint32_t k = 0; k < b.symbols.size(); ++k)
      if (b.symbols[k].is_function)
        b.function_starts.push_back({b.symbols[k].address, b.symbols[k].section, k});
    b.cold_parts = std::any_of(b.symbols.begin(), b.symbols.end(), [](const symbol& s) {
      return s.is_function && s.name.ends_with(".cold");
    });
  }
  // Once the PLT's reader above has finished.
  bin->plt_addresses.reserve(bin->plt_entries.size());
  for (const plt_entry& e : bin->plt_entries) bin->plt_addresses.push_back(e.address);
  bin->plt_defined.reserve(bin->plt_entries.size());
  for (const plt_entry& e : bin->plt_entries)
    bin->plt_defined.push_back(function_named(bin->symbols, bin->function_names, e.name));
  return bin;
}

namespace {

// The bytes of the open regular file `fd`, named `path`: mapped when large,
// read otherwise. A mapping (or a read) that fails for memory is the run's
// out-of-memory case.
absl::StatusOr<std::unique_ptr<llvm::MemoryBuffer>> map_open_file(int fd, uint64_t size,
                                                                  std::string_view path) {
  auto buffer = llvm::MemoryBuffer::getOpenFile(fd, std::string(path), size,
                                                /*RequiresNullTerminator=*/false);
  if (!buffer) {
    if (buffer.getError() == std::errc::not_enough_memory)
      return absl::ResourceExhaustedError("out of memory");
    return open_error(path, buffer.getError().message());
  }
  // A file that shrinks from now on loses mapped pages.
  if ((*buffer)->getBufferKind() == llvm::MemoryBuffer::MemoryBuffer_MMap)
    note_mapped_file((*buffer)->getBufferStart(), (*buffer)->getBufferSize(), path);
  return std::move(*buffer);
}

// The bytes of a regular file, checked before anything is read (see
// core/regular_file.h). Large files are memory-mapped, not read: only the
// pages of the tables that loading walks are ever touched.
absl::StatusOr<std::unique_ptr<llvm::MemoryBuffer>> read_binary_file(std::string_view path) {
  const std::string name(path);
  absl::StatusOr<regular_file> file = open_regular_file(name, UINT64_MAX);
  if (!file.ok()) return open_error(path, from_absl(file.status().message()));
  // A mapping outlives its descriptor, which closes with `file`.
  return map_open_file(file->fd, file->size, path);
}

// Standard input: a regular file behind it is mapped as a named file is;
// anything else (a pipe, a device) is read to its end, up to
// max_stdin_bytes.
absl::StatusOr<std::unique_ptr<llvm::MemoryBuffer>> read_stdin() {
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
    return map_open_file(STDIN_FILENO, uint64_t(st.st_size), "-");
  // Read in pieces, so that no buffer is ever copied while it grows: the
  // most a run holds is the cap, then the input twice while it is joined.
  constexpr size_t piece = size_t{16} << 20;
  std::vector<std::unique_ptr<char[]>> pieces;
  size_t total = 0, in_last = piece;
  for (;;) {
    if (in_last == piece) {
      if (total > max_stdin_bytes)
        return open_error("-", qelt::format("standard input holds more than {} bytes",
                                            max_stdin_bytes));
      pieces.push_back(std::make_unique_for_overwrite<char[]>(piece));
      in_last = 0;
    }
    const ssize_t n = ::read(STDIN_FILENO, pieces.back().get() + in_last, piece - in_last);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return open_error("-", std::strerror(errno));
    if (n == 0) break;
    in_last += size_t(n);
    total += size_t(n);
  }
  auto joined = llvm::WritableMemoryBuffer::getNewUninitMemBuffer(total, "-");
  if (!joined) return absl::ResourceExhaustedError("out of memory");
  for (size_t k = 0, at = 0; k < pieces.size(); ++k, at += piece)
    std::memcpy(joined->getBufferStart() + at, pieces[k].get(), std::min(piece, total - at));
  pieces.clear();
  return std::unique_ptr<llvm::MemoryBuffer>(std::move(joined));
}

}  // namespace

absl::StatusOr<std::unique_ptr<binary>> load_binary(std::string_view path) {
  absl::StatusOr<std::unique_ptr<llvm::MemoryBuffer>> buffer;
  if (path == "-") {
    buffer = read_stdin();
    if (!buffer.ok()) return buffer.status();
  } else {
    buffer = read_binary_file(path);
    if (!buffer.ok()) return buffer.status();
  }
  // LLVM's Mach-O and COFF readers take some names as C strings that need
  // not end inside the file. Buffers that LLVM allocates, and mappings that
  // end inside a page (the rest of which reads as zeros), are followed by a
  // NUL; a mapping that ends exactly at a page boundary is not, so such a
  // file is copied, unless it is ELF, whose reader checks its string tables.
  const llvm::MemoryBuffer& mapped = **buffer;
  if (mapped.getBufferKind() == llvm::MemoryBuffer::MemoryBuffer_MMap &&
      mapped.getBufferSize() % llvm::sys::Process::getPageSizeEstimate() == 0 &&
      !mapped.getBuffer().starts_with("\x7f" "ELF")) {
    *buffer = llvm::MemoryBuffer::getMemBufferCopy(mapped.getBuffer(), mapped.getBufferIdentifier());
  }
  return load_binary_from(std::move(*buffer), path);
}

}  // namespace qelt
