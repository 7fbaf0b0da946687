#include "analysis/noreturn_calls.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_caches.h"
#include "analysis/code_memo.h"
#include "binary/decode/insn_facts.h"
#include "binary/decode/noreturn.h"
#include "binary/dwarf/dwarf.h"
#include "binary/object/binary.h"
#include "binary/object/eh_tables.h"
#include "binary/object/function_names.h"
#include "binary/region/region.h"
#include "llvm/MC/MCDisassembler/MCDisassembler.h"
#include "llvm/MC/MCInst.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {

namespace {

// The direct call's target never returns, as the DWARF says.
bool dwarf_noreturn_target(const binary& bin, const dwarf_noreturn_callees& dw, uint32_t section,
                           uint64_t target) {
  if (const auto [stub, own] = plt_call_at(bin, target); stub != nullptr)
    return dw.names.contains(stub->name) || (own != nullptr && dw.at(own->section, own->address));
  return dw.at(section, target);
}

}  // namespace

void mark_dwarf_noreturn_calls(const analysis_caches& caches, func& f) {
  if (f.binary == nullptr) return;
  bool any_call = false;
  for (const insn& in : f.insns)
    any_call = any_call || (in.has(insn_flag::call) && in.branch_target.has_value());
  if (!any_call) return;
  const std::shared_ptr<const dwarf_noreturn_callees> dw = noreturn_callees(caches.loaded.dwarf);
  if (!dw || (dw->starts.empty() && dw->names.empty())) return;
  const binary& bin = *f.binary;
  for (insn& in : f.insns) {
    if (!in.has(insn_flag::call) || in.has(insn_flag::noreturn | insn_flag::indirect) ||
        !in.branch_target)
      continue;
    // In an object file the relocation names the callee; the field's
    // address is no target.
    const bool never = bin.relocatable
                           ? !in.ref().empty() && dw->names.contains(std::string(in.ref()))
                           : dwarf_noreturn_target(bin, *dw, f.section, *in.branch_target);
    if (never) in.flags |= insn_flag::noreturn;
  }
}

struct noreturn_cache {
  code_memo<bool> known;
};

namespace {

// How deep calls and jumps are followed; deeper code counts as returning.
constexpr size_t max_depth = 8;
// Larger code is not decoded for it; code without a symbol of its own (a
// cold part) is small.
constexpr uint64_t max_walked_bytes = uint64_t{1} << 16;
constexpr uint64_t max_bare_bytes = uint64_t{1} << 12;

// Where a direct call or jump at [at, end) of `section`, whose target field
// reads `raw`, goes: there, or in an object file, where a relocation fills
// the field in, to the function the relocation names or the place in a
// section it points at. None for a function of another object.
std::optional<code_key> target_at(const binary& bin, uint32_t section, uint64_t at, uint64_t end,
                                  uint64_t raw) {
  if (!bin.relocatable) return code_key{section, raw};
  const relocation_map::value_type* rel = relocation_within(bin, section, at, end);
  if (rel == nullptr) return code_key{section, raw};
  if (auto st = bin.section_targets.find(rel->first); st != bin.section_targets.end()) {
    if (!st->second.pc_relative || st->second.section >= bin.sections.size()) return std::nullopt;
    // The field ends the instruction; a distance counts from its end.
    const int64_t from_end = int64_t(end) - int64_t(rel->first.second);
    return code_key{st->second.section,
                    bin.sections[st->second.section].address +
                        uint64_t(st->second.addend + from_end)};
  }
  if (const symbol* s = function_by_name(bin, rel->second)) return code_key{s->section, s->address};
  return std::nullopt;
}

// The start of the first function after `address` in its section, or the
// section's end.
uint64_t next_function_or_end(const binary& bin, uint32_t section, uint64_t address) {
  auto it = std::upper_bound(bin.symbols.begin(), bin.symbols.end(), std::pair{section, address},
                             [](const std::pair<uint32_t, uint64_t>& key, const symbol& s) {
                               return key < std::pair{s.section, s.address};
                             });
  for (; it != bin.symbols.end() && it->section == section; ++it)
    if (it->is_function) return it->address;
  return section_end(bin.sections[section]);
}

class noreturn_walk {
 public:
  explicit noreturn_walk(const analysis_caches& caches)
      : caches_(caches.loaded), bin_(caches.loaded.bin) {
    std::call_once(caches.noreturn_code_made,
                   [&] { caches.noreturn_code = std::make_shared<noreturn_cache>(); });
    cache_ = caches.noreturn_code.get();
  }

  bool of(code_key key) {
    if (std::optional<bool> kept = cache_->known.find(key)) return *kept;
    // Code on a cycle of calls or jumps is taken to return; so is code
    // deeper than the limit. What rests on such a guess depends on where the
    // question began and is not kept: what is kept depends on the code alone.
    if (stack_.size() >= max_depth ||
        std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
      guessed_ = true;
      return false;
    }
    const bool guessed_before = std::exchange(guessed_, false);
    stack_.push_back(key);
    const bool r = compute(key);
    stack_.pop_back();
    if (!guessed_) cache_->known.keep(key, r);
    guessed_ = guessed_ || guessed_before;
    return r;
  }

 private:
  // The code entered at `key`: the function symbol that starts there, or,
  // where none does and the address lies in no function (a stripped file's
  // static functions and cold parts), the code its entry reaches up to the
  // next function. Empty when there is none to judge.
  using code_span = std::pair<uint64_t, uint64_t>;
  code_span range_at(code_key key) const {
    const auto [sec, address] = key;
    if (sec >= bin_.sections.size() || !bin_.sections[sec].is_text) return {0, 0};
    if (const symbol* s = function_starting_at(bin_, sec, address))
      return s->size <= max_walked_bytes ? code_span{address, address + s->size} : code_span{0, 0};
    if (enclosing_function(bin_, sec, address) != nullptr) return {0, 0};
    return {address, std::min(next_function_or_end(bin_, sec, address), address + max_bare_bytes)};
  }

  // The call at [at, end) of `section` goes to `to` (none: indirect, or out of
  // the object), and never returns: by its callee's name, the DWARF, or the
  // callee's own code.
  bool call_ends_path(uint32_t section, uint64_t at, uint64_t end, std::optional<uint64_t> raw,
                      std::optional<code_key> to) {
    if (!raw) return false;
    insn call;
    call.address = at;
    call.length = uint8_t(end - at);
    call.flags = insn_flag::call;
    call.branch_target = *raw;
    const relocation_map::value_type* rel =
        bin_.relocatable ? relocation_within(bin_, section, at, end) : nullptr;
    if (call_never_returns(bin_, section, call, rel)) return true;
    if (!dwarf_) dwarf_ = noreturn_callees(caches_.dwarf);
    if (*dwarf_ && (bin_.relocatable ? rel != nullptr && (*dwarf_)->names.contains(rel->second)
                                     : dwarf_noreturn_target(bin_, **dwarf_, section, *raw)))
      return true;
    return to && of(*to);
  }

  // Some instruction of [lo, hi) of `sec`, decoded one after the other, is a
  // return, or a byte there does not decode.
  bool holds_return(const section& sec, uint64_t lo, uint64_t hi) {
    const target& t = *bin_.target;
    for (uint64_t at = lo; at < hi;) {
      llvm::MCInst inst;
      uint64_t size = 0;
      if (disassembler_->getInstruction(inst, size, sec.contents.slice(at - sec.address, hi - at),
                                        at, llvm::nulls()) != llvm::MCDisassembler::Success ||
          size == 0 || t.mii->get(inst.getOpcode()).isReturn())
        return true;
      at += size;
    }
    return false;
  }

  // Walks the paths from the entry, decoding only what they reach, and
  // answers as soon as one of them returns, so that only the calls before
  // it are asked about.
  bool compute(code_key key) {
    const auto [in_section, address] = key;
    if (const auto [stub, own] = plt_call_at(bin_, address); stub != nullptr)
      return noreturn_function(stub->name) || (own != nullptr && of({own->section, own->address}));
    const auto [lo, hi] = range_at(key);
    const target& t = *bin_.target;
    if (hi <= lo || !t.llvm_target || !t.mii || !t.mia) return false;
    const section& sec = bin_.sections[in_section];
    const uint64_t bytes_end = sec.address + sec.contents.size();
    if (bytes_end < sec.address || lo < sec.address || hi > bytes_end) return false;
    if (!disassembler_) disassembler_.reset(t.llvm_target->createMCDisassembler(*t.sti, *t.ctx));
    if (!disassembler_) return false;
    // Other formats' exception tables are not read: their code may go on
    // from a landing pad that no path here leads to, so it counts only when
    // it holds no return at all.
    const bool pads_known = bin_.object != nullptr && bin_.object->isELF();
    if (!pads_known && holds_return(sec, lo, hi)) return false;
    const std::vector<unwind_site> sites =
        landing_pad_sites(eh_frames_of(caches_), bin_, in_section, lo, hi);
    std::vector<bool> seen(hi - lo, false);
    std::vector<uint64_t> work{lo};
    while (!work.empty()) {
      uint64_t at = work.back();
      work.pop_back();
      for (; at < hi && !seen[at - lo];) {
        seen[at - lo] = true;
        llvm::MCInst inst;
        uint64_t size = 0;
        if (disassembler_->getInstruction(inst, size, sec.contents.slice(at - sec.address, hi - at),
                                          at, llvm::nulls()) != llvm::MCDisassembler::Success ||
            size == 0)
          return false;
        const uint64_t end = at + size;
        const llvm::MCInstrDesc& d = t.mii->get(inst.getOpcode());
        if (d.isReturn()) return false;
        if (d.isTrap() || is_trap_name(t.mii->getName(inst.getOpcode()))) break;
        uint64_t raw = 0;
        const bool direct = t.mia->evaluateBranch(inst, at, size, raw);
        if (d.isCall()) {
          // What the callee throws comes back at the call's landing pad.
          // A pad outside this code (a cold part) is not followed.
          for (const unwind_site& s : sites) {
            if (end - 1 < s.lo || end - 1 >= s.hi) continue;
            if (s.pad < lo || s.pad >= hi) return false;
            work.push_back(s.pad);
          }
          const bool indirect = d.getNumOperands() > 0 &&
                                d.operands()[0].OperandType != llvm::MCOI::OPERAND_PCREL;
          if (!indirect && direct &&
              call_ends_path(in_section, at, end, raw, target_at(bin_, in_section, at, end, raw)))
            break;
          at = end;
          continue;
        }
        if (d.isBranch()) {
          if (d.isIndirectBranch() || !direct) return false;
          const std::optional<code_key> to = target_at(bin_, in_section, at, end, raw);
          // A jump that leaves the code returns where its target returns.
          if (!to) return false;
          if (to->first == in_section && to->second >= lo && to->second < hi)
            work.push_back(to->second);
          else if (!of(*to))
            return false;
          if (d.isBarrier()) break;
        }
        at = end;
      }
      // Running off the end of the code goes on in whatever follows.
      if (at >= hi) return false;
    }
    return true;
  }

  const binary_caches& caches_;
  const binary& bin_;
  noreturn_cache* cache_ = nullptr;
  std::vector<code_key> stack_;
  bool guessed_ = false;
  std::unique_ptr<llvm::MCDisassembler> disassembler_;
  std::optional<std::shared_ptr<const dwarf_noreturn_callees>> dwarf_;
};

}  // namespace

bool never_returns(const analysis_caches& caches, uint32_t section, uint64_t address) {
  if (!caches.loaded.bin.target) return false;
  return noreturn_walk(caches).of({section, address});
}

void mark_local_noreturn_calls(const analysis_caches& caches, func& f) {
  if (f.binary == nullptr || !f.binary->target) return;
  const binary& bin = *f.binary;
  std::optional<noreturn_walk> walk;
  for (insn& in : f.insns) {
    if (!in.has(insn_flag::call) || in.has(insn_flag::noreturn | insn_flag::indirect) ||
        !in.branch_target)
      continue;
    const std::optional<code_key> to =
        target_at(bin, f.section, in.address, in.address + in.length, *in.branch_target);
    if (!to) continue;
    if (!walk) walk.emplace(caches);
    if (walk->of(*to)) in.flags |= insn_flag::noreturn;
  }
}

}  // namespace qelt
