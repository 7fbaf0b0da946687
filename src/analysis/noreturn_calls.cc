#include "analysis/noreturn_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/analysis_caches.h"
#include "analysis/code_memo.h"
#include "analysis/code_skeleton.h"
#include "binary/decode/noreturn.h"
#include "binary/dwarf/dwarf.h"
#include "binary/object/binary.h"
#include "binary/object/eh_tables.h"
#include "binary/object/function_names.h"
#include "binary/region/region.h"
#include "llvm/MC/MCDisassembler/MCDisassembler.h"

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

// The code of a callee as the walk reads it, decoded once for the run.
struct walked_code {
  code_skeleton skeleton;
  std::span<const unwind_site> sites;
};

// The answer to a question asked from outside the walk that rested on a
// guess, with the code whose answers were not known then (each guessed or
// walked for an answer that rested on a guess). Asked again while none of
// that code is known, the walk would go where it went and answer the same.
struct guessed_answer {
  bool never = false;
  std::vector<code_key> unknown;
};

struct noreturn_cache {
  code_memo<bool> known;
  // By where the question began; an answer stands only while known holds
  // none of its unknown code, so that it is what a walk would answer now.
  std::mutex guessed_mu;
  absl::flat_hash_map<code_key, std::shared_ptr<const guessed_answer>> guessed;
  // Code whose answer rests on a guess is walked again for each question
  // within a walk (and from outside, once its answer no longer stands): it
  // keeps its skeleton from its second walk on, as long as the skeletons
  // stay within a budget. Its first walk (null here) decodes as it goes,
  // which reads no more than its paths reach; code whose answer is kept is
  // walked once.
  std::mutex code_mu;
  absl::flat_hash_map<code_key, const walked_code*> code;
  // What the kept code takes, in large blocks: small pieces that live for
  // the run, made by the workers among their short-lived ones, would hold
  // far more of their heaps than they take.
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  std::byte* next = nullptr;
  size_t left = 0;
  size_t code_bytes = 0;

  // A copy of `from` among the blocks, under `code_mu`.
  template <class T>
  std::span<const T> copy(std::span<const T> from) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    constexpr size_t block_bytes = size_t{1} << 20;
    constexpr size_t align = alignof(std::max_align_t);
    const size_t bytes = (from.size_bytes() + align - 1) & ~(align - 1);
    if (bytes == 0) return {};
    if (bytes > left) {
      const size_t size = std::max(bytes, block_bytes);
      blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
      next = blocks.back().get();
      left = size;
    }
    T* to = reinterpret_cast<T*>(next);
    std::memcpy(to, from.data(), from.size_bytes());
    next += bytes;
    left -= bytes;
    code_bytes += bytes;
    return {to, from.size()};
  }
};

namespace {

// How deep calls and jumps are followed; deeper code counts as returning.
constexpr size_t max_depth = 8;
// Larger code is not decoded for it; code without a symbol of its own (a
// cold part) is small.
constexpr uint64_t max_walked_bytes = uint64_t{1} << 16;
constexpr uint64_t max_bare_bytes = uint64_t{1} << 12;
// How much the skeletons of the code walked more than once may take.
constexpr size_t max_kept_bytes = size_t{16} << 20;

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
    const bool outside = stack_.empty();
    if (outside) {
      if (std::optional<bool> again = guessed_again(key)) {
        guessed_ = true;
        return *again;
      }
      unknown_.clear();
    }
    // Code on a cycle of calls or jumps is taken to return; so is code
    // deeper than the limit. What rests on such a guess depends on where the
    // question began and is not kept: what is kept depends on the code alone.
    if (stack_.size() >= max_depth ||
        std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
      guessed_ = true;
      unknown_.push_back(key);
      return false;
    }
    const bool guessed_before = std::exchange(guessed_, false);
    stack_.push_back(key);
    const bool r = compute(key);
    stack_.pop_back();
    if (!guessed_) {
      cache_->known.keep(key, r);
    } else {
      note_guessed(key);
      unknown_.push_back(key);
      if (outside) keep_guessed(key, r);
    }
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

  // Where the walk of one code range has been, so that a path that comes
  // where an earlier one went stops: it would find nothing new. Over a
  // skeleton that is the steps taken, and for a path that enters between the
  // skeleton's instructions (its own decoding is not the skeleton's until it
  // meets one of them), the bytes its instructions began at; without one,
  // every byte an instruction began at.
  class seen_steps {
   public:
    seen_steps(const noreturn_walk& w, const section& sec, uint64_t lo, uint64_t hi,
               const code_skeleton* skeleton)
        : w_(w), sec_(sec), lo_(lo), hi_(hi), skeleton_(skeleton) {
      if (skeleton_ != nullptr)
        step_seen_.assign(skeleton_->steps.size(), false);
      else
        byte_seen_.assign(hi - lo, false);
    }

    // The first step other than a plain one on the path from `at`; none
    // where the path meets an earlier one.
    std::optional<flow_step> next(uint64_t at) {
      for (;;) {
        if (at >= hi_) return flow_step{flow_kind::end, at, 0, 0};
        if (skeleton_ != nullptr && skeleton_->is_start(at)) {
          const size_t i = skeleton_->step_from(at);
          if (step_seen_[i]) return std::nullopt;
          step_seen_[i] = true;
          return skeleton_->step(i);
        }
        if (byte_seen_.empty()) byte_seen_.assign(hi_ - lo_, false);
        if (byte_seen_[at - lo_]) return std::nullopt;
        byte_seen_[at - lo_] = true;
        const flow_step s = decode_flow_step(*w_.bin_.target, *w_.disassembler_, sec_, at, hi_);
        if (s.kind != flow_kind::plain) return s;
        at += s.size;
      }
    }

   private:
    const noreturn_walk& w_;
    const section& sec_;
    uint64_t lo_, hi_;
    const code_skeleton* skeleton_;
    std::vector<bool> step_seen_;
    std::vector<bool> byte_seen_;
  };

  // The decoder of the walk, made when first needed; null when the target
  // has none.
  const llvm::MCDisassembler* disassembler() {
    const target& t = *bin_.target;
    if (!t.llvm_target || !t.mii || !t.mia) return nullptr;
    if (!disassembler_) disassembler_.reset(t.llvm_target->createMCDisassembler(*t.sti, *t.ctx));
    return disassembler_.get();
  }

  // Some instruction of [lo, hi) of `sec`, decoded one after the other, is a
  // return, or a byte there does not decode.
  bool holds_return(const section& sec, uint64_t lo, uint64_t hi) {
    for (uint64_t at = lo; at < hi;) {
      const flow_step s = decode_flow_step(*bin_.target, *disassembler_, sec, at, hi);
      if (s.kind == flow_kind::fail || s.kind == flow_kind::ret) return true;
      at += s.size;
    }
    return false;
  }

  // The code kept for `key`, if any; `walked_before`: the code was walked
  // before for an answer that was not kept.
  const walked_code* find_kept(code_key key, bool& walked_before) {
    std::lock_guard<std::mutex> lock(cache_->code_mu);
    const auto it = cache_->code.find(key);
    walked_before = it != cache_->code.end();
    return walked_before ? it->second : nullptr;
  }

  // The answer kept for the question `key` from outside, while it is still
  // the one a walk would give.
  std::optional<bool> guessed_again(code_key key) {
    std::shared_ptr<const guessed_answer> a;
    {
      std::lock_guard<std::mutex> lock(cache_->guessed_mu);
      const auto it = cache_->guessed.find(key);
      if (it == cache_->guessed.end()) return std::nullopt;
      a = it->second;
    }
    if (cache_->known.knows_any(a->unknown)) return std::nullopt;
    return a->never;
  }

  // Keeps the answer `never` to the question `key` from outside, with the
  // code whose answers the walk did not know.
  void keep_guessed(code_key key, bool never) {
    auto a = std::make_shared<guessed_answer>();
    a->never = never;
    std::sort(unknown_.begin(), unknown_.end());
    unknown_.erase(std::unique(unknown_.begin(), unknown_.end()), unknown_.end());
    a->unknown = unknown_;
    std::lock_guard<std::mutex> lock(cache_->guessed_mu);
    cache_->guessed.insert_or_assign(key, std::move(a));
  }

  // Notes that the answer for `key` rests on a guess, so that the code is
  // kept when it is walked again.
  void note_guessed(code_key key) {
    std::lock_guard<std::mutex> lock(cache_->code_mu);
    cache_->code.try_emplace(key, nullptr);
  }

  // Decodes and keeps the code at `key`, [lo, hi) of `sec`, while the
  // budget allows; null when it does not.
  const walked_code* keep_code(code_key key, const section& sec, uint64_t lo, uint64_t hi) {
    {
      std::lock_guard<std::mutex> lock(cache_->code_mu);
      if (cache_->code_bytes >= max_kept_bytes) return nullptr;
    }
    if (!build_code_skeleton(*bin_.target, *disassembler_, sec, lo, hi, parts_)) return nullptr;
    const std::vector<unwind_site> sites =
        landing_pad_sites(eh_frames_of(caches_), bin_, key.first, lo, hi);
    std::lock_guard<std::mutex> lock(cache_->code_mu);
    const walked_code*& slot = cache_->code[key];
    if (slot == nullptr) {
      walked_code made;
      made.skeleton.lo = lo;
      made.skeleton.hi = hi;
      made.skeleton.starts = cache_->copy(std::span<const uint64_t>(parts_.starts));
      made.skeleton.steps = cache_->copy(std::span<const packed_step>(parts_.steps));
      made.sites = cache_->copy(std::span<const unwind_site>(sites));
      slot = cache_->copy(std::span<const walked_code>(&made, 1)).data();
    }
    return slot;
  }

  // Walks the paths from the entry, reading only what they reach, and
  // answers as soon as one of them returns, so that only the calls before
  // it are asked about.
  bool compute(code_key key) {
    const auto [in_section, address] = key;
    if (const auto [stub, own] = plt_call_at(bin_, address); stub != nullptr)
      return noreturn_function(stub->name) || (own != nullptr && of({own->section, own->address}));
    bool walked_before = false;
    const walked_code* kept = find_kept(key, walked_before);
    const auto [lo, hi] =
        kept != nullptr ? code_span{kept->skeleton.lo, kept->skeleton.hi} : range_at(key);
    if (hi <= lo || !disassembler()) return false;
    const section& sec = bin_.sections[in_section];
    if (kept == nullptr) {
      const uint64_t bytes_end = sec.address + sec.contents.size();
      if (bytes_end < sec.address || lo < sec.address || hi > bytes_end) return false;
      if (walked_before) kept = keep_code(key, sec, lo, hi);
    }
    // Other formats' exception tables are not read: their code may go on
    // from a landing pad that no path here leads to, so it counts only when
    // it holds no return at all.
    const bool pads_known = bin_.object != nullptr && bin_.object->isELF();
    if (!pads_known &&
        (kept != nullptr ? kept->skeleton.holds_return() : holds_return(sec, lo, hi)))
      return false;
    std::vector<unwind_site> own_sites;
    if (kept == nullptr)
      own_sites = landing_pad_sites(eh_frames_of(caches_), bin_, in_section, lo, hi);
    const std::span<const unwind_site> sites =
        kept != nullptr ? kept->sites : std::span<const unwind_site>(own_sites);
    seen_steps state(*this, sec, lo, hi, kept != nullptr ? &kept->skeleton : nullptr);
    std::vector<uint64_t> work{lo};
    while (!work.empty()) {
      uint64_t at = work.back();
      work.pop_back();
      for (;;) {
        const std::optional<flow_step> s = state.next(at);
        if (!s) break;
        const flow_kind k = s->kind;
        if (k == flow_kind::ret || k == flow_kind::fail || k == flow_kind::bad_jump ||
            k == flow_kind::end)
          return false;
        if (k == flow_kind::trap) break;
        const uint64_t end = s->at + s->size;
        if (k == flow_kind::call || k == flow_kind::direct_call) {
          // What the callee throws comes back at the call's landing pad.
          // A pad outside this code (a cold part) is not followed.
          for (const unwind_site& u : sites) {
            if (end - 1 < u.lo || end - 1 >= u.hi) continue;
            if (u.pad < lo || u.pad >= hi) return false;
            work.push_back(u.pad);
          }
          if (k == flow_kind::direct_call &&
              call_ends_path(in_section, s->at, end, s->raw,
                             target_at(bin_, in_section, s->at, end, s->raw)))
            break;
          at = end;
          continue;
        }
        // A jump: one that leaves the code returns where its target returns.
        const std::optional<code_key> to = target_at(bin_, in_section, s->at, end, s->raw);
        if (!to) return false;
        if (to->first == in_section && to->second >= lo && to->second < hi)
          work.push_back(to->second);
        else if (!of(*to))
          return false;
        if (k == flow_kind::jump_barrier) break;
        at = end;
      }
    }
    return true;
  }

  const binary_caches& caches_;
  const binary& bin_;
  noreturn_cache* cache_ = nullptr;
  std::vector<code_key> stack_;
  bool guessed_ = false;
  // The code of the question from outside under way whose answers were
  // not known: guessed, or resting on a guess.
  std::vector<code_key> unknown_;
  std::unique_ptr<llvm::MCDisassembler> disassembler_;
  skeleton_parts parts_;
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
