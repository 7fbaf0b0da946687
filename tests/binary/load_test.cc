// Loading: which files load and which are refused with what message, the
// section table, the relocation names and the DWARF context.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "binary/dwarf/dwarf_context.h"
#include "binary/object/binary.h"
#include "gtest/gtest.h"
#include "llvm/Object/COFF.h"
#include "llvm/Support/MemoryBuffer.h"
#include "support/loaded.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::count_named;
using test::fixture;
using test::section_index;
using test::section_named;
using test::symbol_named;

struct format_case {
  const char* fixture;
  bool relocatable;
  const char* first_int_param;  // tells the ABI of the register model
  const char* function;         // a function the table must hold, cleaned
};

TEST(LoadBinary, LoadsEveryObjectFormat) {
  const format_case cases[] = {
      {"bin_syms.o", true, "rdi", "first"},
      {"bin_prog.o", true, "rdi", "bin_sum"},
      {"bin_prog", false, "rdi", "bin_sum"},
      {"bin_prog_stripped", false, "rdi", "bin_sum"},
      {"bin_lib.so", false, "rdi", "bin_add"},
      {"bin_lib_stripped.so", false, "rdi", "bin_add"},
      {"bin_prog_coff.o", true, "rcx", "bin_add"},
      {"bin_prog_macho.o", true, "rdi", "main"},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.fixture);
    std::string path = fixture(c.fixture);
    auto bin = load_binary(path);
    ASSERT_TRUE(bin.ok()) << bin.status();
    EXPECT_EQ((*bin)->file_path, path);
    EXPECT_NE((*bin)->object, nullptr);
    EXPECT_EQ((*bin)->relocatable, c.relocatable);
    const reg_model& regs = (*bin)->target->regs;
    ASSERT_FALSE(regs.int_params.empty());
    EXPECT_EQ(regs.unit_name(regs.int_params[0]), c.first_int_param);
    EXPECT_EQ(count_named(**bin, c.function), 1u);
    if (!c.relocatable) EXPECT_TRUE((*bin)->relocation_names.empty());
  }
}

TEST(LoadBinary, RefusesWhatIsNoX86_64ObjectFile) {
  struct refusal {
    std::string path;
    absl::StatusCode code;
    std::string message;  // whole message, or its start when `prefix`
    bool prefix;
  };
  const std::string missing = fixture("bin_no_such_file.o");
  const std::string not_object = ": not an object file (archives/universal binaries: extract members first)";
  const refusal cases[] = {
      {missing, absl::StatusCode::kInvalidArgument, missing + ": No such file or directory", false},
      {fixture("bin_archive.a"), absl::StatusCode::kInvalidArgument, fixture("bin_archive.a") + not_object,
       false},
      {fixture("bin_fat.o"), absl::StatusCode::kInvalidArgument, fixture("bin_fat.o") + not_object, false},
      {fixture("bin_prog.bc"), absl::StatusCode::kInvalidArgument, fixture("bin_prog.bc") + ": ", true},
      {fixture("bin_prog_i386.o"), absl::StatusCode::kUnimplemented,
       fixture("bin_prog_i386.o") + ": unsupported architecture: i386", true},
      {fixture("bin_no_machine.o"), absl::StatusCode::kUnimplemented,
       fixture("bin_no_machine.o") + ": unsupported architecture: unknown--", false},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.path);
    auto bin = load_binary(c.path);
    ASSERT_FALSE(bin.ok());
    EXPECT_EQ(bin.status().code(), c.code);
    std::string message(bin.status().message());
    if (c.prefix)
      EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    else
      EXPECT_EQ(message, c.message);
  }
  // Bitcode is refused with LLVM's own text, not as "not an object file".
  auto bc = load_binary(fixture("bin_prog.bc"));
  EXPECT_EQ(std::string(bc.status().message()).find("not an object file"), std::string::npos);
}

TEST(LoadBinary, SectionTable) {
  auto bin = load_binary(fixture("bin_handmade.o"));
  ASSERT_TRUE(bin.ok()) << bin.status();
  struct expected_section {
    const char* name;
    uint64_t alignment;
    bool is_text;
    size_t contents;
  };
  const expected_section cases[] = {
      {".text", 1, true, 0x15},   // alignment field 0
      {".text.odd", 16, true, 1}, // alignment field 24
      {".rodata", 8, false, 0},   // no contents kept for data
  };
  for (const expected_section& c : cases) {
    SCOPED_TRACE(c.name);
    const section* sec = section_named(**bin, c.name);
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->alignment, c.alignment);
    EXPECT_EQ(sec->is_text, c.is_text);
    EXPECT_EQ(sec->contents.size(), c.contents);
  }
  // Index 0 of an ELF file is the null section: a default record.
  const section& null = (*bin)->sections.at(0);
  EXPECT_EQ(null.name, "");
  EXPECT_FALSE(null.is_text);
  EXPECT_EQ(null.alignment, 1u);
  // Code bytes are views into the file's buffer, not copies.
  const section* text = section_named(**bin, ".text");
  const char* start = (*bin)->buffer->getBufferStart();
  EXPECT_GE(reinterpret_cast<const char*>(text->contents.data()), start);
  EXPECT_LE(reinterpret_cast<const char*>(text->contents.data() + text->contents.size()),
            (*bin)->buffer->getBufferEnd());
}

TEST(LoadBinary, RelocationNames) {
  struct reloc_case {
    const char* fixture;
    const char* section;
    uint64_t address;
    const char* text;  // null: no entry
  };
  const reloc_case cases[] = {
      // A call to a mangled global function: demangled, no addend.
      {"bin_syms.o", ".text", 0x41, "foo()"},
      // Through a section symbol: LLVM names it after its section.
      {"bin_syms.o", ".text", 0x48, ".rodata.str"},
      // The same callee from a second code section at address 0.
      {"bin_syms.o", ".text.other", 0x1, "foo()"},
      // Relocations in data sections are not kept.
      {"bin_syms.o", ".data", 0x0, nullptr},
      // A symbol without a name: its section, with a positive addend only.
      {"bin_handmade.o", ".text", 0x1, ".rodata+0x40"},
      {"bin_handmade.o", ".text", 0x6, ".rodata"},
      {"bin_handmade.o", ".text", 0xb, ".rodata"},
      // Two relocations at one offset: the later one wins.
      {"bin_handmade.o", ".text", 0x10, "later"},
      // Mach-O offsets count from their section, which need not start at 0;
      // the names lose their leading "_" as the symbols' names do.
      {"bin_macho_sections.o", "__text", 0x1, "callee"},
      {"bin_macho_sections.o", "__text2", 0x6 + 0x2, "other_callee"},
      {"bin_macho_sections.o", "__text2", 0x2, nullptr},
  };
  for (const reloc_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>{c.fixture, c.section}) +
                 " " + std::to_string(c.address));
    auto bin = load_binary(fixture(c.fixture));
    ASSERT_TRUE(bin.ok()) << bin.status();
    uint32_t index = section_index(**bin, c.section);
    auto found = (*bin)->relocation_names.find(relocation_key{index, c.address});
    if (!c.text) {
      EXPECT_EQ(found, (*bin)->relocation_names.end());
    } else {
      ASSERT_NE(found, (*bin)->relocation_names.end());
      EXPECT_EQ(found->second, c.text);
    }
  }
}

TEST(LoadBinary, DwarfContextIsMadeOnceAndOnlyWithDebugInfo) {
  // ".debug_info" in ELF and COFF, "__debug_info" in Mach-O.
  for (const char* name : {"bin_prog.o", "bin_prog_coff.o", "bin_prog_macho.o"}) {
    SCOPED_TRACE(name);
    auto with = load_binary(fixture(name));
    ASSERT_TRUE(with.ok()) << with.status();
    const dwarf_reader dw(**with);
    EXPECT_FALSE(dw.known_absent());
    llvm::DWARFContext* first = dwarf_context(dw);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(dwarf_context(dw), first);
    EXPECT_FALSE(dw.known_absent());
  }
  auto without = load_binary(fixture("bin_syms.o"));
  ASSERT_TRUE(without.ok()) << without.status();
  const dwarf_reader dw(**without);
  // Not known before anyone looked.
  EXPECT_FALSE(dw.known_absent());
  EXPECT_EQ(dwarf_context(dw), nullptr);
  EXPECT_TRUE(dw.tried);
  EXPECT_TRUE(dw.known_absent());
  EXPECT_EQ(dwarf_context(dw), nullptr);
}

// Broken headers and tables: loading goes on past the bad pieces, and sizes
// stay inside their sections.
TEST(LoadBinary, SkipsBrokenPieces) {
  auto hostile = load_binary(fixture("bin_hostile.o"));
  ASSERT_TRUE(hostile.ok()) << hostile.status();
  // Relocation tables with entry size 0, a symbol index past the table and
  // a link to no section are all skipped.
  EXPECT_TRUE((*hostile)->relocation_names.empty());
  struct sized {
    const char* name;
    uint64_t size;
  };
  const sized cases[] = {
      {"inside", 0xb},  // a huge ELF size cut at the section's end
      {"past_end", 0},  // starts after its section's end
      {"top", 7},       // a section at the top of the address space
  };
  for (const sized& c : cases) {
    SCOPED_TRACE(c.name);
    const symbol* sym = symbol_named(**hostile, c.name);
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->size, c.size);
  }
  // Its DWARF reader is made without the unreadable relocations.
  EXPECT_NE(dwarf_context(dwarf_reader(**hostile)), nullptr);
  // A symbol table that runs past the end of the file is not read at all.
  auto bad_symtab = load_binary(fixture("bin_bad_symtab.o"));
  ASSERT_TRUE(bad_symtab.ok()) << bad_symtab.status();
  EXPECT_TRUE((*bad_symtab)->symbols.empty());
  // Debug information that claims to decompress to petabytes gets no reader.
  auto huge = load_binary(fixture("bin_huge_compressed.o"));
  ASSERT_TRUE(huge.ok()) << huge.status();
  EXPECT_EQ(dwarf_context(dwarf_reader(**huge)), nullptr);
  EXPECT_EQ(count_named(**huge, "f"), 1u);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LoadBinary, TruncatedFilesLoadOrAreRefused) {
  for (const char* name : {"bin_syms.o", "bin_prog", "bin_prog_coff.o", "bin_prog_macho.o"}) {
    std::string bytes = read_file(fixture(name));
    ASSERT_FALSE(bytes.empty());
    for (size_t keep : {size_t{0}, size_t{4}, size_t{20}, size_t{64}, bytes.size() / 3,
                        bytes.size() / 2, bytes.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(keep));
      auto buffer = llvm::MemoryBuffer::getMemBufferCopy(bytes.substr(0, keep), name);
      auto bin = load_binary_from(std::move(buffer), name);
      if (!bin.ok()) {
        std::string message(bin.status().message());
        EXPECT_FALSE(message.empty());
        continue;
      }
      for (const symbol& sym : (*bin)->symbols) {
        const section& sec = (*bin)->sections.at(sym.section);
        EXPECT_TRUE(sec.is_text);
        EXPECT_LE(sym.size, section_end(sec) - std::min(sym.address, section_end(sec)));
      }
    }
  }
}

// Header fields that point or count far past the end of the file.
TEST(LoadBinary, CorruptHeaderFieldsAreSurvived) {
  struct patch {
    const char* fixture;
    size_t offset;
    std::string bytes;  // little-endian
    size_t offset2 = 0;  // a second field, when not 0
    std::string bytes2 = {};
  };
  // Where the first relocation of the COFF object's first section with
  // relocations lies: its symbol index is patched beside the symbol count.
  size_t coff_reloc = 0;
  {
    auto coff = load_binary(fixture("bin_prog_coff.o"));
    ASSERT_TRUE(coff.ok()) << coff.status();
    auto* file = llvm::cast<llvm::object::COFFObjectFile>((*coff)->object);
    for (const llvm::object::SectionRef& sec : file->sections()) {
      const llvm::object::coff_section* s = file->getCOFFSection(sec);
      if (s->NumberOfRelocations != 0) {
        coff_reloc = s->PointerToRelocations;
        break;
      }
    }
    ASSERT_NE(coff_reloc, 0u);
  }
  const std::string far_count("\xeb\xff\xff\xff", 4);
  const patch cases[] = {
      {"bin_prog_coff.o", 12, far_count},  // symbol count
      {"bin_prog_coff.o", 12, far_count, coff_reloc + 4, std::string("\x00\xf0\xff\xff", 4)},
      {"bin_prog_coff.o", 8, std::string("\x00\x00\x00\xf0", 4)},    // symbol table offset
      {"bin_prog.o", 0x28, std::string("\x00\x00\x00\x00\x00\x00\x00\x10", 8)},  // e_shoff
      {"bin_prog.o", 0x3c, std::string("\xff\xff", 2)},                 // e_shnum
      {"bin_prog_macho.o", 16, std::string("\xff\xff\x00\x00", 4)},  // ncmds
  };
  for (const patch& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " at " + std::to_string(c.offset));
    std::string bytes = read_file(fixture(c.fixture));
    ASSERT_GE(bytes.size(), c.offset + c.bytes.size());
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    if (c.offset2) {
      ASSERT_GE(bytes.size(), c.offset2 + c.bytes2.size());
      bytes.replace(c.offset2, c.bytes2.size(), c.bytes2);
    }
    auto bin = load_binary_from(llvm::MemoryBuffer::getMemBufferCopy(bytes, c.fixture), c.fixture);
    if (!bin.ok()) {
      EXPECT_FALSE(bin.status().message().empty());
      continue;
    }
    dwarf_context(dwarf_reader(**bin));
    for (const symbol& sym : (*bin)->symbols) EXPECT_TRUE((*bin)->sections.at(sym.section).is_text);
  }
}

}  // namespace
}  // namespace qelt
