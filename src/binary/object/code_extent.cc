#include "binary/object/code_extent.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "binary/machine/target.h"
#include "binary/object/symbol.h"
#include "core/pool.h"
#include "llvm/MC/MCDisassembler/MCDisassembler.h"
#include "llvm/MC/MCInst.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {

namespace {

// The end of the last instruction that some path from `entry` reaches in
// [entry, limit) of `sec`, following fall-through and the direct jumps that
// stay in the range (returns, unconditional jumps and traps end a path;
// calls fall through). A jump whose bytes `relocated` says hold a relocation
// goes where the linker puts it, out of the range. None when it cannot be
// told: a reached byte that does not decode, an indirect jump (its targets
// are unknown), or bytes outside the section's contents.
std::optional<uint64_t> reached_code_end(const target& t, const section& sec, uint64_t entry,
                                         uint64_t limit,
                                         llvm::function_ref<bool(uint64_t, uint64_t)> relocated) {
  if (!t.llvm_target || !t.mii || !t.mia || !t.sti || !t.ctx) return std::nullopt;
  const uint64_t bytes_end = sec.address + sec.contents.size();
  if (bytes_end < sec.address || entry < sec.address || limit > bytes_end || entry >= limit)
    return std::nullopt;
  std::unique_ptr<llvm::MCDisassembler> dis(t.llvm_target->createMCDisassembler(*t.sti, *t.ctx));
  if (!dis) return std::nullopt;
  const uint64_t span = limit - entry;
  std::vector<bool> seen(span, false);
  std::vector<uint64_t> work{entry};
  uint64_t end = entry;
  while (!work.empty()) {
    uint64_t at = work.back();
    work.pop_back();
    // One path: fall through from `at` until the path ends or meets code
    // already walked.
    while (at < limit && !seen[at - entry]) {
      seen[at - entry] = true;
      llvm::MCInst inst;
      uint64_t size = 0;
      const llvm::ArrayRef<uint8_t> rest = sec.contents.slice(at - sec.address, limit - at);
      if (dis->getInstruction(inst, size, rest, at, llvm::nulls()) !=
              llvm::MCDisassembler::Success ||
          size == 0)
        return std::nullopt;
      end = std::max(end, at + size);
      const llvm::MCInstrDesc& d = t.mii->get(inst.getOpcode());
      if (d.isReturn()) break;
      if (d.isBranch()) {
        if (d.isIndirectBranch()) return std::nullopt;
        uint64_t to = 0;
        // A jump out of the range is a tail jump: it leaves the function.
        if ((!relocated || !relocated(at, at + size)) &&
            t.mia->evaluateBranch(inst, at, size, to) && to >= entry && to < limit)
          work.push_back(to);
        if (d.isBarrier()) break;
      } else if (d.isBarrier() || d.isTrap()) {
        break;
      }
      at += size;
    }
  }
  return end;
}

}  // namespace

void size_to_code(std::vector<symbol>& symbols, const std::vector<section>& sections,
                  const target& t,
                  llvm::function_ref<bool(uint32_t section, uint64_t lo, uint64_t hi)> relocated) {
  std::vector<size_t> filled;
  for (size_t k = 0; k < symbols.size(); ++k) {
    const symbol& s = symbols[k];
    if (s.is_function && s.size_filled && s.size > 0) filled.push_back(k);
  }
  run_pool(filled.size(), default_pool_width(), [&](size_t j) {
    symbol& s = symbols[filled[j]];
    if (s.section >= sections.size()) return;
    const uint32_t section = s.section;
    const std::optional<uint64_t> end =
        reached_code_end(t, sections[section], s.address, s.address + s.size,
                         [&](uint64_t lo, uint64_t hi) { return relocated(section, lo, hi); });
    if (end && *end > s.address && *end - s.address < s.size) s.size = *end - s.address;
  });
}

}  // namespace qelt
