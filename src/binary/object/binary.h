// One loaded input file: the LLVM object that reads it, its target, its
// sections, its function and marker symbols, and the names that the
// relocations of a relocatable object point at.
//
// A `binary` is built once by `load_binary` and read-only afterwards (readers
// on worker threads take no locks). What a run learns of it later (its DWARF
// reader, indexes made on first use, the analyses' memos) is kept by the run
// beside it (binary/region/binary_caches.h, analysis/analysis_caches.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"
#include "absl/status/statusor.h"
#include "binary/object/plt.h"
#include "binary/object/symbol.h"
#include "binary/machine/target.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/Support/Error.h"

namespace llvm {
class MemoryBuffer;
namespace object {
class Binary;
class ObjectFile;
}  // namespace object
}  // namespace llvm

namespace qelt {

// Key of a relocation name: (index of the code section the relocation applies
// to, address of the relocated bytes). The address is the section's address
// plus the relocation's offset in it, so that it can be looked up by the
// address of the instruction that holds the relocated field in every format
// (Mach-O object sections do not all start at 0).
using relocation_key = std::pair<uint32_t, uint64_t>;
using relocation_map = absl::btree_map<relocation_key, std::string>;

// Where a relocation through an ELF section symbol points: the section and
// the addend. LLVM names such a symbol after its section, so the name alone
// loses the place; the instruction holding the field gives it back (see
// relocation_label).
struct section_target {
  uint32_t section = 0;
  int64_t addend = 0;
  // The field holds a distance from the end of its instruction (a branch
  // displacement, a RIP-relative operand) rather than an address.
  bool pc_relative = false;
};

struct binary {
  binary();
  ~binary();
  binary(const binary&) = delete;
  binary& operator=(const binary&) = delete;

  // The path exactly as passed to `load_binary`.
  std::string file_path;
  std::unique_ptr<llvm::object::Binary> owner;
  // The file's bytes (memory-mapped when large); every view points into it.
  std::unique_ptr<llvm::MemoryBuffer> buffer;
  // `owner` seen as an object file; never null in a loaded binary.
  const llvm::object::ObjectFile* object = nullptr;
  // A relocatable object: its sections may share addresses, so every lookup
  // by address also names the section.
  bool relocatable = false;
  std::unique_ptr<::qelt::target> target;
  // Indexed by the object file's section index; gaps hold default records.
  std::vector<::qelt::section> sections;
  // Function and marker symbols, sorted by `symbol_order` and de-duplicated.
  std::vector<::qelt::symbol> symbols;
  // The demangled names and stems that the views of `symbols` point into (a
  // block per slice of the table); their names and suffixes point into
  // `buffer`.
  std::vector<std::unique_ptr<char[]>> symbol_texts;
  // Relocatable objects only: the name each relocation in a code section
  // points at; empty otherwise.
  relocation_map relocation_names;
  // The entries of `relocation_names` whose symbol is a section symbol,
  // under the same keys.
  absl::btree_map<relocation_key, section_target> section_targets;
  // Linked ELF files only: the PLT stubs, sorted by address.
  std::vector<plt_entry> plt_entries;
  // The addresses of `plt_entries`, in their order: a search by address
  // reads these rather than the far larger entries.
  std::vector<uint64_t> plt_addresses;
  // The function symbols in order of name, then of the table (indices into
  // `symbols`), for function_by_name (binary/object/function_names.h).
  std::vector<uint32_t> function_names;
  // The function symbols' places, in table order (so sorted by section,
  // then address), with their indices in `symbols`: the searches by address
  // read these rather than the far larger symbols. Empty where loading did
  // not make them; the searches then read the symbols.
  struct function_start {
    uint64_t address = 0;
    uint32_t section = 0;
    uint32_t index = 0;
  };
  std::vector<function_start> function_starts;
  // Some function symbol's name ends in ".cold": the compiler split a cold
  // part off a function. Where none does, no function's other part needs
  // looking for. True where loading did not work it out.
  bool cold_parts = true;
  // By PLT entry: the index in `symbols` of the function that
  // function_by_name finds for the entry's name, or UINT32_MAX for none.
  // Calls through the PLT are many in a shared object that calls its own
  // exported functions, and each would search the names again.
  std::vector<uint32_t> plt_defined;
};

// Standard input that is no regular file is read up to this many bytes.
inline constexpr uint64_t max_stdin_bytes = 256ull << 20;

// Opens the file at `path` ("-": standard input) and builds its `binary`.
// Archives, universal files, LLVM bitcode, unreadable paths and machines
// other than x86-64 are refused with a status whose message starts with the path (or is the target's); a
// file that cannot be mapped for want of memory gives ResourceExhausted "out
// of memory".
absl::StatusOr<std::unique_ptr<binary>> load_binary(std::string_view path);

// The same over bytes already in memory (which should end in a NUL past their
// size, as LLVM's buffers made from files or copies do); `path` names them in
// messages and becomes `file_path`.
absl::StatusOr<std::unique_ptr<binary>> load_binary_from(std::unique_ptr<llvm::MemoryBuffer> buffer,
                                                         std::string_view path);

// The first relocation of code section `section` whose relocated bytes start
// in [address, end), such as inside one instruction; null when there is none.
const relocation_map::value_type* relocation_within(const binary& bin, uint32_t section,
                                                    uint64_t address, uint64_t end);

// Whether every relocation of the file can be applied by LLVM's DWARF
// reader, which walks them all when it is made.
bool relocations_safe(const llvm::object::ObjectFile& object);

// Handed to LLVM's DWARF reader of the file at `path` for recoverable errors
// and warnings: each becomes a problem of that file (core/notices.h), which
// the driver reports once per kind with a count; a malformed DWARF section
// otherwise shows only as missing source data.
std::function<void(llvm::Error)> dwarf_problem_handler(std::string path);

}  // namespace qelt
