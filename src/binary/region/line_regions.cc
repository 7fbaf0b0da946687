#include "binary/region/line_regions.h"

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "binary/object/binary.h"
#include "binary/object/demangle.h"
#include "binary/dwarf/dwarf_sanity.h"
#include "binary/dwarf/dwarf_context.h"
#include "binary/dwarf/split_dwarf.h"
#include "binary/region/symbol_match.h"
#include "core/absl_view.h"
#include "core/glob.h"
#include "llvm/BinaryFormat/Dwarf.h"
#include "llvm/DebugInfo/DIContext.h"
#include "llvm/DebugInfo/DWARF/DWARFContext.h"
#include "llvm/DebugInfo/DWARF/DWARFDebugLine.h"
#include "llvm/DebugInfo/DWARF/DWARFDie.h"
#include "llvm/DebugInfo/DWARF/DWARFUnit.h"

namespace qelt {

namespace {

// Per compile unit: line-table file index -> whether it is the region spec's file.
using file_memo = absl::flat_hash_map<std::uint64_t, bool>;

bool file_index_matches(file_memo& memo, const llvm::DWARFDebugLine::LineTable* table,
                        llvm::DWARFUnit& unit, const line_range& lines, std::uint64_t index) {
  // Inlined-call records can name files of a unit that has no line table.
  if (table == nullptr) return false;
  auto [it, fresh] = memo.try_emplace(index, false);
  if (fresh) {
    std::string path;
    const char* dir = unit.getCompilationDir();
    // A file index the table does not know names no file, not the empty path.
    if (table->Prologue.getFileNameByIndex(
            index, dir ? dir : "",
            llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, path))
      it->second = path_matches(path, lines.file);
  }
  return it->second;
}

void add_die_ranges(const binary& bin, std::vector<addr_range>& out, const llvm::DWARFDie& die) {
  llvm::Expected<llvm::DWARFAddressRangesVector> ranges = die.getAddressRanges();
  if (!ranges) {
    llvm::consumeError(ranges.takeError());
    return;
  }
  for (const llvm::DWARFAddressRange& r : *ranges)
    add_range(bin.sections, out, r.LowPC, r.HighPC, r.SectionIndex);
}

// The failure of a `what` spec in a binary without a DWARF reader: "-g" is
// the advice, unless the binary has debug information that is not read (a
// form that is not, or DWARF refused), which its own notice explains.
absl::Status no_dwarf(const binary& bin, std::string_view what) {
  return absl::NotFoundError(absl::StrCat(
      to_absl(what), has_debug_information(bin)
                         ? " need DWARF, and this file's debug information is not read"
                         : " need DWARF (-g)"));
}

// Every DIE of the unit, parsed; nothing when parsing fails.
}  // namespace

bool path_matches(std::string_view path, std::string_view file) {
  if (path.size() < file.size() || path.substr(path.size() - file.size()) != file) return false;
  if (path.size() == file.size()) return true;
  char before = path[path.size() - file.size() - 1];
  return before == '/' || before == '\\';
}

absl::StatusOr<std::vector<addr_range>> line_ranges(const dwarf_reader& dw, std::string_view spec,
                                                    const line_range& lines) {
  const binary& bin = dw.bin;
  llvm::DWARFContext* ctx = dwarf_context(dw);
  if (ctx == nullptr) return no_dwarf(bin, "source regions");
  std::vector<addr_range> ranges;
  for (const auto& unit : ctx->compile_units()) {
    // A damaged unit (no DIEs, an unreadable line table header) is skipped:
    // LLVM's line-table parser trusts what the header says.
    if (!dwarf_unit_usable(*unit)) continue;
    file_memo memo;
    const llvm::DWARFDebugLine::LineTable* table = ctx->getLineTableForUnit(unit.get());
    if (table != nullptr) {
      const auto& rows = table->Rows;
      for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        const llvm::DWARFDebugLine::Row& row = rows[i];
        if (row.EndSequence || row.Line < lines.first || row.Line > lines.last) continue;
        if (!file_index_matches(memo, table, *unit, lines, row.File)) continue;
        add_range(bin.sections, ranges, row.Address.Address, rows[i + 1].Address.Address,
                  row.Address.SectionIndex);
      }
    }
    // The inlined calls, in the split unit with split DWARF, whose file
    // numbers count in the skeleton's line table.
    llvm::DWARFUnit* split = split_unit_of(dw, *unit);
    for (llvm::DWARFUnit* calls : {unit.get(), split}) {
      if (calls == nullptr) continue;
      for (const llvm::DWARFDebugInfoEntry& entry : calls->dies()) {
        llvm::DWARFDie die(calls, &entry);
        if (die.getTag() != llvm::dwarf::DW_TAG_inlined_subroutine) continue;
        std::uint32_t file = 0, line = 0, column = 0, discriminator = 0;
        die.getCallerFrame(file, line, column, discriminator);
        if (line < lines.first || line > lines.last) continue;
        if (!file_index_matches(memo, table, *unit, lines, file)) continue;
        add_die_ranges(bin, ranges, die);
      }
    }
  }
  if (ranges.empty())
    return absl::NotFoundError(absl::StrCat("no code attributed to ", to_absl(spec)));
  return ranges;
}

absl::StatusOr<std::vector<addr_range>> inline_ranges(const dwarf_reader& dw,
                                                      std::string_view name) {
  const binary& bin = dw.bin;
  llvm::DWARFContext* ctx = dwarf_context(dw);
  if (ctx == nullptr) return no_dwarf(bin, "inline: regions");
  std::string pattern(name);
  if (name.find_first_of("*?[") == std::string_view::npos) pattern = absl::StrCat("*", pattern, "*");
  absl::StatusOr<glob> g = glob::create(pattern);
  if (!g.ok()) return g.status();
  std::vector<addr_range> ranges;
  auto add_matches = [&](llvm::DWARFUnit& unit) {
    for (const llvm::DWARFDebugInfoEntry& entry : unit.dies()) {
      llvm::DWARFDie die(&unit, &entry);
      llvm::dwarf::Tag tag = die.getTag();
      if (tag != llvm::dwarf::DW_TAG_subprogram && tag != llvm::dwarf::DW_TAG_inlined_subroutine)
        continue;
      const char* die_name = die.getName(llvm::DINameKind::LinkageName);
      if (die_name == nullptr) continue;
      if (symbol_glob_match(*g, die_name, demangle_bounded(die_name))) add_die_ranges(bin, ranges, die);
    }
  };
  for (const auto& unit : ctx->compile_units()) {
    if (!dwarf_unit_usable(*unit)) continue;
    add_matches(*unit);
    // With split DWARF the functions and their inlined copies are described
    // in the split unit; the skeleton holds little more than its name.
    if (llvm::DWARFUnit* split = split_unit_of(dw, *unit)) add_matches(*split);
  }
  if (ranges.empty())
    return absl::NotFoundError(absl::StrCat("no DWARF instances match '", pattern, "'"));
  return ranges;
}

}  // namespace qelt
