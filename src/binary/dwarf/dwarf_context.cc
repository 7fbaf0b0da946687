#include "binary/dwarf/dwarf_context.h"

#include <optional>
#include <string>

#include "binary/dwarf/dwarf_sanity.h"
#include "binary/object/binary.h"
#include "core/notices.h"
#include "llvm/DebugInfo/DWARF/DWARFContext.h"

namespace qelt {

dwarf_state::dwarf_state() = default;
dwarf_state::~dwarf_state() = default;

llvm::DWARFContext* dwarf_context(const binary& bin) {
  if (bin.dwarf_tried.load(std::memory_order_acquire))
    return bin.dwarf ? bin.dwarf->context.get() : nullptr;
  for (const section& sec : bin.sections) {
    if (sec.name == ".debug_info" || sec.name == "__debug_info" || sec.name == ".zdebug_info") {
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
        bin.dwarf = std::move(state);
      }
      break;
    }
  }
  bin.dwarf_tried.store(true, std::memory_order_release);
  return bin.dwarf ? bin.dwarf->context.get() : nullptr;
}

}  // namespace qelt
