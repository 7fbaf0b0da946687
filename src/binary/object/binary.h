// One loaded input file: the LLVM object that reads it, its target, its
// sections, its function and marker symbols, the names that the relocations of
// a relocatable object point at, and a place for the DWARF reader that
// binary/dwarf makes on first use.
//
// A `binary` is built once by `load_binary` and read-only afterwards (readers on
// worker threads take no locks); the only exception is the DWARF state, a
// cache that `dwarf_context` (binary/dwarf/dwarf_context.h) fills through a
// constant `binary`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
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

struct addressed_index;
struct callee_write_cache;
struct dwarf_state;
struct eh_frame_index;
struct noreturn_cache;
struct symbol_name_forms;
struct vector_call_cache;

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

  // The file was looked at for DWARF (by `dwarf_context`) and has none. Safe
  // on any thread at any time: a worker that sees true needs no DWARF lock.
  bool dwarf_known_absent() const {
    return dwarf_tried.load(std::memory_order_acquire) && dwarf == nullptr;
  }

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
  // Relocatable objects only: the name each relocation in a code section
  // points at; empty otherwise.
  relocation_map relocation_names;
  // The entries of `relocation_names` whose symbol is a section symbol,
  // under the same keys.
  absl::btree_map<relocation_key, section_target> section_targets;
  // Linked ELF files only: the PLT stubs, sorted by address.
  std::vector<plt_entry> plt_entries;
  // The DWARF reader and its caches, which binary/dwarf/dwarf_context.h
  // defines, makes on first use and locks; null when the file has none.
  mutable std::shared_ptr<dwarf_state> dwarf;
  // Set after `dwarf`, which is never changed again.
  mutable std::atomic<bool> dwarf_tried = false;
  // The symbols' name forms for matching (binary/region/symbol_match.h), made once
  // on the first match.
  mutable std::once_flag name_forms_made;
  mutable std::shared_ptr<const symbol_name_forms> name_forms;
  // The function symbols in order of name, then of the table (indices into
  // `symbols`), made on the first lookup by name (function_by_name in
  // binary/object/function_names.h).
  mutable std::once_flag function_names_made;
  mutable std::vector<uint32_t> function_names;
  // What the binary's own functions write, for the calls to them
  // (analysis/callee_writes.h), made on the first such call.
  mutable std::once_flag callee_writes_made;
  mutable std::shared_ptr<callee_write_cache> callee_writes;
  // The frame descriptions with exception data (binary/object/eh_tables.h),
  // read on the first question about landing pads.
  mutable std::once_flag eh_frames_made;
  mutable std::shared_ptr<const eh_frame_index> eh_frames;
  // What the binary's own functions pass each other in vector registers
  // (analysis/vector_calls.h), made on the first question.
  mutable std::once_flag vector_calls_made;
  mutable std::shared_ptr<vector_call_cache> vector_calls;
  // Which of the binary's own code never returns (analysis/noreturn_calls.h),
  // made on the first call to it.
  mutable std::once_flag noreturn_code_made;
  mutable std::shared_ptr<noreturn_cache> noreturn_code;
  // The names of the places the code addresses (binary/object/addressed.h),
  // made on the first lookup.
  mutable std::once_flag addressed_made;
  mutable std::shared_ptr<const addressed_index> addressed;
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
