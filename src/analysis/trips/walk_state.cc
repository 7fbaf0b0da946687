#include "analysis/trips/walk_state.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "analysis/trips/form_ops.h"
#include "analysis/trips/rational.h"
#include "analysis/trips/residues.h"

namespace qelt {

void form_slots::allocate(size_t n) {
  data_ = n == 0 ? nullptr : std::allocator<opt_form>().allocate(n);
  for (size_t i = 0; i < n; ++i) std::construct_at(data_ + i);
  size_ = room_ = n;
}

void form_slots::release() {
  for_each_flagged([&](size_t i) { data_[i].reset(); });
  if (data_) std::allocator<opt_form>().deallocate(data_, room_);
  data_ = nullptr;
  size_ = room_ = 0;
  std::fill(std::begin(held_), std::end(held_), 0);
}

form_slots::form_slots(std::initializer_list<opt_form> forms) {
  allocate(forms.size());
  size_t i = 0;
  for (const opt_form& f : forms) {
    if (f) edit(i) = f;
    ++i;
  }
}

form_slots::form_slots(const form_slots& o) {
  allocate(o.size_);
  o.for_each_flagged([&](size_t i) {
    if (o.data_[i]) {
      data_[i].emplace(*o.data_[i]);
      flag(i);
    }
  });
}

form_slots::form_slots(form_slots&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      room_(std::exchange(o.room_, 0)) {
  std::copy(std::begin(o.held_), std::end(o.held_), std::begin(held_));
  std::fill(std::begin(o.held_), std::end(o.held_), 0);
}

form_slots& form_slots::operator=(const form_slots& o) {
  if (this == &o) return *this;
  if (room_ < o.size_) {
    release();
    allocate(o.size_);
  }
  // The slots either side flags: those o holds are assigned (reusing what
  // this one holds there), the others made absent.
  uint64_t both[words];
  for (size_t k = 0; k < words; ++k) both[k] = held_[k] | o.held_[k];
  std::fill(std::begin(held_), std::end(held_), 0);
  for (size_t k = 0; k < words; ++k)
    for (uint64_t w = both[k]; w != 0; w &= w - 1) {
      const size_t i = 64 * k + size_t(__builtin_ctzll(w));
      if (i < o.size_ && o.data_[i]) {
        if (data_[i])
          *data_[i] = *o.data_[i];
        else
          data_[i].emplace(*o.data_[i]);
        flag(i);
      } else {
        data_[i].reset();
      }
    }
  size_ = o.size_;
  return *this;
}

form_slots& form_slots::operator=(form_slots&& o) noexcept {
  if (this == &o) return *this;
  release();
  data_ = std::exchange(o.data_, nullptr);
  size_ = std::exchange(o.size_, 0);
  room_ = std::exchange(o.room_, 0);
  std::copy(std::begin(o.held_), std::end(o.held_), std::begin(held_));
  std::fill(std::begin(o.held_), std::end(o.held_), 0);
  return *this;
}

form_slots::~form_slots() { release(); }

void form_slots::resize(size_t n) {
  if (n == size_) return;
  if (n > room_) {
    form_slots grown;
    grown.allocate(n);
    for_each_flagged([&](size_t i) {
      if (data_[i]) grown.edit(i) = std::move(data_[i]);
    });
    *this = std::move(grown);
    return;
  }
  for_each_flagged([&](size_t i) {
    if (i >= n) reset(i);
  });
  size_ = n;
}

void form_slots::reset_all() {
  for_each_flagged([&](size_t i) { data_[i].reset(); });
  std::fill(std::begin(held_), std::end(held_), 0);
}

void form_slots::drop_absent_flags() {
  for_each_flagged([&](size_t i) {
    if (!data_[i]) held_[i >> 6] &= ~(uint64_t{1} << (i & 63));
  });
}

bool operator==(const form_slots& a, const form_slots& b) {
  if (a.size_ != b.size_) return false;
  for (size_t i = 0; i < a.size_; ++i)
    if (!(a.data_[i] == b.data_[i])) return false;
  return true;
}

walk_state empty_state(const walk_ctx& ctx) {
  walk_state s;
  s.regs.resize(2 * ctx.reg_model->unit_count());
  s.origin.resize(ctx.reg_model->unit_count());
  return s;
}


void set_register_form(const walk_ctx& ctx, walk_state& s, unsigned u, opt_form v) {
  const size_t n = ctx.reg_model->unit_count();
  if (u >= n || s.regs.size() < 2 * n) return;
  s.regs.set(u, std::move(v));
  s.regs.reset(n + u);
  s.narrow.reset(u);
  s.low_word.reset(u);
  s.low_dword.reset(u);
  std::erase_if(s.conditions, [u](const setcc_source& c) { return c.unit == u; });
}

unsigned low_width(const walk_state& s, unsigned u) {
  return s.low_dword.test(u) ? 4 : s.low_word.test(u) ? 2 : 1;
}

void set_low_form(const walk_ctx& ctx, walk_state& s, unsigned u, opt_form v, unsigned width) {
  const size_t n = ctx.reg_model->unit_count();
  if (u >= n || s.regs.size() < 2 * n) return;
  set_register_form(ctx, s, u, std::nullopt);
  if (!v) return;
  s.regs.set(n + u, std::move(v));
  if (width == 2) s.low_word.set(u);
  if (width >= 4) s.low_dword.set(u);
}

namespace {

// A value modulo a power of two that two meeting paths name differently:
// `a` on one, `b` on the other, and `joined` on both after the join.
struct residue_meeting {
  sym_form a, b, joined;
};

// Whether f is a residue itself, or one constant: a name for a value.
bool names_value(const walk_ctx& ctx, const opt_form& f) {
  if (!f) return false;
  if (is_exact_integer(f)) return true;
  return f->terms.size() == 1 && f->terms[0].coef == rational{1, 1} && f->terms[0].input < ctx.inputs.size() &&
         ctx.inputs[f->terms[0].input].residue && is_exact_integer(interval_form(f->lo, f->hi));
}

// The facts of residues that hold on both paths: those both name alike,
// and those each names its own way, which meet as the residue the join of
// the two makes, or else as a new residue over both ranges (a value below
// g on one path is its own residue there). A path without a fact for a
// value names it by the residue made for every path, if one was made. The
// facts that meet so are listed in `meetings`.
void join_residue_facts(std::vector<residue_fact>& a, const std::vector<residue_fact>& b, walk_ctx* ctx,
                        residue_joins& joins, std::vector<residue_meeting>& meetings) {
  if (a.empty() && b.empty()) return;
  if (!ctx) {
    std::erase_if(a, [&](const residue_fact& f) { return std::find(b.begin(), b.end(), f) == b.end(); });
    return;
  }
  auto global = [&](const residue_fact& f) -> opt_form {
    for (const walk_ctx::residue& r : ctx->residues)
      if (r.modulus == f.modulus && r.of == f.of) return input_value(r.input);
    return std::nullopt;
  };
  auto find = [](const std::vector<residue_fact>& in, const residue_fact& f) {
    return std::find_if(in.begin(), in.end(),
                        [&](const residue_fact& g) { return g.modulus == f.modulus && g.of == f.of; });
  };
  std::vector<residue_fact> out;
  auto meet = [&](const residue_fact& key, const sym_form& x, const sym_form& y) {
    if (x == y) {
      out.push_back({key.of, key.modulus, x});
      return;
    }
    opt_form j = join_with_residues(*ctx, x, y, joins);
    if (!names_value(*ctx, j)) {
      // Both lie within [0, g - 1]; their ranges may say less.
      int128 lo = 0, hi = int128(key.modulus) - 1;
      const opt_form rx = bounded_as_ranges(ctx->inputs, residues_as_ranges(ctx->inputs, opt_form(x)));
      const opt_form ry = bounded_as_ranges(ctx->inputs, residues_as_ranges(ctx->inputs, opt_form(y)));
      if (rx && ry && rx->terms.empty() && ry->terms.empty()) {
        lo = std::max<int128>(lo, std::min(rational_floor(rx->lo), rational_floor(ry->lo)));
        hi = std::min<int128>(hi, std::max(rational_ceil(rx->hi), rational_ceil(ry->hi)));
      }
      if (lo > hi) return;
      j = input_value(residue_within(*ctx, int64_t(lo), int64_t(hi)));
    }
    meetings.push_back({x, y, *j});
    out.push_back({key.of, key.modulus, *j});
  };
  for (const residue_fact& f : a) {
    auto it = find(b, f);
    const opt_form y = it != b.end() ? opt_form(it->by) : global(f);
    if (y) meet(f, f.by, *y);
  }
  for (const residue_fact& f : b)
    if (find(a, f) == a.end())
      if (const opt_form x = global(f)) meet(f, *x, f.by);
  a = std::move(out);
}

// x on one path and y on the other, where they differ by k times what a
// value modulo g differs by between the paths (a and b of a meeting):
// x + k·(joined - a), which is x on the first path and y on the second
// (n minus its residue modulo 32, and 0 where n is below 32).
opt_form join_through_meetings(const opt_form& x, const opt_form& y, std::span<const residue_meeting> meetings) {
  if (!x || !y) return std::nullopt;
  const opt_form d = subtract_forms(x, y);
  if (!d) return std::nullopt;
  for (const residue_meeting& m : meetings) {
    const opt_form e = subtract_forms(m.a, m.b);
    if (!e || e->terms.empty()) continue;
    // k from the coefficients of e's first input in both.
    const sym_term& t = e->terms[0];
    auto in_d = std::find_if(d->terms.begin(), d->terms.end(), [&](const sym_term& u) { return u.input == t.input; });
    if (in_d == d->terms.end()) continue;
    const rational k = make_rational(int128(in_d->coef.num) * t.coef.den, int128(in_d->coef.den) * t.coef.num);
    if (is_overflow(k) || rational_is_zero(k)) continue;
    if (!(scale_form(e, k.num, k.den) == d)) continue;
    if (opt_form r = add_forms(x, scale_form(subtract_forms(m.joined, m.a), k.num, k.den))) return r;
  }
  return std::nullopt;
}

}  // namespace

void join_into(walk_state& a, const walk_state& b, walk_ctx* ctx, uint32_t at) {
  const size_t n = std::min(a.regs.size(), b.regs.size());
  a.regs.resize(n);
  a.origin.resize(std::min(a.origin.size(), b.origin.size()));
  residue_joins joins;
  std::vector<residue_meeting> meetings;
  join_residue_facts(a.known_residues, b.known_residues, ctx, joins, meetings);
  auto join = [&](const opt_form& x, const opt_form& y) {
    opt_form r = ctx ? join_with_residues(*ctx, x, y, joins) : join_forms(x, y);
    if (!r && !meetings.empty()) r = join_through_meetings(x, y, meetings);
    // A value over parameters of 1 or 2 bytes that meets another keeps the
    // range both lie in.
    if (!r && ctx && x && y && (any_bounded(ctx->inputs, *x) || any_bounded(ctx->inputs, *y))) {
      const opt_form a = bounded_as_ranges(ctx->inputs, residues_as_ranges(ctx->inputs, x));
      const opt_form b = bounded_as_ranges(ctx->inputs, residues_as_ranges(ctx->inputs, y));
      if (a && b && a->terms.empty() && b->terms.empty()) r = join_forms(a, b);
    }
    return r;
  };
  const size_t units = n / 2;
  // Two values lost where they meet, one of them changing with an
  // iteration of a loop being walked: the meeting loses it on each.
  auto varies = [&](const opt_form& x) {
    return ctx && x && any_per_iteration(ctx->inputs, *x) && !names_loaded(ctx->inputs, *x);
  };
  // Slots that neither side flags are unknown on both: only their origins
  // meet. The others are joined in slot order, as joins may add inputs.
  uint64_t either[form_slots::words];
  for (size_t k = 0; k < form_slots::words; ++k) either[k] = a.regs.flags()[k] | b.regs.flags()[k];
  auto flagged = [&](size_t i) { return (either[i >> 6] >> (i & 63)) & 1; };
  for (size_t i = 0; i < a.origin.size() && i < n; ++i)
    if (!flagged(i)) a.origin[i] = a.origin[i] ? a.origin[i] : b.origin[i];
  for (size_t k = 0; k < form_slots::words; ++k)
    for (uint64_t w = either[k]; w != 0; w &= w - 1) {
      const size_t i = 64 * k + size_t(__builtin_ctzll(w));
      if (i >= n) break;
      const opt_form& y = b.regs[i];
      // Most slots are unknown on one side (vector and mask units nearly
      // always): nothing joins with an unknown value.
      if (!a.regs[i] || !y) {
        if (i < a.origin.size()) a.origin[i] = !a.regs[i] && a.origin[i] ? a.origin[i] : b.origin[i];
        a.regs.reset(i);
        continue;
      }
      opt_form& x = a.regs.edit(i);
      // Equal terms join to the hull of the two ranges, made in place; low
      // forms of different widths take the general way below.
      if (x->terms == y->terms &&
          (i < units || low_width(a, unsigned(i - units)) == low_width(b, unsigned(i - units)))) {
        if (rational_less(y->lo, x->lo)) x->lo = y->lo;
        if (rational_less(x->hi, y->hi)) x->hi = y->hi;
        if (i < a.origin.size()) a.origin[i] = 0;
        continue;
      }
      opt_form v = join(x, y);
      // Low forms of different widths say different things.
      if (v && i >= units && low_width(a, unsigned(i - units)) != low_width(b, unsigned(i - units))) v.reset();
      // The origin reads what a held before the join.
      if (i < a.origin.size()) {
        uint32_t o = 0;
        if (!v) {
          o = !a.regs[i] && a.origin[i] ? a.origin[i] : b.origin[i];
          if (at != 0 && o == 0 && a.regs[i] && b.regs[i] && (varies(a.regs[i]) || varies(b.regs[i])))
            o = at | origin_varies | origin_join;
        }
        a.origin[i] = o;
      }
      if (v)
        a.regs.edit(i) = std::move(v);
      else
        a.regs.reset(i);
    }
  a.low_word &= b.low_word;
  a.low_dword &= b.low_dword;
  if (!(a.flags == b.flags)) {
    a.flags = flags_record{};
    if (!a.flags_origin) a.flags_origin = b.flags_origin;
  }
  if (a.flags_from != b.flags_from) a.flags_from = 0;
  a.narrow = a.narrow | b.narrow;
  a.clobbered = a.clobbered || b.clobbered;
  a.frame_escaped = a.frame_escaped || b.frame_escaped;
  merge_orders(a.branch_orders, b.branch_orders);
  merge_orders(a.value_orders, b.value_orders);
  a.branch_large = a.branch_large || b.branch_large;
  a.value_large = a.value_large || b.value_large;
  a.conditions.clear();
  // A cell that only one path wrote is kept with an unknown value: the memory
  // was written on that path, so its entry contents are no longer certain.
  cell_list::join_into(a.cells, b.cells, join);
}

walk_state join_states(const walk_state& a, const walk_state& b, walk_ctx* ctx, uint32_t at) {
  walk_state r = a;
  join_into(r, b, ctx, at);
  return r;
}

void clobber_call(const walk_ctx& ctx, walk_state& s, const reg_set& set) {
  const reg_model& rm = *ctx.reg_model;
  const size_t n = rm.unit_count();
  // A call clobbers dozens of units: each is made unknown as
  // set_register_form would, and the per-unit bits and the conditions they
  // wrote are cleared once for all of them. The flags units and the rest
  // are told apart a word at a time.
  const reg_set& flag_units = rm.class_units[size_t(reg_class::flags)];
  reg_set hit = set;
  hit &= flag_units;
  for (unsigned u : hit)
    if (u < n) {
      s.flags = flags_record{};
      break;
    }
  if (s.regs.size() < 2 * n) return;
  reg_set cleared = set - flag_units;
  for (unsigned k = 0; k < 2; ++k) {
    const size_t from = 64 * k;
    if (n <= from) cleared.w[k] = 0;
    else if (n - from < 64) cleared.w[k] &= (uint64_t{1} << (n - from)) - 1;
  }
  if (cleared.empty()) return;
  // Only the slots that may hold a form have one to drop.
  s.regs.for_each_flagged([&](size_t i) {
    if (i < 2 * n && cleared.test(unsigned(i < n ? i : i - n))) s.regs.reset(i);
  });
  s.narrow -= cleared;
  s.low_word -= cleared;
  s.low_dword -= cleared;
  std::erase_if(s.conditions, [&](const setcc_source& c) { return cleared.test(c.unit); });
}

}  // namespace qelt
