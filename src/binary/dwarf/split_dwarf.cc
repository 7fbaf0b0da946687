#include "binary/dwarf/split_dwarf.h"

#include <memory>
#include <string>

#include <llvm/ADT/SmallString.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFObject.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Support/Path.h>

#include "binary/object/binary.h"
#include "binary/dwarf/dwarf_context.h"
#include "binary/dwarf/dwarf_sanity.h"
#include "core/regular_file.h"

namespace qelt {

namespace {

// LLVM may open `path`: it is a regular file within the cap, or LLVM's own
// open fails at once as well (no such file, not permitted).
bool openable(const std::string& path) {
  absl::StatusOr<regular_file> file = open_regular_file(path, max_split_dwarf_bytes);
  if (file.ok()) return true;
  const absl::StatusCode code = file.status().code();
  return code == absl::StatusCode::kNotFound || code == absl::StatusCode::kPermissionDenied;
}

// The path LLVM opens for a skeleton unit, built as LLVM builds it: the DWO
// name, after the compilation directory when the name is relative. None
// when the unit names no file or has no DWO id, since LLVM then opens
// nothing.
std::optional<std::string> split_file_of(llvm::DWARFUnit& unit) {
  if (unit.isDWOUnit()) return std::nullopt;
  llvm::DWARFDie die = unit.getUnitDIE();
  if (!die) return std::nullopt;
  std::optional<const char*> name = llvm::dwarf::toString(die.find(
      unit.getVersion() >= 5 ? llvm::dwarf::DW_AT_dwo_name : llvm::dwarf::DW_AT_GNU_dwo_name));
  if (!name || *name == nullptr) return std::nullopt;
  std::optional<const char*> dir = llvm::dwarf::toString(die.find(llvm::dwarf::DW_AT_comp_dir));
  llvm::SmallString<128> path;
  if (llvm::sys::path::is_relative(*name) && dir && *dir && **dir)
    llvm::sys::path::append(path, *dir);
  llvm::sys::path::append(path, *name);
  if (!unit.getDWOId()) return std::nullopt;
  return std::string(path.str());
}

}  // namespace

bool split_dwarf_openable(const binary& bin, llvm::DWARFUnit& unit) {
  // The unit is one of the binary's DWARF reader, made with its state.
  std::shared_ptr<split_dwarf_checks>& made = bin.dwarf->split;
  if (!made) made = std::make_shared<split_dwarf_checks>();
  split_dwarf_checks& checks = *made;
  auto [known, fresh] = checks.units.try_emplace(&unit, true);
  if (!fresh) return known->second;
  std::optional<std::string> own = split_file_of(unit);
  if (!own) return true;
  // LLVM looks for the package first, under its binary's name.
  if (!checks.package_openable)
    checks.package_openable =
        openable((unit.getContext().getDWARFObj().getFileName() + ".dwp").str());
  known->second = *checks.package_openable && openable(*own);
  return known->second;
}

llvm::DWARFUnit* split_unit_of(const binary& bin, llvm::DWARFUnit& unit) {
  if (unit.isDWOUnit() || !split_file_of(unit) || !split_dwarf_openable(bin, unit)) return nullptr;
  // The skeleton's own entry when LLVM found no split unit.
  llvm::DWARFDie top = unit.getNonSkeletonUnitDIE(/*ExtractUnitDIEOnly=*/true);
  llvm::DWARFUnit* split = top ? top.getDwarfUnit() : nullptr;
  if (split == nullptr || split == &unit || !split->isDWOUnit()) return nullptr;
  if (!dwarf_unit_usable(*split)) return nullptr;
  return split;
}

bool split_unit_missing(const binary& bin, llvm::DWARFUnit& unit) {
  return !unit.isDWOUnit() && split_file_of(unit) && split_unit_of(bin, unit) == nullptr;
}

}  // namespace qelt
