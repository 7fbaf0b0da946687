#include "analysis/callee_writes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "analysis/analysis_caches.h"
#include "analysis/code_memo.h"
#include "binary/decode/decode.h"
#include "binary/object/binary.h"
#include "binary/object/function_names.h"
#include "llvm/MC/MCInstrInfo.h"

namespace qelt {

namespace {

// How many levels of calls below the callee are followed: deeper call trees
// count as unknown.
constexpr unsigned max_height = 8;
// Larger functions are not decoded for it.
constexpr uint64_t max_bytes = uint64_t{1} << 16;

// What is known of one callee: the units it writes (none when not known)
// and the height of its call tree, which decides at which depth it is known.
struct callee_record {
  std::optional<reg_set> writes;
  unsigned height = 0;
  // The walk stopped below it at its depth limit: not known on this walk,
  // and not kept (its own record may well be known).
  bool cut = false;
};

}  // namespace

struct callee_write_cache {
  code_memo<callee_record> known;
};

namespace {

using callee_key = code_key;

class callee_walk {
 public:
  explicit callee_walk(const analysis_caches& caches)
      : bin_(caches.loaded.bin), m_(bin_.target->regs) {
    std::call_once(caches.callee_writes_made,
                   [&] { caches.callee_writes = std::make_shared<callee_write_cache>(); });
    cache_ = caches.callee_writes.get();
  }

  // The record of the function at `key`; a function already being followed
  // further up (a cycle of calls) is not known. The record depends on the
  // function alone, whichever call reached it first.
  callee_record of(callee_key key) {
    if (std::optional<callee_record> kept = cache_->known.find(key)) return *kept;
    for (const callee_key& k : stack_)
      if (k == key) return {};
    // Every function this deep has a caller whose call tree is too high.
    if (stack_.size() > max_height) return {std::nullopt, 0, true};
    stack_.push_back(key);
    const callee_record r = compute(key);
    stack_.pop_back();
    if (!r.cut) cache_->known.keep(key, r);
    return r;
  }

 private:
  callee_record compute(callee_key key) {
    const auto [section, address] = key;
    const symbol* s = function_starting_at(bin_, section, address);
    if (s == nullptr) return {};
    const std::unique_ptr<func> f = decode_symbol_facts(bin_, *s, max_bytes);
    if (!f) return {};
    const target& t = *bin_.target;
    reg_set writes;
    unsigned height = 0;
    for (const insn& in : f->insns) {
      if (in.has(insn_flag::undecodable) || !t.mii ||
          in.inst.getOpcode() >= t.mii->getNumOpcodes())
        return {};
      const std::string_view name = t.mii->getName(in.inst.getOpcode());
      // The kernel's entry writes registers the instruction does not name.
      if (name.starts_with("SYSCALL") || name.starts_with("SYSENTER") || name.starts_with("INT"))
        return {};
      const bool call = in.has(insn_flag::call);
      const bool leaves = in.has(insn_flag::branch) && in.branch_target &&
                          (*in.branch_target < f->lo || *in.branch_target >= f->hi);
      if (call || (in.has(insn_flag::branch) && !in.branch_target)) {
        // A call that never returns ends the path: what its callee writes
        // never reaches the caller.
        if (call && in.has(insn_flag::noreturn)) continue;
        if (in.has(insn_flag::indirect) || !in.branch_target) return {};
      }
      // In an object file a relocated call or jump goes where the linker
      // puts it, not to the address the field holds.
      if ((call || leaves) && bin_.relocatable &&
          relocation_within(bin_, section, in.address, in.address + in.length) != nullptr)
        return {};
      if (call || leaves) {
        const callee_record r = of({section, *in.branch_target});
        if (r.cut) return r;
        if (!r.writes || r.height + 1 > max_height) return {};
        writes |= *r.writes;
        height = std::max(height, r.height + 1);
        if (call) writes |= in.defs - m_.call_clobbered;
        continue;
      }
      writes |= in.defs;
    }
    return {writes & m_.call_clobbered, height};
  }

  const binary& bin_;
  const reg_model& m_;
  callee_write_cache* cache_ = nullptr;
  std::vector<callee_key> stack_;
};

}  // namespace

std::optional<reg_set> callee_clobbers(const analysis_caches& caches, uint32_t section,
                                       uint64_t address) {
  const binary& bin = caches.loaded.bin;
  if (!bin.target || bin.target->regs.empty()) return std::nullopt;
  const callee_record r = callee_walk(caches).of({section, address});
  return r.writes;
}

void narrow_local_calls(const analysis_caches& caches, func& f, const reg_model& m) {
  if (f.binary == nullptr || !f.binary->target) return;
  const binary& bin = *f.binary;
  std::optional<callee_walk> walk;
  for (insn& in : f.insns) {
    if (!in.has(insn_flag::call) || in.has(insn_flag::indirect | insn_flag::noreturn) ||
        !in.branch_target)
      continue;
    // In an object file a relocated call goes where the linker puts it.
    if (bin.relocatable &&
        relocation_within(bin, f.section, in.address, in.address + in.length) != nullptr)
      continue;
    if (!walk) walk.emplace(caches);
    const callee_record r = walk->of({f.section, *in.branch_target});
    if (!r.writes) continue;
    in.defs = (in.defs - m.call_clobbered) | (*r.writes & m.call_clobbered);
  }
}

}  // namespace qelt
