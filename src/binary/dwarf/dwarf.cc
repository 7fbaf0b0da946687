#include "binary/dwarf/dwarf.h"

#include <memory>
#include <mutex>
#include <utility>

#include <llvm/ADT/SmallVector.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/DebugInfo/DIContext.h>
#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugLine.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Object/ObjectFile.h>

#include "absl/container/flat_hash_map.h"
#include "binary/object/binary.h"
#include "binary/object/demangle.h"
#include "binary/dwarf/dwarf_sanity.h"
#include "binary/decode/func.h"
#include "binary/dwarf/split_dwarf.h"
#include "binary/dwarf/dwarf_context.h"
#include "binary/dwarf/dwarf_lock.h"

namespace qelt {

// Whether each unit of a DWARF context that a lookup by address used passed
// dwarf_unit_usable: the check walks every entry of the unit.
struct dwarf_unit_checks {
  const llvm::DWARFContext* ctx = nullptr;
  absl::flat_hash_map<const llvm::DWARFUnit*, bool> usable;
};

// Every subprogram entry of a DWARF context with a low and high PC, by where
// it starts: (section index in a relocatable binary, else 0; low PC). Where
// several entries start at the same place, the first in unit and entry order
// wins, and the start is marked as shared. Parsing every entry is the
// expensive part, so it is done once.
struct dwarf_subprogram_index {
  struct entry {
    llvm::DWARFDie die;
    bool shared = false;  // another subprogram entry starts here too
  };
  const llvm::DWARFContext* ctx = nullptr;
  absl::flat_hash_map<std::pair<uint64_t, uint64_t>, entry> by_start;
  // What the entries marked DW_AT_noreturn name, gathered by the same walk.
  std::shared_ptr<const dwarf_noreturn_callees> noreturn;
};

namespace {

// Sections tell functions apart only where they share addresses.
std::pair<uint64_t, uint64_t> start_key(const binary& bin, uint64_t low, uint64_t section) {
  return {bin.relocatable ? section : 0, low};
}

// The subprogram entry, or the declaration it completes or the abstract
// instance it is of, carries DW_AT_noreturn.
bool never_returns(const llvm::DWARFDie& die) {
  std::optional<llvm::DWARFFormValue> v = die.findRecursively(llvm::dwarf::DW_AT_noreturn);
  if (!v) return false;
  std::optional<uint64_t> flag = v->getAsUnsignedConstant();
  // DW_FORM_flag_present has no value to read: its presence says it.
  return !flag || *flag != 0;
}

// Notes a subprogram entry that never returns: where its code starts, when
// it has code, and the names a call may reach it by (the linkage name, and
// the plain name when there is no linkage name, as for C functions).
void note_noreturn(const binary& bin, const llvm::DWARFDie& die, bool placed, uint64_t low,
                   uint64_t section, dwarf_noreturn_callees& out) {
  if (placed) out.starts.insert(start_key(bin, low, section));
  if (const char* name = die.getLinkageName(); name && *name) {
    out.names.insert(name);
  } else if (const char* plain = die.getShortName(); plain && *plain) {
    out.names.insert(plain);
  }
}

// The binary's index, made on first use with the same unit checks as every
// other walk over all units.
const dwarf_subprogram_index& subprogram_index(const dwarf_reader& dw, llvm::DWARFContext& ctx) {
  const binary& bin = dw.bin;
  // The context is the binary's, made with its state.
  std::shared_ptr<dwarf_subprogram_index>& made = dw.state->subprograms;
  if (made && made->ctx == &ctx) return *made;
  auto index = std::make_shared<dwarf_subprogram_index>();
  index->ctx = &ctx;
  auto noreturn = std::make_shared<dwarf_noreturn_callees>();
  noreturn->relocatable = bin.relocatable;
  for (const auto& unit : ctx.compile_units()) {
    if (!dwarf_dies_in_bounds(*unit)) continue;
    if (llvm::Error err = unit->tryExtractDIEsIfNeeded(/*CUDieOnly=*/false)) {
      llvm::consumeError(std::move(err));
      continue;
    }
    if (!dwarf_unit_usable(*unit)) continue;
    for (unsigned i = 0, n = unit->getNumDIEs(); i < n; ++i) {
      llvm::DWARFDie die = unit->getDIEAtIndex(i);
      if (!die.isValid() || die.getTag() != llvm::dwarf::DW_TAG_subprogram) continue;
      uint64_t low = 0, high = 0, section = 0;
      const bool placed = die.getLowAndHighPC(low, high, section);
      if (never_returns(die)) note_noreturn(bin, die, placed, low, section, *noreturn);
      if (!placed) continue;
      auto [it, fresh] = index->by_start.try_emplace(start_key(bin, low, section), die);
      if (!fresh) it->second.shared = true;
    }
  }
  index->noreturn = std::move(noreturn);
  made = std::move(index);
  return *made;
}

// A DWARF address that no relocation placed names no section: so are all
// those of a Mach-O object, whose sections have addresses of their own. It
// counts as in `f`'s section when it lies inside it.
bool unplaced_in_section_of(const func& f, uint64_t address, uint64_t section) {
  if (section != llvm::object::SectionedAddress::UndefSection) return false;
  if (f.binary == nullptr || f.section >= f.binary->sections.size()) return false;
  const qelt::section& s = f.binary->sections[f.section];
  return s.address <= address && address < section_end(s);
}

// The subprogram entry of `f` itself: its low PC is the function's first
// address, in the function's own section when sections share addresses.
bool is_subprogram_of(const llvm::DWARFDie& die, const func& f) {
  if (!die.isValid() || die.getTag() != llvm::dwarf::DW_TAG_subprogram) return false;
  uint64_t low = 0, high = 0, section = 0;
  if (!die.getLowAndHighPC(low, high, section)) return false;
  if (low != f.lo) return false;
  return !f.binary->relocatable || section == f.section ||
         unplaced_in_section_of(f, low, section);
}

// The unit that LLVM's lookups by address use is usable (or there is none).
// The check walks every entry of the unit, and nearly every function of a
// unit asks about it, under the DWARF lock: each unit is checked once.
bool unit_parses(const dwarf_reader& dw, llvm::DWARFContext& ctx, uint64_t address) {
  llvm::DWARFCompileUnit* unit = ctx.getCompileUnitForCodeAddress(address);
  if (unit == nullptr) return true;
  std::shared_ptr<dwarf_unit_checks>& checks = dw.state->units;
  if (!checks || checks->ctx != &ctx) {
    checks = std::make_shared<dwarf_unit_checks>();
    checks->ctx = &ctx;
  }
  auto [it, fresh] = checks->usable.try_emplace(unit, false);
  if (fresh) it->second = dwarf_unit_usable(*unit);
  return it->second;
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

// LLVM's inlining chain at `where`; for a unit whose split unit is not to
// be read (its file may not be opened, or the unit did not pass the checks
// every unit passes before its entries are read), what LLVM gives when that
// file is missing: the frame of the unit's line table, without a function
// name.
llvm::DIInliningInfo inlining_at(const dwarf_reader& dw, llvm::DWARFContext& ctx,
                                 llvm::object::SectionedAddress where,
                                 const llvm::DILineInfoSpecifier& kinds) {
  llvm::DWARFCompileUnit* unit = ctx.getCompileUnitForCodeAddress(where.Address);
  if (unit == nullptr || !split_unit_missing(dw, *unit))
    return ctx.getInliningInfoForAddress(where, kinds);
  llvm::DIInliningInfo chain;
  llvm::DILineInfo frame;
  const llvm::DWARFDebugLine::LineTable* table = ctx.getLineTableForUnit(unit);
  if (table && table->getFileLineInfoForAddress(where, kinds.ApproximateLine,
                                                unit->getCompilationDir(), kinds.FLIKind, frame))
    chain.addFrame(frame);
  return chain;
}

// The name DW_AT_name would give the function of symbol `name`: the base
// name of a mangled function, else the symbol's own (demangled) text.
std::string symbol_short_name(const std::string& name) {
  if (std::optional<function_parts> parts = itanium_function_parts(name)) return parts->base;
  return demangle_bounded(name);
}

}  // namespace

void prepare_dwarf(const dwarf_reader& dw, bool index_subprograms) {
  llvm::DWARFContext* ctx = dwarf_context(dw);
  if (ctx == nullptr) return;
  ctx->getDebugAranges();
  if (index_subprograms) subprogram_index(dw, *ctx);
}

std::optional<source_line> source_frames(const dwarf_reader& dw, const func& f,
                                         uint64_t address) {
  if (f.binary == nullptr) return std::nullopt;
  std::lock_guard<std::mutex> lock(dwarf_mutex());
  llvm::DWARFContext* ctx = dwarf_context(dw);
  if (ctx == nullptr) return std::nullopt;

  llvm::object::SectionedAddress where{
      address, f.binary->relocatable ? uint64_t{f.section}
                                     : llvm::object::SectionedAddress::UndefSection};
  llvm::DILineInfoSpecifier kinds(llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath,
                                 llvm::DINameKind::ShortName);
  if (!unit_parses(dw, *ctx, address)) return std::nullopt;
  llvm::DIInliningInfo chain = inlining_at(dw, *ctx, where, kinds);
  if (chain.getNumberOfFrames() == 0) return std::nullopt;
  const llvm::DILineInfo& inner = chain.getFrame(0);
  if (inner.Line == 0) return std::nullopt;
  source_line out{inner.FileName, inner.FunctionName, inner.Line};
  // Without its split unit LLVM knows the lines but no function at all:
  // the function is the one the symbol names, and code inlined into it
  // shows as its own.
  if (inner.FunctionName == llvm::DILineInfo::BadString)
    if (llvm::DWARFCompileUnit* unit = ctx->getCompileUnitForCodeAddress(address);
        unit != nullptr && split_unit_missing(dw, *unit))
      out.function = symbol_short_name(f.name);
  if (f.binary->relocatable && f.lo <= address && address < f.hi) {
    llvm::DWARFDie sub = find_subprogram_die(dw, f, *ctx);
    if (sub.isValid())
      if (const char* name = innermost_name(sub, address, f.section)) out.function = name;
  }
  return out;
}

std::shared_ptr<const dwarf_noreturn_callees> noreturn_callees(const dwarf_reader& dw) {
  if (dw.known_absent()) return nullptr;
  std::lock_guard<std::mutex> lock(dwarf_mutex());
  llvm::DWARFContext* ctx = dwarf_context(dw);
  if (ctx == nullptr) return nullptr;
  return subprogram_index(dw, *ctx).noreturn;
}

bool dwarf_noreturn_callees::at(uint32_t section, uint64_t address) const {
  return starts.contains({relocatable ? uint64_t{section} : 0, address});
}

std::vector<source_line> inline_frames(const dwarf_reader& dw, const func& f, uint64_t address) {
  std::vector<source_line> out;
  if (f.binary == nullptr) return out;
  std::lock_guard<std::mutex> lock(dwarf_mutex());
  llvm::DWARFContext* ctx = dwarf_context(dw);
  if (ctx == nullptr || !unit_parses(dw, *ctx, address)) return out;
  llvm::object::SectionedAddress where{
      address, f.binary->relocatable ? uint64_t{f.section}
                                     : llvm::object::SectionedAddress::UndefSection};
  llvm::DILineInfoSpecifier kinds(llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath,
                                 llvm::DINameKind::ShortName);
  llvm::DIInliningInfo chain = inlining_at(dw, *ctx, where, kinds);
  if (chain.getNumberOfFrames() == 0 || chain.getFrame(0).Line == 0) return out;
  out.reserve(chain.getNumberOfFrames());
  for (uint32_t i = 0; i < chain.getNumberOfFrames(); ++i) {
    const llvm::DILineInfo& frame = chain.getFrame(i);
    // gcc can describe a function's code as inlined into the function itself
    // at its declaration line (a clone or split part of it): that frame is
    // no call site, and the frame inside it already says where the code is.
    if (i > 0 && frame.FunctionName != llvm::DILineInfo::BadString &&
        frame.FunctionName == chain.getFrame(i - 1).FunctionName && frame.StartLine != 0 &&
        frame.Line == frame.StartLine)
      continue;
    std::string name = frame.FunctionName == llvm::DILineInfo::BadString ? std::string()
                                                                        : frame.FunctionName;
    out.push_back(source_line{frame.FileName, std::move(name), frame.Line});
  }
  return out;
}

llvm::DWARFDie find_subprogram_die(const dwarf_reader& dw, const func& f,
                                   llvm::DWARFContext& ctx) {
  if (f.binary == nullptr) return {};
  const binary& bin = *f.binary;
  const auto key = start_key(bin, f.lo, f.section);
  // Once the index is made, a start that no other subprogram entry shares is
  // answered there: the entry the unit's address map would give is that one.
  // The map is built per unit on first use, under the DWARF lock, which the
  // other workers then wait for.
  if (const dwarf_subprogram_index* index = dw.state ? dw.state->subprograms.get() : nullptr;
      index != nullptr && index->ctx == &ctx)
    if (auto it = index->by_start.find(key); it != index->by_start.end() && !it->second.shared)
      return it->second.die;
  // The unit's address map answers by address alone and may give an inlined
  // callee or an enclosing function, hence the check.
  if (unit_parses(dw, ctx, f.lo)) {
    llvm::DWARFContext::DIEsForAddress at = ctx.getDIEsForAddress(f.lo, /*CheckDWO=*/false);
    if (at && is_subprogram_of(at.FunctionDIE, f)) return at.FunctionDIE;
  }

  const dwarf_subprogram_index& index = subprogram_index(dw, ctx);
  auto it = index.by_start.find(key);
  if (it == index.by_start.end() && bin.relocatable &&
      unplaced_in_section_of(f, f.lo, llvm::object::SectionedAddress::UndefSection))
    it = index.by_start.find(start_key(bin, f.lo, llvm::object::SectionedAddress::UndefSection));
  return it == index.by_start.end() ? llvm::DWARFDie() : it->second.die;
}

}  // namespace qelt
