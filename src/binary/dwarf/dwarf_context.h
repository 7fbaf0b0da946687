// The DWARF reader of a loaded binary and the caches kept beside it, made on
// the first use. A `dwarf_reader` is owned by the run that reads the binary
// (one per binary, outliving every function decoded from it), so that the
// `binary` itself stays read-only after loading.
//
// Not thread-safe: while worker threads run, every caller holds the one
// process-wide DWARF mutex (binary/dwarf/dwarf_lock.h); without the mutex
// only one thread uses a binary's DWARF at a time: the main thread while no
// pool runs, or the thread of `prepare_dwarf`, which the caller joins before
// any worker starts.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace llvm {
class DWARFContext;
class Error;
}  // namespace llvm

namespace qelt {

struct binary;
struct dwarf_subprogram_index;
struct split_dwarf_checks;
struct dwarf_unit_checks;

struct dwarf_state {
  dwarf_state();
  ~dwarf_state();

  std::unique_ptr<llvm::DWARFContext> context;  // never null
  // Subprogram entries of the DWARF by first address, made on the first
  // subprogram lookup.
  std::shared_ptr<dwarf_subprogram_index> subprograms;
  // Which split-DWARF files LLVM may open (binary/dwarf/split_dwarf.h), made
  // on the first inlining lookup.
  std::shared_ptr<split_dwarf_checks> split;
  // Which units the lookups by address may read (binary/dwarf/dwarf.cc),
  // each unit checked on its first lookup.
  std::shared_ptr<dwarf_unit_checks> units;
};

// The place of one binary's DWARF state. Safe to share between threads under
// the rules above; `known_absent` needs no lock at all.
struct dwarf_reader {
  explicit dwarf_reader(const binary& bin);
  ~dwarf_reader();
  dwarf_reader(const dwarf_reader&) = delete;
  dwarf_reader& operator=(const dwarf_reader&) = delete;

  // The file was looked at for DWARF (by `dwarf_context`) and has none. Safe
  // on any thread at any time: a worker that sees true needs no DWARF lock.
  bool known_absent() const { return tried.load(std::memory_order_acquire) && state == nullptr; }

  const binary& bin;
  // Null until made, and when the file has none.
  mutable std::shared_ptr<dwarf_state> state;
  // Set after `state`, which is never changed again.
  mutable std::atomic<bool> tried = false;
};

// The binary's DWARF reader, made on the first call; null when the file has
// no ".debug_info", "__debug_info" or ".zdebug_info" section (looked for
// once), or when its DWARF cannot be read safely.
//
// A file whose debug information is in a form the reader does not take
// (sections in the old GNU compression, ".zdebug_*", which LLVM no longer
// decompresses, or, in a file without DWARF, CodeView, ".debug$S") says so
// once, as a notice of the file (core/notices.h), on this first call.
llvm::DWARFContext* dwarf_context(const dwarf_reader& dw);

// Whether `bin` carries debug information, read or not: a DWARF section (by
// the names dwarf_context looks for) or one of the forms dwarf_context
// leaves unread.
bool has_debug_information(const binary& bin);


}  // namespace qelt
