#include "analysis/callee_writes.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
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

// What a function's own instructions say of what it writes, read from
// whichever decode of it comes first: the run's own, or a pass that decodes
// nothing else.
struct own_writes {
  // The call-clobbered units its instructions write themselves.
  reg_set writes;
  // Where its direct calls (those that return) and the jumps that leave it
  // go, in instruction order, up to the first instruction that leaves what
  // it writes unknown.
  std::vector<uint64_t> reaches;
  // Such an instruction follows `reaches`.
  bool unknown = false;
};

// The opcode enters the kernel (SYSCALL, SYSENTER, INT ...), by its name.
// Opcode numbers are those of the one X86 target linked in, so one table
// serves every target object.
bool enters_kernel(const target& t, unsigned opcode) {
  static const std::vector<bool> table = [&] {
    std::vector<bool> v(t.mii->getNumOpcodes());
    for (unsigned op = 0; op < v.size(); ++op) {
      const std::string_view name = t.mii->getName(op);
      v[op] = name.starts_with("SYSCALL") || name.starts_with("SYSENTER") ||
              name.starts_with("INT");
    }
    return v;
  }();
  return opcode < table.size() && table[opcode];
}

// Reads own_writes from a function's instructions, one after the other.
class own_writes_scan {
 public:
  own_writes_scan(const binary& bin, uint32_t section, std::pair<uint64_t, uint64_t> range)
      : bin_(bin), t_(*bin.target), section_(section), lo_(range.first), hi_(range.second) {}

  // Takes in the next instruction; false once what the function writes is
  // not known past it.
  bool add(const insn& in) {
    any_ = true;
    if (in.has(insn_flag::undecodable) || !t_.mii ||
        in.inst.getOpcode() >= t_.mii->getNumOpcodes())
      return fail();
    // The kernel's entry writes registers the instruction does not name.
    if (enters_kernel(t_, in.inst.getOpcode())) return fail();
    const bool call = in.has(insn_flag::call);
    const bool leaves = in.has(insn_flag::branch) && in.branch_target &&
                        (*in.branch_target < lo_ || *in.branch_target >= hi_);
    if (call || (in.has(insn_flag::branch) && !in.branch_target)) {
      // A call that never returns ends the path: what its callee writes
      // never reaches the caller.
      if (call && in.has(insn_flag::noreturn)) return true;
      if (in.has(insn_flag::indirect) || !in.branch_target) return fail();
    }
    if (!call && !leaves) {
      out_.writes |= in.defs & t_.regs.call_clobbered;
      return true;
    }
    // In an object file a relocated call or jump goes where the linker puts
    // it, not to the address the field holds.
    if (bin_.relocatable &&
        relocation_within(bin_, section_, in.address, in.address + in.length) != nullptr)
      return fail();
    // What a call writes itself beyond the call-clobbered units never
    // counts: the callee's record stands for it.
    out_.reaches.push_back(*in.branch_target);
    return true;
  }

  // What the instructions taken in say; nothing is known of a function
  // without instructions.
  own_writes done() {
    if (!any_) out_.unknown = true;
    return std::move(out_);
  }

 private:
  bool fail() {
    out_.unknown = true;
    return false;
  }

  const binary& bin_;
  const target& t_;
  uint32_t section_;
  uint64_t lo_;
  uint64_t hi_;
  bool any_ = false;
  own_writes out_;
};

// The record of a function that reaches no other: known from its own
// instructions alone.
std::optional<callee_record> record_alone(const own_writes& w) {
  if (w.unknown && w.reaches.empty()) return callee_record{};
  if (!w.unknown && w.reaches.empty()) return callee_record{w.writes, 0};
  return std::nullopt;
}

// The function symbol that the walk reads at `key`, and the range it
// decodes of it; none where the walk knows nothing without decoding.
struct walked_symbol {
  const symbol* s = nullptr;
  std::pair<uint64_t, uint64_t> range;
};

std::optional<walked_symbol> walked_at(const binary& bin, code_key key) {
  const symbol* s = function_starting_at(bin, key.first, key.second);
  if (s == nullptr || s->size == 0 || s->size > max_bytes) return std::nullopt;
  // A size past the top of the address space reads to the top.
  const uint64_t hi = s->size > UINT64_MAX - s->address ? UINT64_MAX : s->address + s->size;
  return walked_symbol{s, decoded_range(bin, s->section, s->address, hi)};
}

}  // namespace

struct callee_write_cache {
  code_memo<callee_record> known;
  // What the functions' own instructions say, where that alone does not
  // give the record.
  code_memo<std::shared_ptr<const own_writes>> own;
};

namespace {

using callee_key = code_key;

callee_write_cache& cache_of(const analysis_caches& caches) {
  std::call_once(caches.callee_writes_made,
                 [&] { caches.callee_writes = std::make_shared<callee_write_cache>(); });
  return *caches.callee_writes;
}

// The record of a function of `section` that writes `w` itself, where the
// records of the places it reaches, up to the first one that leaves it
// unknown, are kept already: then the walk would read only those.
std::optional<callee_record> record_of_known(const callee_write_cache& cache, uint32_t section,
                                             const own_writes& w) {
  reg_set writes = w.writes;
  unsigned height = 0;
  for (uint64_t to : w.reaches) {
    const std::optional<callee_record> r = cache.known.find({section, to});
    if (!r) return std::nullopt;
    if (!r->writes || r->height + 1 > max_height) return callee_record{};
    writes |= *r->writes;
    height = std::max(height, r->height + 1);
  }
  if (w.unknown) return callee_record{};
  return callee_record{writes, height};
}

class callee_walk {
 public:
  explicit callee_walk(const analysis_caches& caches)
      : bin_(caches.loaded.bin), cache_(&cache_of(caches)) {}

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
  // What the function at `key` writes itself: as its own decode left it,
  // else read by a pass that decodes only what it needs. Null where no
  // function symbol starts there or it is too large to read.
  std::shared_ptr<const own_writes> own_of(callee_key key) {
    if (std::optional<std::shared_ptr<const own_writes>> kept = cache_->own.find(key))
      return *kept;
    const std::optional<walked_symbol> at = walked_at(bin_, key);
    if (!at) return nullptr;
    own_writes_scan scan(bin_, at->s->section, at->range);
    decode_facts(bin_, at->s->section, at->range.first, at->range.second,
                 [&](const insn& in) { return scan.add(in); });
    auto w = std::make_shared<const own_writes>(scan.done());
    // A record known from the function alone is kept as a record.
    if (!record_alone(*w)) cache_->own.keep(key, w);
    return w;
  }

  callee_record compute(callee_key key) {
    const std::shared_ptr<const own_writes> w = own_of(key);
    if (!w) return {};
    if (std::optional<callee_record> alone = record_alone(*w)) return *alone;
    reg_set writes = w->writes;
    unsigned height = 0;
    for (uint64_t to : w->reaches) {
      const callee_record r = of({key.first, to});
      if (r.cut) return r;
      if (!r.writes || r.height + 1 > max_height) return {};
      writes |= *r.writes;
      height = std::max(height, r.height + 1);
    }
    if (w->unknown) return {};
    return {writes, height};
  }

  const binary& bin_;
  callee_write_cache* cache_ = nullptr;
  std::vector<callee_key> stack_;
};

}  // namespace

void share_own_writes(const analysis_caches& caches, const func& f) {
  if (f.binary == nullptr || f.binary != &caches.loaded.bin || !f.binary->target ||
      f.binary->target->regs.empty())
    return;
  const binary& bin = *f.binary;
  const std::optional<walked_symbol> at = walked_at(bin, {f.section, f.lo});
  // Only a decode of just what the walk would decode says the same.
  if (!at || at->s->section != f.section || at->range != std::pair(f.lo, f.hi)) return;
  own_writes_scan scan(bin, f.section, at->range);
  for (const insn& in : f.insns)
    if (!scan.add(in)) break;
  own_writes w = scan.done();
  callee_write_cache& cache = cache_of(caches);
  std::optional<callee_record> r = record_alone(w);
  if (!r) r = record_of_known(cache, f.section, w);
  if (r)
    cache.known.keep({f.section, f.lo}, *r);
  else
    cache.own.keep({f.section, f.lo}, std::make_shared<const own_writes>(std::move(w)));
}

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
