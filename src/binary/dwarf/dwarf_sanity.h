// Checks that keep damaged DWARF away from LLVM code paths that trust it.
//
// LLVM's DWARF reader tolerates most damage by reporting errors, but a few
// half-read states make later queries crash or run away. The DWARF services
// ask these checks before they let LLVM look into a unit.
#pragma once

namespace llvm {
class DWARFUnit;
}

namespace qelt {

// False for a unit that LLVM must not be asked about: one that yields no
// DIEs, one whose string-offsets contribution did not parse (LLVM then sets
// up no location-list table for it), and one whose DWARF 5 line table header
// names a form LLVM cannot read or more entries than its bytes can hold.
bool dwarf_unit_usable(llvm::DWARFUnit& unit);

// False for a unit whose entries (or only its first, the unit's own) LLVM
// would read past the end of their section: an attribute value overruns it
// before the entry ends.
bool dwarf_dies_in_bounds(const llvm::DWARFUnit& unit, bool unit_die_only = false);

}  // namespace qelt
