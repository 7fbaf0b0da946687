#include "analysis/trips/trips.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "analysis/trips/assumption.h"
#include "analysis/trips/level_walk.h"
#include "analysis/trips/operands.h"
#include "analysis/trips/per_call.h"
#include "analysis/trips/solve.h"
#include "binary/decode/func.h"
#include "binary/dwarf/params.h"
#include "binary/machine/reg_model.h"
#include "binary/machine/target.h"
#include "binary/decode/trip_records.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/MC/MCRegisterInfo.h"

namespace qelt {

namespace {

int32_t order_class_of(param_class c) {
  switch (c) {
    case param_class::integer:
    case param_class::wide_integer: return 1;
    case param_class::pointer: return 3;
    default: return 2;
  }
}

// The lower-case name of unit u's register of `width` bytes ("sil", "si"),
// empty when the model has none.
std::string part_name(const walk_ctx& ctx, unsigned u, unsigned width) {
  const reg_model& rm = *ctx.reg_model;
  const target& t = *ctx.target;
  for (unsigned r = 1; r < rm.infos.size() && r < t.mri->getNumRegs(); ++r) {
    const reg_info& info = rm.infos[r];
    if (info.reg_unit != int(u) || info.width != width || info.cls != reg_class::gpr || is_high_byte(t, r))
      continue;
    std::string name = t.mri->getName(r);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
  return {};
}

// A parameter of 1 or 2 bytes held in a general register: only its own
// bytes are known at entry, or 4 where the code's compiler takes them as
// widened to 32 bits by the caller. The input is the parameter's value,
// named by the register part that holds it.
// `in` is input `id`, already listed.
bool narrow_param_input(walk_ctx& ctx, walk_state& s, unsigned u, const param& p, sym_input& in,
                        uint32_t id) {
  if (p.type_class != param_class::integer || (p.width != 1 && p.width != 2)) return false;
  const std::string key = part_name(ctx, u, p.width);
  if (key.empty()) return false;
  in.key = key;
  if (in.name == ctx.reg_model->unit_names[u]) in.name = key;
  const int bits = 8 * p.width - (p.is_signed ? 1 : 0);
  in.bound = (int64_t{1} << bits) - 1;
  set_low_form(ctx, s, u, input_value(id), p.widened_to_32 ? 4 : p.width);
  return true;
}

// Unit u, which nothing in the entry state has written yet, holds input id:
// what set_register_form would leave, its form made in place.
void enter_input(walk_state& s, unsigned u, uint32_t id) {
  s.regs.edit(u).emplace().terms.push_back({id, rational{1, 1}});
}

// The parameter held in unit `u`; null for none.
const param* param_in(std::span<const param> params, unsigned u) {
  for (const param& p : params)
    if (p.reg == int(u)) return &p;
  return nullptr;
}

// The name unit `u` goes by: its parameter's, else its register's.
const std::string& display_name(const reg_model& rm, unsigned u, const param* par) {
  return par && !par->name.empty() ? par->name : rm.unit_names[u];
}

// Marks the assumptions that name unit `u` (by its register's or its
// parameter's name) used; the value the last of them gives.
std::optional<int64_t> assumed_value(const reg_model& rm, unsigned u, const param* par,
                                     std::span<const assumption> assumptions,
                                     std::vector<bool>& used) {
  const std::string& reg_name = rm.unit_names[u];
  const std::string& display = display_name(rm, u, par);
  std::optional<int64_t> fixed;
  for (size_t k = 0; k < assumptions.size(); ++k)
    if (assumptions[k].name == reg_name || assumptions[k].name == display) {
      used[k] = true;
      fixed = assumptions[k].value;
    }
  return fixed;
}

// The general-purpose registers that enter as inputs: every one but rsp.
template <typename Visit>
void for_entry_registers(const reg_model& rm, const Visit& visit) {
  for (unsigned u : rm.class_units[size_t(reg_class::gpr)])
    if (u != rm.sp && u < rm.unit_count()) visit(u);
}

// Marks the assumptions entry_state would take, without making the state.
void mark_used_assumptions(const reg_model& rm, std::span<const param> params,
                           std::span<const assumption> assumptions, std::vector<bool>& used) {
  if (assumptions.empty()) return;
  for_entry_registers(rm, [&](unsigned u) {
    assumed_value(rm, u, param_in(params, u), assumptions, used);
  });
}

// The entry inputs: rsp first, then every other general-purpose register
// unless an assumption fixes its value.
walk_state entry_state(walk_ctx& ctx, std::span<const param> params,
                       std::span<const assumption> assumptions, std::vector<bool>& used) {
  const reg_model& rm = *ctx.reg_model;
  walk_state s = empty_state(ctx);
  // Room for the entry inputs and as many again that the walk makes, so the
  // list of inputs rarely moves its records (each holds two names).
  ctx.inputs.reserve(ctx.inputs.size() + 2 * rm.class_units[size_t(reg_class::gpr)].count());
  ctx.rsp_input = add_input(ctx, {"rsp", "rsp", 0, 0, 0, 0, false});
  set_register_form(ctx, s, rm.sp, input_value(ctx.rsp_input));
  for_entry_registers(rm, [&](unsigned u) {
    const param* par = param_in(params, u);
    const std::optional<int64_t> fixed = assumed_value(rm, u, par, assumptions, used);
    if (fixed) {
      // -2^63 has no rational: the register is left unknown.
      if (*fixed != INT64_MIN) set_register_form(ctx, s, u, const_form(*fixed));
      return;
    }
    // Listed where it is made: nothing else adds an input before it is done.
    const uint32_t id = uint32_t(ctx.inputs.size());
    sym_input& in = ctx.inputs.emplace_back();
    in.key = rm.unit_names[u];
    in.name = display_name(rm, u, par);
    in.order_class = par ? order_class_of(par->type_class) : 2;
    in.unordered = in.order_class == 2;
    const auto pos = std::find(rm.int_params.begin(), rm.int_params.end(), opt_reg_unit(u));
    in.order_pos = pos != rm.int_params.end() ? int32_t(pos - rm.int_params.begin()) : int32_t(u) + 16;
    if (par && narrow_param_input(ctx, s, u, *par, in, id)) return;
    enter_input(s, u, id);
  });
  return s;
}

// What a retreating edge which is not a loop back edge may bring back
// changed: such edges exist only in irreducible control flow, and the walk
// does not follow them. The blocks from the edge's target to its source (in
// block order) may run again after any of them, so each of them forgets the
// registers they write, and their memory when one of them stores or calls.
void find_retreat_defs(walk_ctx& ctx) {
  const func& f = *ctx.func;
  const size_t n = f.blocks.size();
  std::vector<uint8_t> reached(n, 0);
  llvm::SmallVector<uint32_t, 16> stack{0};
  reached[0] = 1;
  while (!stack.empty()) {
    const uint32_t b = stack.pop_back_val();
    for (uint32_t s : f.blocks[b].succs)
      if (s < n && !reached[s]) {
        reached[s] = 1;
        stack.push_back(s);
      }
  }
  ctx.retreat_defs.assign(n, reg_set{});
  ctx.retreat_memory.assign(n, 0);
  auto order = [&](uint32_t b) { return b < f.block_order.size() ? f.block_order[b] : b; };
  const std::vector<std::optional<uint32_t>> loop_of = block_loops(f);
  for (uint32_t b = 0; b < n; ++b) {
    if (!reached[b]) continue;
    const std::optional<uint32_t> inner = loop_of[b];
    for (uint32_t s : f.blocks[b].succs) {
      if (s >= n || order(s) > order(b)) continue;
      bool back = false;
      for (std::optional<uint32_t> l = inner; l && *l < f.loops.size() && !back;
           l = f.loops[*l].parent)
        back = f.loops[*l].head == s;
      if (back) continue;
      reg_set defs;
      bool memory = false;
      std::vector<uint32_t> range;
      for (uint32_t x = 0; x < n; ++x) {
        if (order(x) < order(s) || order(x) > order(b)) continue;
        range.push_back(x);
        const block& bx = f.blocks[x];
        for (uint32_t i = bx.first; i <= bx.last && i < f.insns.size(); ++i) {
          defs |= f.insns[i].defs;
          memory |= f.insns[i].has(insn_flag::store | insn_flag::call);
        }
      }
      for (uint32_t x : range) {
        ctx.retreat_defs[x] |= defs;
        ctx.retreat_memory[x] |= memory;
      }
    }
  }
}

}  // namespace

std::vector<bool> analyse_trips(walk_ctx& ctx, std::span<const param> params,
                                std::span<const assumption> assumptions) {
  func_trips& trips = *ctx.trips;
  trips = func_trips{};
  std::vector<bool> used(assumptions.size(), false);
  const func& f = *ctx.func;
  trips.loops.assign(f.loops.size(), loop_trip{});
  // Without a cycle the walk finds no trip and reports no input: every
  // record it fills is a loop's, and which blocks it reached only tells a
  // unit outside loops whether it runs once or not at all, which no count
  // per call or growth of such a function reads. Most functions of a large
  // binary have no cycle, and the walk is the costliest of their analyses.
  // A function the walk does not run on takes the assumptions all the same.
  if (f.loops.empty() && f.irreducible.empty() && !f.cfg_approximate) {
    mark_used_assumptions(*ctx.reg_model, params, assumptions, used);
    return used;
  }
  trips.block_reached.assign(f.blocks.size(), 0);
  if (f.cfg_approximate) {
    mark_used_assumptions(*ctx.reg_model, params, assumptions, used);
    trips.note = approximate_cfg_note;
    for (loop_trip& t : trips.loops) {
      t = loop_trip{};
      t.kind = trip_kind::unknown;
      t.why = trips.note;
    }
    return used;
  }
  walk_state entry = entry_state(ctx, params, assumptions, used);
  if (f.blocks.empty()) return used;
  find_retreat_defs(ctx);
  ctx.loop_guarded.assign(f.loops.size(), 0);
  ctx.loop_large.assign(f.loops.size(), 0);
  ctx.assumed = std::find(used.begin(), used.end(), true) != used.end();
  solve_result top;
  solve_trips(top, ctx, std::nullopt, 0, std::move(entry));
  complete_trip_records(ctx);
  return used;
}

}  // namespace qelt
