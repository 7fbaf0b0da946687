#include "binary/dwarf/dwarf_context.h"

#include <optional>
#include <string>

#include "binary/dwarf/dwarf_sanity.h"
#include "binary/object/binary.h"
#include "binary/object/compressed_sections.h"
#include "core/notices.h"
#include "llvm/DebugInfo/DWARF/DWARFContext.h"

namespace qelt {

dwarf_state::dwarf_state() = default;
dwarf_state::~dwarf_state() = default;

dwarf_reader::dwarf_reader(const binary& bin) : bin(bin) {}
dwarf_reader::~dwarf_reader() = default;

namespace {

bool names_dwarf(const section& sec) {
  return sec.name == ".debug_info" || sec.name == "__debug_info" || sec.name == ".zdebug_info";
}

// What debug information of `bin` goes unread, and why, when there is some:
// sections in the old GNU compression (".zdebug_*"), which LLVM no longer
// decompresses, or, in a file without DWARF, CodeView (".debug$S"); nullopt
// otherwise.
std::optional<std::string> unread_debug_info(const binary& bin) {
  bool dwarf = false, codeview = false;
  for (const section& sec : bin.sections) {
    // LLVM reads only sections compressed the ELF way (SHF_COMPRESSED); the
    // names of the older GNU form hide them from it.
    if (sec.name.starts_with(".zdebug_"))
      return "debug sections in the old GNU compression (.zdebug_*) are not read: no source "
             "lines or parameters from them (objcopy --decompress-debug-sections makes them "
             "readable)";
    dwarf = dwarf || names_dwarf(sec);
    codeview = codeview || sec.name == ".debug$S";
  }
  if (codeview && !dwarf)
    return "CodeView debug information (.debug$S) is not read, only DWARF: no source lines or "
           "parameters (build with -gdwarf)";
  return std::nullopt;
}

}  // namespace

bool has_debug_information(const binary& bin) {
  for (const section& sec : bin.sections)
    if (names_dwarf(sec)) return true;
  return unread_debug_info(bin).has_value();
}

llvm::DWARFContext* dwarf_context(const dwarf_reader& dw) {
  if (dw.tried.load(std::memory_order_acquire))
    return dw.state ? dw.state->context.get() : nullptr;
  const binary& bin = dw.bin;
  if (std::optional<std::string> unread = unread_debug_info(bin))
    add_notice(bin.file_path, *unread);
  for (const section& sec : bin.sections) {
    if (names_dwarf(sec)) {
      if (std::optional<std::string> problem = compressed_dwarf_problem(*bin.object)) {
        add_notice(bin.file_path, *problem + "; DWARF not read");
        break;
      }
      // A file whose relocation tables are broken gets its DWARF without
      // relocations rather than a reader that cannot be made safely.
      auto relocs = relocations_safe(*bin.object)
                        ? llvm::DWARFContext::ProcessDebugRelocations::Process
                        : llvm::DWARFContext::ProcessDebugRelocations::Ignore;
      auto report = dwarf_problem_handler(bin.file_path);
      std::unique_ptr<llvm::DWARFContext> ctx = llvm::DWARFContext::create(
          *bin.object, relocs, nullptr, "", report, report, /*ThreadSafe=*/false);
      // LLVM's lookups by address read the first entry of every unit the
      // address tables miss, past any check of ours: a unit whose own entry
      // overruns its section makes the whole DWARF unreadable.
      bool readable = true;
      for (const auto& unit : ctx->normal_units())
        if (!dwarf_dies_in_bounds(*unit, /*unit_die_only=*/true)) {
          readable = false;
          break;
        }
      if (readable) {
        auto state = std::make_shared<dwarf_state>();
        state->context = std::move(ctx);
        dw.state = std::move(state);
      }
      break;
    }
  }
  dw.tried.store(true, std::memory_order_release);
  return dw.state ? dw.state->context.get() : nullptr;
}

}  // namespace qelt
