// Source positions and subprogram entries read from a binary's DWARF.
//
// The binary's DWARF context is not thread-safe, so every use of it is
// serialised: `source_frames` takes the process-wide DWARF mutex itself (see
// stack_variables) and may run on any thread; `prepare_dwarf` runs while no
// worker pool runs and nothing else reads that binary's DWARF (on a thread of
// its own or the caller's); `find_subprogram_die` takes no
// lock, and its caller holds the mutex or runs while no pool runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"

#include <llvm/DebugInfo/DWARF/DWARFDie.h>

namespace llvm {
class DWARFContext;
}

namespace qelt {

struct dwarf_reader;
struct func;

// Makes the binary's DWARF context and LLVM's map from code addresses to
// compile units now, and with `index_subprograms` the index of every
// subprogram entry as well, so that the first lookup on a worker does not
// make them while it holds the DWARF lock and every other worker that needs
// DWARF waits. The index parses every entry of the binary: worth it when
// many functions are analysed, since the first function without DWARF of its
// own at its start makes it anyway. Nothing happens without DWARF. Call on
// the calling thread while no pool runs.
void prepare_dwarf(const dwarf_reader& dw, bool index_subprograms);

// Where an instruction comes from: the innermost inlining frame at it.
struct source_line {
  std::string file;      // absolute path (resolved against the unit's directory)
  std::string function;  // short name of the innermost (possibly inlined) function
  uint32_t line = 0;     // never 0
};

// File, line and function of the innermost frame at `address`; none without
// DWARF, outside every unit, or where the line table says line 0. Safe to
// call from any thread: it holds the process-wide DWARF mutex (see
// stack_variables), as LLVM parses line tables on first use.
std::optional<source_line> source_frames(const dwarf_reader& dw, const func& f,
                                         uint64_t address);

// The subprograms that the DWARF marks as never returning (DW_AT_noreturn,
// on the entry or on the declaration it completes): where those with code
// start, and the names that those without (declarations of functions of
// other objects) and those with code go by. Plain data, read on any thread
// without a lock.
struct dwarf_noreturn_callees {
  absl::flat_hash_set<std::pair<uint64_t, uint64_t>> starts;  // (section or 0, low PC)
  absl::flat_hash_set<std::string> names;  // linkage names; plain names of C functions
  bool relocatable = false;                 // starts name their section

  // A subprogram that never returns starts at `address` of `section`.
  bool at(uint32_t section, uint64_t address) const;
};

// The binary's noreturn subprograms; null without DWARF. The first call
// indexes every subprogram entry (see find_subprogram_die); it holds the
// DWARF mutex while it reads, so it may run on any thread.
std::shared_ptr<const dwarf_noreturn_callees> noreturn_callees(const dwarf_reader& dw);
// Every inlining frame at `address`, innermost first: the innermost frame's
// line is the instruction's, each outer frame's the call site that inlined
// the frame inside it. A frame of the function inside it at that function's
// declaration line (gcc's description of a clone or part as inlined into
// itself) is no call site and is left out. Empty where source_frames has no
// answer; a frame without a function name has an empty one. Thread-safe as
// source_frames.
std::vector<source_line> inline_frames(const dwarf_reader& dw, const func& f, uint64_t address);

// The DW_TAG_subprogram whose low PC is the function's first address (and, in a
// relocatable binary, lies in the function's section); invalid when none.
// The first lookup that misses LLVM's address map indexes every subprogram of
// the binary (kept with the reader), so callers need the same serialisation
// as for the reader's other uses.
llvm::DWARFDie find_subprogram_die(const dwarf_reader& dw, const func& f,
                                   llvm::DWARFContext& ctx);

}  // namespace qelt
