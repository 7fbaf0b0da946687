#include "binary/dwarf.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DIContext.h>
#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Object/ObjectFile.h>

#include "binary/binary.h"
#include "binary/dwarf_sanity.h"
#include "binary/func.h"

namespace qelt {
namespace {

// The subprogram entry of `f` itself: its low PC is the function's first
// address, in the function's own section when sections share addresses.
bool is_subprogram_of(const llvm::DWARFDie& die, const func& f) {
  if (!die.isValid() || die.getTag() != llvm::dwarf::DW_TAG_subprogram) return false;
  uint64_t low = 0, high = 0, section = 0;
  if (!die.getLowAndHighPC(low, high, section)) return false;
  if (low != f.lo) return false;
  return !f.binary->relocatable || section == f.section;
}

// The unit that LLVM's lookups by address use is usable (or there is none).
bool unit_parses(llvm::DWARFContext& ctx, uint64_t address) {
  llvm::DWARFCompileUnit* unit = ctx.getCompileUnitForCodeAddress(address);
  return unit == nullptr || dwarf_unit_usable(*unit);
}

// Whether one of `die`'s address ranges holds `address` in `section`.
bool covers(const llvm::DWARFDie& die, uint64_t address, uint64_t section) {
  llvm::Expected<llvm::DWARFAddressRangesVector> ranges = die.getAddressRanges();
  if (!ranges) {
    llvm::consumeError(ranges.takeError());
    return false;
  }
  for (const llvm::DWARFAddressRange& r : *ranges) {
    if (r.SectionIndex != llvm::object::SectionedAddress::UndefSection &&
        r.SectionIndex != section)
      continue;
    if (r.LowPC <= address && address < r.HighPC) return true;
  }
  return false;
}

// The name of the innermost inlined body of subprogram `sub` that holds
// `address`, else of `sub` itself. LLVM finds inlining chains by address
// alone, which in an object with a section per function mixes up the
// functions that all start at 0; this walk stays inside the right one.
const char* innermost_name(const llvm::DWARFDie& sub, uint64_t address, uint64_t section) {
  llvm::DWARFDie innermost = sub;
  llvm::SmallVector<llvm::DWARFDie, 8> pending{sub};
  while (!pending.empty()) {
    llvm::DWARFDie die = pending.pop_back_val();
    for (llvm::DWARFDie child : die.children()) {
      llvm::dwarf::Tag tag = child.getTag();
      if (tag == llvm::dwarf::DW_TAG_lexical_block) {
        pending.push_back(child);
      } else if (tag == llvm::dwarf::DW_TAG_inlined_subroutine && covers(child, address, section)) {
        innermost = child;
        pending.clear();
        pending.push_back(child);
        break;
      }
    }
  }
  return innermost.getSubroutineName(llvm::DINameKind::ShortName);
}

}  // namespace

std::optional<source_line> source_frames(const func& f, uint64_t address) {
  if (f.binary == nullptr) return std::nullopt;
  llvm::DWARFContext* ctx = f.binary->dwarf();
  if (ctx == nullptr) return std::nullopt;

  llvm::object::SectionedAddress where{
      address, f.binary->relocatable ? uint64_t{f.section}
                                     : llvm::object::SectionedAddress::UndefSection};
  llvm::DILineInfoSpecifier kinds(llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath,
                                 llvm::DINameKind::ShortName);
  if (!unit_parses(*ctx, address)) return std::nullopt;
  llvm::DIInliningInfo chain = ctx->getInliningInfoForAddress(where, kinds);
  if (chain.getNumberOfFrames() == 0) return std::nullopt;
  const llvm::DILineInfo& inner = chain.getFrame(0);
  if (inner.Line == 0) return std::nullopt;
  source_line out{inner.FileName, inner.FunctionName, inner.Line};
  if (f.binary->relocatable && f.lo <= address && address < f.hi) {
    llvm::DWARFDie sub = find_subprogram_die(f, *ctx);
    if (sub.isValid())
      if (const char* name = innermost_name(sub, address, f.section)) out.function = name;
  }
  return out;
}

llvm::DWARFDie find_subprogram_die(const func& f, llvm::DWARFContext& ctx) {
  if (f.binary == nullptr) return {};
  // Fast path: the unit's address map. It answers by address alone and may
  // give an inlined callee or an enclosing function, hence the check.
  if (unit_parses(ctx, f.lo)) {
    llvm::DWARFContext::DIEsForAddress at = ctx.getDIEsForAddress(f.lo, /*CheckDWO=*/false);
    if (at && is_subprogram_of(at.FunctionDIE, f)) return at.FunctionDIE;
  }

  for (const auto& unit : ctx.compile_units()) {
    if (llvm::Error err = unit->tryExtractDIEsIfNeeded(/*CUDieOnly=*/false)) {
      llvm::consumeError(std::move(err));
      continue;
    }
    if (!dwarf_unit_usable(*unit)) continue;
    for (unsigned i = 0, n = unit->getNumDIEs(); i < n; ++i) {
      llvm::DWARFDie die = unit->getDIEAtIndex(i);
      if (is_subprogram_of(die, f)) return die;
    }
  }
  return {};
}

}  // namespace qelt
