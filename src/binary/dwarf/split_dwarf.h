// Split DWARF: the compiler leaves most of a unit's debug information in a
// file of its own, named by the unit's DW_AT_dwo_name (relative to its
// DW_AT_comp_dir), or gathered in a package beside the binary (its path and
// ".dwp"). LLVM's reader opens these by itself, with a blocking open and no
// check of what it opens, when it is asked about the inlining at an address
// of such a unit; and it reports what it finds wrong in them on standard
// error, through handlers of its own. The paths and the files come from the
// binary, so each file is read here first, by a reader of qelt's own whose
// problems become the file's notices (core/notices.h): LLVM opens only a
// file, and reads only a unit, that this reading found sound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"

namespace llvm {
class DWARFUnit;
}

namespace qelt {

struct dwarf_reader;
struct split_file;

// A split-DWARF file larger than this is not opened.
inline constexpr uint64_t max_split_dwarf_bytes = 4ull << 30;

// What is known of one binary's split-DWARF files and units; filled as
// units are asked about.
struct split_dwarf_checks {
  split_dwarf_checks();
  ~split_dwarf_checks();
  // By the path LLVM would open.
  absl::flat_hash_map<std::string, std::unique_ptr<split_file>> files;
  // Skeleton unit -> its split unit may be read.
  absl::flat_hash_map<const llvm::DWARFUnit*, bool> units;
};

// Whether LLVM may be asked about the inlining in `unit` of `bin` and so
// open its split file: the unit names no split file, or the file LLVM would
// take for it (the package when there is one that LLVM can open, else the
// unit's own file) passed the checks here (a regular file of at most
// max_split_dwarf_bytes, sound unit indexes, nothing wrong when read) and
// holds a sound split unit for it, or there is no file LLVM could open at
// all. A refused unit has no inlining data, as when its file is missing.
// Each file and unit is checked once; same threading rules as the DWARF
// reader (binary/dwarf/dwarf_context.h).
bool split_dwarf_openable(const dwarf_reader& dw, llvm::DWARFUnit& unit);

// The split unit that skeleton `unit` names, with all its entries read, when
// its file may be opened (split_dwarf_openable), LLVM could read it and it
// passes the unit checks of binary/dwarf/dwarf_sanity.h; null otherwise and for a
// unit that names no split file. Same threading rules as the DWARF reader.
llvm::DWARFUnit* split_unit_of(const dwarf_reader& dw, llvm::DWARFUnit& unit);

// `unit` names a split unit that split_unit_of cannot give: its inlining
// and the names of its functions are then unknown.
bool split_unit_missing(const dwarf_reader& dw, llvm::DWARFUnit& unit);

}  // namespace qelt
