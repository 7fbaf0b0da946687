#include "analysis/spills.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/blocks.h"
#include "analysis/parking.h"
#include "analysis/stack_offsets.h"
#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/object/function_names.h"
#include "binary/machine/target.h"

namespace qelt {

namespace {

constexpr std::string_view cold_suffix = ".cold";

// Two's-complement sums: displacements and offsets come from the input and
// may be anything.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

bool overlaps(int64_t a, uint64_t a_len, int64_t b, uint64_t b_len) {
  return static_cast<__int128>(a) < static_cast<__int128>(b) + b_len &&
         static_cast<__int128>(b) < static_cast<__int128>(a) + a_len;
}

// A stack location: the reference point of a known stack offset (0 for the
// canonical frame address, else the address of a realigning AND), or the
// complement of the base register's unit when its offset is unknown.
struct access_key {
  int64_t anchor = 0;
  int64_t offset = 0;
  uint8_t size = 0;

  friend bool operator<(const access_key& a, const access_key& b) {
    auto ua = static_cast<uint64_t>(a.anchor), ub = static_cast<uint64_t>(b.anchor);
    if (ua != ub) return ua < ub;
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.size < b.size;
  }
};

struct stack_range {
  int64_t anchor = 0;
  int64_t offset = 0;
  uint64_t length = 0;
};

struct address_taken {
  int64_t anchor = 0;
  int64_t offset = 0;
};

uint64_t bytes_of(uint8_t size) { return size ? size : 1; }

// The two parts of a function and the numbering of their instructions in one
// index space: the function's own first, the other part's after them.
struct parts {
  func& self;
  const func* other;
  uint32_t own_count;

  const insn& at(uint32_t idx) const {
    return idx < own_count ? self.insns[idx] : other->insns[idx - own_count];
  }
};

// One access of a stack location, in the order the walk met it (seq): the
// slots are made from these once sorted, rather than from a tree node and
// three growing lists per location as the walk goes.
enum class access_kind : uint8_t { store, reload, folded, mixed };

struct stack_access {
  access_key key;
  uint32_t seq = 0;
  uint32_t idx = 0;
  access_kind kind = access_kind::store;
};

struct collected {
  // A location with a `mixed` entry is read by a load wider than the newest
  // store it meets.
  std::vector<stack_access> accesses;
  std::vector<address_taken> taken;
  // Stores of the current block by location (see collect_accesses).
  std::vector<std::pair<access_key, uint32_t>> recent;

  void clear() {
    accesses.clear();
    taken.clear();
    recent.clear();
  }
  void add(const access_key& k, uint32_t idx, access_kind kind) {
    accesses.push_back({k, static_cast<uint32_t>(accesses.size()), idx, kind});
  }
};

// Walks one part's instructions for their stack accesses. `first_index` is
// the index of the part's instruction 0 in the shared numbering.
void collect_accesses(const func& part, const part_stack_states& states, uint32_t first_index,
                      const reg_model& m, collected& c) {
  const int sp = m.sp;
  const int fp = m.fp;
  // Stores of the current block by location, each with the order of its
  // latest store: a load looks only at the locations that can overlap it.
  // Sorted by location; a block holds few, and the list keeps its room
  // from block to block rather than making a node per store.
  std::vector<std::pair<access_key, uint32_t>>& recent = c.recent;
  auto recent_from = [&](const access_key& k) {
    return std::lower_bound(recent.begin(), recent.end(), k,
                            [](const std::pair<access_key, uint32_t>& e, const access_key& x) {
                              return e.first < x;
                            });
  };
  uint32_t stores_seen = 0;
  uint32_t prev_block = std::numeric_limits<uint32_t>::max();
  for (uint32_t i = 0; i < part.insns.size(); ++i) {
    const insn& in = part.insns[i];
    if (i == 0 || in.block != prev_block) recent.clear();
    prev_block = in.block;
    if (i >= states.insn_states.size()) continue;
    const stack_state& st = states.insn_states[i];

    // A copy of the stack pointer (or of the frame pointer) into another
    // register takes the address of the stack there, like an LEA without
    // displacement does: compilers pass a local at the bottom of the frame
    // with mov rdi, rsp. Setting up or tearing down the frame pointer is no
    // such copy.
    if (!in.has_memory && in.lowering == lowering_class::move &&
        !in.defs.test(sp) && !(fp >= 0 && in.defs.test(fp))) {
      if (in.uses.test(sp)) {
        c.taken.push_back(st.sp.known ? address_taken{st.sp.anchor, st.sp.offset}
                                      : address_taken{~int64_t(sp), 0});
      } else if (fp >= 0 && in.uses.test(fp) && (st.fp.known || part.frame_pointer)) {
        c.taken.push_back(st.fp.known ? address_taken{st.fp.anchor, st.fp.offset}
                                      : address_taken{~int64_t(fp), 0});
      }
      continue;
    }
    if (!in.has_memory || in.segment_override || in.index >= 0) continue;

    access_key key;
    if (in.base == sp) {
      if (st.sp.known)
        key = {st.sp.anchor, wrap_add(st.sp.offset, in.displacement), 0};
      else
        key = {~int64_t(sp), in.displacement, 0};
    } else if (fp >= 0 && in.base == fp) {
      if (st.fp.known)
        key = {st.fp.anchor, wrap_add(st.fp.offset, in.displacement), 0};
      else if (part.frame_pointer)
        key = {~int64_t(fp), in.displacement, 0};
      else
        continue;
    } else {
      continue;
    }
    key.size = in.access_size;

    if (!in.has(insn_flag::load | insn_flag::store | insn_flag::lea)) continue;
    if (in.has(insn_flag::lea)) {
      c.taken.push_back({key.anchor, key.offset});
      continue;
    }
    const bool stack_op = in.has(insn_flag::push_pop);
    const bool pop = stack_op && std::string_view(in.mnemonic()).starts_with("pop");
    const bool push = stack_op && !pop;
    const uint32_t idx = first_index + i;
    const uint64_t len = bytes_of(key.size);

    if (in.has(insn_flag::load) && !pop) {
      c.add(key, idx, in.copy_source >= 0 ? access_kind::reload : access_kind::folded);
      // The newest overlapping store decides; none is longer than 255 bytes,
      // so none that starts further below can reach this load.
      const int64_t lowest = key.offset < std::numeric_limits<int64_t>::min() + 256
                                 ? std::numeric_limits<int64_t>::min()
                                 : key.offset - 256;
      std::optional<std::pair<uint32_t, uint64_t>> newest;  // order, length
      for (auto r = recent_from({key.anchor, lowest, 0});
           r != recent.end() && r->first.anchor == key.anchor &&
           static_cast<__int128>(r->first.offset) < static_cast<__int128>(key.offset) + len;
           ++r) {
        const uint64_t r_len = bytes_of(r->first.size);
        if (overlaps(r->first.offset, r_len, key.offset, len) && (!newest || r->second > newest->first))
          newest = {r->second, r_len};
      }
      if (newest && newest->second < len) c.add(key, 0, access_kind::mixed);
    }
    if (in.has(insn_flag::store) && !push) {
      c.add(key, idx, access_kind::store);
      auto r = recent_from(key);
      if (r != recent.end() && !(key < r->first)) r->second = stores_seen++;
      else recent.insert(r, {key, stores_seen++});
    }
  }
}

// Stack bytes whose address the function takes: each address falls in the
// DWARF variable that holds it, or else is taken to reach 64 bytes on.
std::vector<stack_range> escaped_ranges(const collected& c, const func& vars_of,
                                        const part_offsets& so, const reg_model& m,
                                        const frame_vars_lookup& vars) {
  std::vector<stack_range> escaped;
  if (c.taken.empty()) return escaped;
  std::vector<stack_range> var_ranges;
  if (vars) {
    if (std::optional<frame_vars> fv = vars(vars_of)) {
      const stack_offset* dom = nullptr;
      if (fv->base >= 0) dom = fv->base == int(m.sp) ? &so.dominant_sp : &so.dominant_fp;
      if (!dom || dom->known) {
        for (const stack_var& v : fv->vars) {
          if (!dom)
            var_ranges.push_back({0, v.offset, v.size});
          else
            var_ranges.push_back({dom->anchor, wrap_add(dom->offset, v.offset), v.size});
        }
      }
    }
  }
  for (const address_taken& a : c.taken) {
    bool inside = false;
    for (const stack_range& r : var_ranges) {
      if (r.anchor != a.anchor) continue;
      if (r.offset <= a.offset &&
          static_cast<__int128>(a.offset) < static_cast<__int128>(r.offset) + r.length) {
        escaped.push_back(r);
        inside = true;
      }
    }
    if (!inside) escaped.push_back({a.anchor, a.offset, 64});
  }
  return escaped;
}

// Some instruction before `end` writes unit u. Asked only of a store in the
// entry block, so the scan stays short.
bool written_before(const func& f, int u, uint32_t end) {
  for (uint32_t i = 0; i < end; ++i)
    if (f.insns[i].defs.test_opt(u)) return true;
  return false;
}

// The stack states of the function classify_spills works on, kept by each
// thread from function to function.
thread_local part_offsets spill_stack_offsets;
// The stack accesses classify_spills collects, kept with their room by each
// thread from function to function.
thread_local collected spill_accesses_seen;

// Decides what one slot holds and files it: a spilled value (into
// spill_slots, with its class and confidence), the save and restores of a
// callee-saved register (into their own lists), or, when no register names
// its class, nothing. `parked` marks a parking register.
void classify_slot(spill_slot s, bool parked, func& f, const reg_model& m) {
  // The store of a register, if any.
  const insn* p = nullptr;
  uint32_t p_idx = 0;
  for (uint32_t i : s.stores) {
    if (f.insns[i].copy_source >= 0) {
      p = &f.insns[i];
      p_idx = i;
      break;
    }
  }
  int cls_unit = p ? p->copy_source : (s.reloads.empty() ? -1 : f.insns[s.reloads[0]].copy_source);
  if (cls_unit < 0) return;
  s.cls = m.unit_class(cls_unit);

  if (parked) {
    for (uint32_t i : s.stores) f.insns[i].lowering = lowering_class::none;
    for (uint32_t i : s.reloads) f.insns[i].lowering = lowering_class::none;
  }
  if (!p) {
    s.confidence = 0;
    f.spill_slots.push_back(std::move(s));
    return;
  }

  const int r = p->copy_source;
  auto in_exit_block = [&](uint32_t i) {
    uint32_t b = f.insns[i].block;
    return b < f.blocks.size() && f.blocks[b].succs.empty();
  };
  const bool callee_save = s.stores.size() == 1 && m.callee_saved.test_opt(r) &&
                           p->block == 0 && size_t(r) < reg_set::capacity &&
                           !written_before(f, r, p_idx) &&
                           std::all_of(s.reloads.begin(), s.reloads.end(), in_exit_block);
  if (callee_save) {
    f.callee_saved_saves.push_back(p_idx);
    f.callee_saved_restores.insert(f.callee_saved_restores.end(), s.reloads.begin(),
                                   s.reloads.end());
    return;
  }

  // High confidence when the stored register is overwritten before the value
  // is read back: the slot then really holds a value the register lost.
  uint32_t end = static_cast<uint32_t>(f.insns.size());
  auto first_above = [&](const std::vector<uint32_t>& v) {
    auto it = std::upper_bound(v.begin(), v.end(), p_idx);
    if (it != v.end()) end = std::min(end, *it);
  };
  first_above(s.reloads);
  first_above(s.folded);
  s.confidence = 0;
  for (uint32_t i = p_idx + 1; i < end; ++i) {
    if (f.insns[i].defs.test_opt(r)) {
      s.confidence = 1;
      break;
    }
  }
  f.spill_slots.push_back(std::move(s));
}

}  // namespace

std::vector<uint32_t> invariant_loads(const func& f) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < f.insns.size(); ++i) {
    const insn& in = f.insns[i];
    if (in.innermost_loop && in.has_memory && in.rip_relative && in.has(insn_flag::load) &&
        !in.has(insn_flag::store))
      out.push_back(i);
  }
  return out;
}

const symbol* find_other_part(const func& f) {
  if (!f.binary) return nullptr;
  const binary& bin = *f.binary;
  auto by_name = [&](std::string_view name) -> const symbol* {
    return name.empty() ? nullptr : function_by_name(bin, name);
  };
  const size_t cut = f.name.rfind(cold_suffix);
  if (cut != std::string::npos) return by_name(std::string_view(f.name).substr(0, cut));

  // The other part would be named f.cold.
  if (!bin.cold_parts) return nullptr;
  const std::string want = f.name + std::string(cold_suffix);
  if (bin.relocatable) return by_name(want);

  // In a linked file the cold part is the function that f branches into.
  // Most functions have none: without any function of that name, no branch
  // needs looking up.
  if (!function_by_name(bin, want)) return nullptr;
  for (const insn& in : f.insns) {
    if (!in.branch_target) continue;
    const symbol* s = enclosing_function(bin, f.section, *in.branch_target);
    if (s != nullptr && s->name == want) return s;
  }
  return nullptr;
}

void classify_spills(func& f, const target& t, const func* other, const frame_vars_lookup& vars) {
  f.spill_slots.clear();
  f.callee_saved_saves.clear();
  f.callee_saved_restores.clear();
  f.invariant_loads.clear();
  if (f.insns.empty() || f.blocks.empty()) return;
  const reg_model& m = t.regs;
  const uint32_t own_count = static_cast<uint32_t>(f.insns.size());
  if (other && (other->insns.empty() || other->blocks.empty() ||
                other->insns.size() > std::numeric_limits<uint32_t>::max() - own_count))
    other = nullptr;

  // Which part is hot: the one without ".cold" in its name.
  const bool self_is_cold = f.name.rfind(cold_suffix) != std::string::npos;
  const func* hot = self_is_cold ? other : &f;
  const func* cold = self_is_cold ? &f : other;

  part_offsets& so = spill_stack_offsets;
  compute_stack_offsets(t, hot, cold, so);
  auto states_of = [&](const func* p) -> const part_stack_states& {
    return p == hot ? so.hot : so.cold;
  };
  auto first_index = [&](const func* p) { return p == &f ? 0u : own_count; };

  collected& c = spill_accesses_seen;
  c.clear();
  if (hot) collect_accesses(*hot, states_of(hot), first_index(hot), m, c);
  if (cold) collect_accesses(*cold, states_of(cold), first_index(cold), m, c);

  const std::vector<stack_range> escaped =
      escaped_ranges(c, hot ? *hot : f, so, m, vars);

  parts pp{f, other, own_count};
  std::vector<spill_slot> candidates;
  // By location, each location's accesses in the order they were met.
  std::vector<stack_access>& acc = c.accesses;
  std::sort(acc.begin(), acc.end(), [](const stack_access& a, const stack_access& b) {
    if (a.key < b.key) return true;
    if (b.key < a.key) return false;
    return a.seq < b.seq;
  });
  for (size_t from = 0, to = 0; from < acc.size(); from = to) {
    const access_key key = acc[from].key;
    size_t counts[4] = {0, 0, 0, 0};
    for (to = from; to < acc.size() && !(key < acc[to].key); ++to)
      ++counts[static_cast<size_t>(acc[to].kind)];
    const size_t n_stores = counts[size_t(access_kind::store)];
    const size_t n_reloads = counts[size_t(access_kind::reload)];
    const size_t n_folded = counts[size_t(access_kind::folded)];
    if (n_stores == 0 || (n_reloads == 0 && n_folded == 0)) continue;
    if (counts[size_t(access_kind::mixed)]) continue;
    const uint64_t len = bytes_of(key.size);
    bool escapes = std::any_of(escaped.begin(), escaped.end(), [&](const stack_range& r) {
      return r.anchor == key.anchor && overlaps(r.offset, r.length, key.offset, len);
    });
    if (escapes) continue;
    // Only the function's own instructions are recorded; indices of the other
    // part would point past its instruction list.
    spill_slot slot;
    auto own_of = [&](access_kind k, size_t n, std::vector<uint32_t>& out) {
      if (n == 0) return;
      out.reserve(n);
      for (size_t j = from; j < to; ++j)
        if (acc[j].kind == k && acc[j].idx < own_count) out.push_back(acc[j].idx);
    };
    own_of(access_kind::store, n_stores, slot.stores);
    own_of(access_kind::reload, n_reloads, slot.reloads);
    own_of(access_kind::folded, n_folded, slot.folded);
    if (slot.stores.empty() && slot.reloads.empty() && slot.folded.empty()) continue;

    uint32_t lowest = std::numeric_limits<uint32_t>::max();
    for (const auto* v : {&slot.stores, &slot.reloads, &slot.folded})
      if (!v->empty()) lowest = std::min(lowest, v->front());
    const insn& first = pp.at(lowest);
    slot.offset = first.displacement;
    slot.base = first.base;
    slot.park = -1;
    slot.width = key.size;
    candidates.push_back(std::move(slot));
  }

  std::vector<spill_slot> parked = find_parking(f, t);

  for (spill_slot& s : candidates) classify_slot(std::move(s), false, f, m);
  for (spill_slot& s : parked) classify_slot(std::move(s), true, f, m);

  std::sort(f.callee_saved_saves.begin(), f.callee_saved_saves.end());
  std::sort(f.callee_saved_restores.begin(), f.callee_saved_restores.end());
  f.callee_saved_restores.erase(
      std::unique(f.callee_saved_restores.begin(), f.callee_saved_restores.end()),
      f.callee_saved_restores.end());
  f.invariant_loads = invariant_loads(f);
}

void classify_spills(const dwarf_reader& dw, func& f, const target& t) {
  f.spill_slots.clear();
  f.callee_saved_saves.clear();
  f.callee_saved_restores.clear();
  f.invariant_loads.clear();
  if (f.insns.empty() || f.blocks.empty()) return;

  std::unique_ptr<func> other;
  // Read for its stack traffic only: no texts.
  if (const symbol* s = find_other_part(f))
    if ((other = decode_symbol_facts(*f.binary, *s, UINT64_MAX))) build_blocks(*other);
  classify_spills(f, t, other.get(), [&dw](const func& g) -> std::optional<frame_vars> {
    if (!g.binary) return std::nullopt;
    return stack_variables(dw, g);
  });
}

}  // namespace qelt
