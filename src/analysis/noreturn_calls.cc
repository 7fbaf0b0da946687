#include "analysis/noreturn_calls.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "binary/decode/decode.h"
#include "binary/decode/noreturn.h"
#include "binary/dwarf/dwarf.h"
#include "binary/object/binary.h"
#include "binary/object/code_extent.h"
#include "binary/object/eh_tables.h"
#include "binary/object/plt.h"
#include "binary/object/function_names.h"
#include "binary/region/region.h"

namespace qelt {

namespace {

// The direct call's target never returns, as the DWARF says.
bool dwarf_noreturn_target(const binary& bin, const dwarf_noreturn_callees& dw, uint32_t section,
                           uint64_t target) {
  if (const plt_entry* stub = plt_entry_at(bin.plt_entries, target)) {
    if (dw.names.contains(stub->name)) return true;
    const symbol* s = function_by_name(bin, stub->name);
    return s != nullptr && dw.at(s->section, s->address);
  }
  return dw.at(section, target);
}

}  // namespace

void mark_dwarf_noreturn_calls(func& f) {
  if (f.binary == nullptr) return;
  bool any_call = false;
  for (const insn& in : f.insns)
    any_call = any_call || (in.has(insn_flag::call) && in.branch_target.has_value());
  if (!any_call) return;
  const std::shared_ptr<const dwarf_noreturn_callees> dw = noreturn_callees(*f.binary);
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
  std::mutex mu;
  absl::flat_hash_map<std::pair<uint32_t, uint64_t>, bool> known;
};

namespace {

using code_key = std::pair<uint32_t, uint64_t>;

// How deep calls and jumps are followed; deeper code counts as returning.
constexpr size_t max_depth = 8;
// Larger code is not decoded for it; code without a symbol of its own (a
// cold part) is small.
constexpr uint64_t max_bytes = uint64_t{1} << 16;
constexpr uint64_t max_bare_bytes = uint64_t{1} << 12;

// Where a direct call or jump of `f` goes: its target field, or in an object
// file, where a relocation fills the field in, the function the relocation
// names or the place in a section it points at. None for an indirect one and
// for a function of another object.
std::optional<code_key> target_of(const binary& bin, const func& f, const insn& in) {
  if (!in.branch_target || in.has(insn_flag::indirect)) return std::nullopt;
  if (!bin.relocatable) return code_key{f.section, *in.branch_target};
  const relocation_map::value_type* rel =
      relocation_within(bin, f.section, in.address, in.address + in.length);
  if (rel == nullptr) return code_key{f.section, *in.branch_target};
  if (auto st = bin.section_targets.find(rel->first); st != bin.section_targets.end()) {
    if (!st->second.pc_relative || st->second.section >= bin.sections.size()) return std::nullopt;
    // The field ends the instruction; a distance counts from its end.
    const uint64_t field_end = in.address + in.length;
    const int64_t from_end = int64_t(field_end) - int64_t(rel->first.second);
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
  explicit noreturn_walk(const binary& bin) : bin_(bin) {
    std::call_once(bin.noreturn_code_made,
                   [&] { bin.noreturn_code = std::make_shared<noreturn_cache>(); });
    cache_ = bin.noreturn_code.get();
  }

  bool of(code_key key) {
    {
      std::lock_guard<std::mutex> lock(cache_->mu);
      if (auto it = cache_->known.find(key); it != cache_->known.end()) return it->second;
    }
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
    if (!guessed_) {
      std::lock_guard<std::mutex> lock(cache_->mu);
      cache_->known.try_emplace(key, r);
    }
    guessed_ = guessed_ || guessed_before;
    return r;
  }

 private:
  // The decoded code entered at `key`; null when there is none to judge.
  std::unique_ptr<func> code_at(code_key key) {
    const auto [section, address] = key;
    if (section >= bin_.sections.size() || !bin_.sections[section].is_text) return nullptr;
    uint64_t hi = 0;
    std::string name;
    if (const symbol* s = function_starting_at(bin_, section, address)) {
      if (s->size == 0) return nullptr;
      hi = address + s->size;
      name = s->name;
    } else {
      // Code without a symbol of its own (a stripped file's cold parts)
      // ends where the code its entry reaches does.
      if (enclosing_function(bin_, section, address) != nullptr) return nullptr;
      const std::optional<uint64_t> end = reached_code_end(
          *bin_.target, bin_.sections[section], address,
          std::min(next_function_or_end(bin_, section, address), address + max_bare_bytes),
          [&](uint64_t lo, uint64_t end) { return relocation_within(bin_, section, lo, end); });
      if (!end) return nullptr;
      hi = *end;
    }
    if (hi <= address || hi - address > max_bytes) return nullptr;
    std::unique_ptr<func> f =
        decode_func(bin_, section, address, hi, std::move(name), /*att=*/false, {}, /*texts=*/false);
    if (!f || f->insns.empty()) return nullptr;
    return f;
  }

  // Walks the paths from the entry and answers as soon as one reaches a
  // return, so that only the calls before it are asked about.
  bool compute(code_key key) {
    if (const plt_entry* stub = plt_entry_at(bin_.plt_entries, key.second)) {
      if (noreturn_function(stub->name)) return true;
      const symbol* s = function_by_name(bin_, stub->name);
      return s != nullptr && of({s->section, s->address});
    }
    std::unique_ptr<func> code = code_at(key);
    if (!code) return false;
    func& f = *code;
    const uint32_t n = uint32_t(f.insns.size());
    // Without exception tables of their format, other files may enter code
    // from a landing pad that no edge leads to.
    if (bin_.object == nullptr || !bin_.object->isELF()) {
      for (const insn& in : f.insns)
        if (in.has(insn_flag::ret)) return false;
    }
    mark_dwarf_noreturn_calls(f);
    const std::vector<unwind_site> sites = landing_pad_sites(bin_, f.section, f.lo, f.hi);
    std::vector<uint8_t> seen(n, 0);
    std::vector<uint32_t> work{0};
    auto go_to = [&](uint64_t address) {
      const std::optional<uint32_t> k = insn_at(f, address);
      if (!k) return false;
      work.push_back(*k);
      return true;
    };
    while (!work.empty()) {
      uint32_t i = work.back();
      work.pop_back();
      for (; i < n && !seen[i]; ++i) {
        seen[i] = 1;
        const insn& in = f.insns[i];
        if (in.has(insn_flag::ret) || in.has(insn_flag::undecodable)) return false;
        if (in.has(insn_flag::trap)) break;
        if (in.has(insn_flag::call)) {
          // What the callee throws comes back at the call's landing pad.
          const uint64_t last = in.address + in.length - 1;
          for (const unwind_site& s : sites)
            if (last >= s.lo && last < s.hi && !go_to(s.pad)) return false;
          if (in.has(insn_flag::noreturn)) break;
          if (const std::optional<code_key> to = target_of(bin_, f, in); to && of(*to)) break;
          continue;
        }
        if (!in.has(insn_flag::branch)) continue;
        if (in.has(insn_flag::indirect)) return false;
        const std::optional<code_key> to = target_of(bin_, f, in);
        // A jump that leaves the code returns where its target returns.
        if (!to) return false;
        if (to->first == f.section && to->second >= f.lo && to->second < f.hi) {
          if (!go_to(to->second)) return false;
        } else if (!of(*to)) {
          return false;
        }
        if (!in.has(insn_flag::cond)) break;
      }
      // Running off the end of the code goes on in whatever follows.
      if (i >= n) return false;
    }
    return true;
  }

  const binary& bin_;
  noreturn_cache* cache_ = nullptr;
  std::vector<code_key> stack_;
  bool guessed_ = false;
};

}  // namespace

bool never_returns(const binary& bin, uint32_t section, uint64_t address) {
  if (!bin.target) return false;
  return noreturn_walk(bin).of({section, address});
}

void mark_local_noreturn_calls(func& f) {
  if (f.binary == nullptr || !f.binary->target) return;
  const binary& bin = *f.binary;
  std::optional<noreturn_walk> walk;
  for (insn& in : f.insns) {
    if (!in.has(insn_flag::call) || in.has(insn_flag::noreturn)) continue;
    const std::optional<code_key> to = target_of(bin, f, in);
    if (!to) continue;
    if (!walk) walk.emplace(bin);
    if (walk->of(*to)) in.flags |= insn_flag::noreturn;
  }
}

}  // namespace qelt
