#include "analysis/trips/memory.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "analysis/trips/form_ops.h"
#include "binary/decode/func.h"
#include "core/fmt.h"

namespace qelt {

static bool exact_constant(const sym_form& f) {
  return f.lo.num == f.hi.num && f.lo.den == 1 && f.hi.den == 1;
}

static bool equal_terms(const sym_form& a, const sym_form& b) { return a.terms == b.terms; }

// Whether [a, a+aw) lies inside [b, b+bw).
static bool range_within(int64_t a, unsigned aw, int64_t b, unsigned bw) {
  if (aw == 0 || bw == 0) return false;
  return int128(a) >= b && int128(a) + aw <= int128(b) + bw;
}

static opt_form reduce_to_width(opt_form v, unsigned width) {
  if (width != 0 && width < 8 && is_exact_integer(v))
    return pattern_form(uint64_t(v->lo.num), width);
  return v;
}

opt_form address_form(const walk_state& s, const insn& in, bool low_half) {
  if (in.segment_override) return std::nullopt;
  if (in.rip_relative) {
    const int128 a = int128(in.address) + in.length + in.displacement;
    if (a < -int128(rational_max) || a > int128(rational_max)) return std::nullopt;
    return const_form(int64_t(a));
  }
  if (in.displacement == INT64_MIN) return std::nullopt;
  auto slot = [&](int16_t u) -> opt_form {
    if (u < 0 || size_t(u) >= s.regs.size() / 2 || (s.narrow.test(unsigned(u)) && !low_half))
      return std::nullopt;
    return s.regs[size_t(u)];
  };
  opt_form b = in.base < 0 ? opt_form(const_form(0)) : slot(in.base);
  // Summed in the base's copy: the same sum as from the displacement.
  opt_form sum = add_forms(std::move(b), opt_form(const_form(in.displacement)));
  // No index adds 0, which leaves a sum just made (reduced, checked for
  // overflow) as it is.
  if (in.index < 0) return sum;
  return add_forms(std::move(sum), scale_form(slot(in.index), in.scale, 1));
}

bool is_stack_address(uint32_t rsp_input, uint32_t align_input, std::span<const sym_term> terms) {
  bool rsp = false, align = false;
  for (const sym_term& t : terms) {
    if (t.input == rsp_input && t.coef == rational{1, 1} && !rsp)
      rsp = true;
    else if (t.input == align_input && t.coef == rational{-1, 1} && !align)
      align = true;
    else
      return false;
  }
  return rsp;
}

// A pointer loaded from an address that changes with a loop's iterations (a
// row of a table of rows): a value of its own on every iteration of the
// innermost such loop, which decides nothing but cancels where a form holds
// it twice (the row's start against its end).
static opt_form per_iteration_load(walk_ctx& ctx, const sym_form& address, uint8_t width) {
  if (width != 8 || !ctx.func) return std::nullopt;
  std::optional<uint32_t> of;
  for (const sym_term& t : address.terms) {
    if (t.input >= ctx.inputs.size() || !ctx.inputs[t.input].per_iteration) continue;
    const uint32_t l = ctx.inputs[t.input].loop;
    if (l >= ctx.func->loops.size()) return std::nullopt;
    if (!of || ctx.func->loops[l].depth > ctx.func->loops[*of].depth) of = l;
  }
  if (!of) return std::nullopt;
  sym_input in;
  in.order_class = 2;
  in.loop = *of;
  in.per_iteration = true;
  in.loaded = true;
  return input_value(add_input(ctx, std::move(in)));
}

namespace {

// The id of the named memory input for the address and width, made on first use.
uint32_t memory_input(walk_ctx& ctx, const sym_form& address, uint8_t width) {
  const std::string suffix = width == 8 ? std::string() : format(":{}", width);
  std::string key = absl::StrCat("[", address_text(ctx, address, false), "]", suffix);
  if (auto it = ctx.input_by_key.find(key); it != ctx.input_by_key.end()) return it->second;
  sym_input in;
  in.name = absl::StrCat("[", address_text(ctx, address, true), "]", suffix);
  in.key = key;
  in.order_class = 2;
  in.narrow_field = width < 8;
  if (!address.terms.empty()) {
    uint32_t latest = address.terms.front().input;
    for (const sym_term& t : address.terms)
      if (input_later(ctx.inputs, t.input, latest)) latest = t.input;
    if (latest < ctx.inputs.size()) in.order_pos = ctx.inputs[latest].order_pos;
  }
  in.order_offset = exact_constant(address) ? address.lo.num : 0;
  const uint32_t id = add_input(ctx, std::move(in));
  ctx.input_by_key.emplace(std::move(key), id);
  return id;
}

}  // namespace

opt_form load_form(walk_ctx& ctx, const walk_state& s, const opt_form& address, uint8_t width) {
  if (!address) return std::nullopt;
  const sym_form& a = *address;
  if (const std::optional<uint32_t> i = s.cells.find(a, width))
    return reduce_to_width(s.cells[*i].value, width);
  if (!exact_constant(a)) return std::nullopt;
  if (width >= 1 && width <= 3)
    return interval_form(rational{0, 1}, rational{int64_t(width_mask(width)), 1});
  if (a.terms.empty()) return std::nullopt;
  if (any_per_iteration(ctx.inputs, a)) return per_iteration_load(ctx, a, width);
  const int64_t ca = a.lo.num;
  // Memory the function wrote in part reads as unknown.
  llvm::SmallVector<uint32_t, 4> met;
  s.cells.meeting(a, ca, width, met);
  if (!met.empty()) return std::nullopt;
  if (is_stack_address(ctx.rsp_input, ctx.align_input, a.terms)) {
    // Above the return address lie the caller's outgoing arguments; below it
    // the function's own frame, which holds nothing at entry. Once a frame
    // address escaped to a call, the callee may have written either.
    if (a.terms.size() == 1 && ca >= return_address_size && !(s.clobbered && s.frame_escaped))
      return input_value(memory_input(ctx, a, width));
    return std::nullopt;
  }
  if (s.clobbered) return std::nullopt;
  return input_value(memory_input(ctx, a, width));
}

void store_form(walk_ctx& ctx, walk_state& s, const opt_form& address, uint8_t width,
                opt_form value, bool may_hit_frame) {
  const bool tracked = address && exact_constant(*address) && !address->terms.empty() &&
                       !any_per_iteration(ctx.inputs, *address);
  value = reduce_to_width(std::move(value), width);
  if (value && is_stack_address(ctx.rsp_input, ctx.align_input, value->terms))
    s.frame_escaped = true;  // a frame address written to memory
  if (!tracked) {
    // The store may have hit any memory but the frame (and the frame too when
    // its address is a frame address of no exact offset): the cells there
    // stay, hiding the entry contents, but no longer know their values.
    const bool frame = may_hit_frame ||
                       ((!address || names_loaded(ctx.inputs, *address)) && s.frame_escaped) ||
                       (address && is_stack_address(ctx.rsp_input, ctx.align_input, address->terms));
    s.cells.for_each_valued([&](uint32_t i) {
      if (frame || !is_stack_address(ctx.rsp_input, ctx.align_input, s.cells[i].address.terms))
        s.cells.set_value(i, std::nullopt);
    });
    return;
  }
  const sym_form& a = *address;
  const int64_t ca = a.lo.num;
  // Cells that the store rewrites wholly go, cells it rewrites in part (or
  // whose extent is unknown) keep standing for their bytes with an unknown
  // value; one cell of the same address and width is rewritten in place.
  llvm::SmallVector<uint32_t, 4> met, gone;
  s.cells.meeting(a, ca, width, met);
  std::optional<uint32_t> same;
  for (uint32_t i : met) {
    const mem_cell& c = s.cells[i];
    if (!same && width != 0 && c.width == width && same_address(c.address, a))
      same = i;
    else if (exact_constant(c.address) && range_within(c.address.lo.num, c.width, ca, width))
      gone.push_back(i);
    else
      s.cells.set_value(i, std::nullopt);
  }
  if (same) s.cells.set_value(*same, std::move(value));
  s.cells.erase_at(gone);
  if (same) return;
  // A store of unknown size makes no cell of its own; the cells it may have
  // hit lost their values above.
  if (width != 0) s.cells.push_back({a, width, std::move(value)});
}

std::string address_text(const walk_ctx& ctx, const sym_form& address, bool names) {
  std::string text;
  for (const sym_term& t : address.terms) {
    if (t.coef.num < 0)
      text += "-";
    else if (!text.empty())
      text += "+";
    if (!(t.coef.den == 1 && (t.coef.num == 1 || t.coef.num == -1))) {
      const uint64_t mag = t.coef.num < 0 ? uint64_t(0) - uint64_t(t.coef.num) : uint64_t(t.coef.num);
      text += format("{}", mag);
      if (t.coef.den != 1) text += format("/{}", t.coef.den);
      text += "·";
    }
    if (t.input < ctx.inputs.size())
      text += names ? ctx.inputs[t.input].name : ctx.inputs[t.input].key;
    else
      text += "?";
  }
  if (exact_constant(address) && address.lo.num != 0) {
    const int64_t c = address.lo.num;
    const uint64_t mag = c < 0 ? uint64_t(0) - uint64_t(c) : uint64_t(c);
    text += format("{}{:#x}", c < 0 ? "-" : "+", mag);
  }
  return text;
}

void forget_memory_at_call(const walk_ctx& ctx, walk_state& s) {
  static const opt_form no_form;
  const reg_model& rm = *ctx.reg_model;
  const size_t n = rm.unit_count();
  // A frame address in any register but the stack pointer reaches the
  // callee: as an argument, or as a callee-saved register it can read (the
  // frame pointer too). This must be asked before the call clobbers them.
  for (size_t u = 0; u < n && u < s.regs.size(); ++u) {
    if (u == rm.sp) continue;
    if (s.regs[u] && is_stack_address(ctx.rsp_input, ctx.align_input, s.regs[u]->terms))
      s.frame_escaped = true;
  }
  s.cells.for_each_valued([&](uint32_t i) {
    if (is_stack_address(ctx.rsp_input, ctx.align_input, s.cells[i].value->terms))
      s.frame_escaped = true;
  });
  const opt_form* sp_slot = rm.sp < s.regs.size() ? &s.regs[rm.sp] : nullptr;
  const opt_form& sp = sp_slot ? *sp_slot : no_form;
  // Cells without a value have nothing to forget.
  s.cells.for_each_valued([&](uint32_t i) {
    const sym_form& a = s.cells[i].address;
    bool keep = false;
    if (!s.frame_escaped && is_stack_address(ctx.rsp_input, ctx.align_input, a.terms) &&
        exact_constant(a) && sp && equal_terms(*sp, a) && exact_constant(*sp)) {
      // Own frame: below the entry stack pointer (or addressed through the
      // realigned one), and at or above the stack pointer at the call.
      const bool own = a.terms.size() > 1 || a.lo.num < 0;
      keep = own && a.lo.num >= sp->lo.num;
    }
    if (!keep) s.cells.set_value(i, std::nullopt);
  });
}

}  // namespace qelt
