#include "analysis/trips/branch_ranges.h"

#include <algorithm>
#include <bit>

#include "analysis/trips/apply_insn.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/operands.h"
#include "analysis/trips/ordering.h"
#include "analysis/trips/residues.h"
#include "binary/decode/func.h"
#include "binary/machine/reg_model.h"
#include "binary/machine/target.h"

namespace qelt {

namespace {

// A constant range of whole numbers that fits in the non-negative half of a
// width-w value: signed and unsigned readings of it agree, and so do a
// register's low bytes and the whole register.
bool small_range(const opt_form& x, uint8_t w, int128& lo, int128& hi, bool signed_ok = false) {
  if (!x || !x->terms.empty() || x->lo.den != 1 || x->hi.den != 1) return false;
  if (w == 0 || w > 8) return false;
  const int128 top = (int128(1) << (8 * w - 1)) - 1;
  lo = x->lo.num;
  hi = x->hi.num;
  return lo >= (signed_ok ? -top - 1 : 0) && lo <= hi && hi <= top;
}

// Every form of s with a term over input r, that term replaced by `by`.
void replace_input(walk_state& s, uint32_t r, const sym_form& by) {
  auto replace = [&](opt_form& f) {
    if (!f) return;
    for (const sym_term& t : f->terms)
      if (t.input == r) {
        sym_form one;
        one.terms.push_back(t);
        f = add_forms(subtract_forms(f, one), scale_form(by, t.coef.num, t.coef.den));
        return;
      }
  };
  s.regs.for_each_flagged([&](size_t i) { replace(s.regs.edit(i)); });
  replace(s.flags.lhs);
  replace(s.flags.rhs);
  s.cells.for_each_valued([&](uint32_t k) {
    opt_form v = s.cells[k].value;
    replace(v);
    s.cells.set_value(k, std::move(v));
  });
  for (residue_fact& f : s.known_residues) {
    opt_form v = f.by;
    replace(v);
    if (v) f.by = std::move(*v);
  }
}

// Residue r narrowed to `by` on this path: every form of s that names it
// takes `by`, and so does every value whose residue it is when a later
// instruction asks for it again (n & 31 after a branch on n & 24).
void narrow_residue(walk_ctx& ctx, walk_state& s, uint32_t r, const sym_form& by) {
  replace_input(s, r, by);
  for (const walk_ctx::residue& x : ctx.residues) {
    if (x.input != r) continue;
    const bool known = std::any_of(s.known_residues.begin(), s.known_residues.end(), [&](const residue_fact& f) {
      return f.modulus == x.modulus && f.of == x.of;
    });
    if (!known) s.known_residues.push_back({x.of, x.modulus, by});
  }
}

// The form of residue r narrowed to the whole numbers [lo, hi]: a constant
// where one is left, else a new residue.
sym_form narrowed_residue(walk_ctx& ctx, int128 lo, int128 hi) {
  return lo == hi ? const_form(int64_t(lo)) : *input_value(residue_within(ctx, int64_t(lo), int64_t(hi)));
}

// A TEST of a register holding x with a mask of the contiguous bits a to
// b - 1 (b <= 20) finds them all clear exactly where x modulo 2^b lies
// below 2^a: along the edge on a zero (`zero`) or a non-zero result, that
// residue of x narrows.
void narrow_masked(walk_ctx& ctx, walk_state& s, const sym_form& x, uint64_t m, bool zero) {
  if (m == 0) return;
  const unsigned a = unsigned(std::countr_zero(m));
  const unsigned b = a + unsigned(std::popcount(m));
  if (b > 20 || m != ((uint64_t{1} << b) - 1) - ((uint64_t{1} << a) - 1)) return;
  const uint64_t g = uint64_t{1} << b;
  // x itself where it lies within [0, g - 1], else its residue modulo g.
  opt_form t;
  const sym_form range = residues_as_ranges(ctx.inputs, x);
  if (range.terms.empty() && rational_ceil(range.lo) >= 0 && rational_floor(range.hi) < int128(g))
    t = x;
  else
    t = residue_modulo(ctx, x, g, s.known_residues);
  // One residue plus a whole constant k.
  if (!t || t->terms.size() != 1 || !(t->terms[0].coef == rational{1, 1}) ||
      t->terms[0].input >= ctx.inputs.size() || !ctx.inputs[t->terms[0].input].residue ||
      !is_exact_integer(interval_form(t->lo, t->hi)))
    return;
  const sym_input& res = ctx.inputs[t->terms[0].input];
  const int128 k = t->lo.num;
  const int128 lo = std::max<int128>(int128(res.residue_lo) + k, 0);
  const int128 hi = std::min<int128>(int128(res.residue_hi) + k, int128(g) - 1);
  const int128 nlo = zero ? lo : std::max<int128>(lo, int128(1) << a);
  const int128 nhi = zero ? std::min<int128>(hi, (int128(1) << a) - 1) : hi;
  if (nlo > nhi || (nlo == int128(res.residue_lo) + k && nhi == int128(res.residue_hi) + k)) return;
  narrow_residue(ctx, s, t->terms[0].input, narrowed_residue(ctx, nlo - k, nhi - k));
}

// An unsigned compare of x with the constant rhs whose edge leaves x at
// most some top below a power of two g (cmp sil, 32; jb): there x is its
// own residue modulo g, so that x & (g - 1) is x and x & -g is 0 on that
// path, and the residue named for it elsewhere stands for x here. The
// compare reads x whole: at 64 bits, or x within the width's range.
void note_below(walk_ctx& ctx, walk_state& s, uint8_t when, const opt_form& x, const opt_form& rhs,
                uint8_t width) {
  if (!x || x->terms.empty() || !is_exact_integer(rhs)) return;
  int128 top = 0;
  if (when == ordering::less)
    top = int128(rhs->lo.num) - 1;
  else if (when == (ordering::less | ordering::equal))
    top = rhs->lo.num;
  else
    return;
  if (top < 0 || top >= (int128(1) << 20)) return;
  if (width != 8 && !within_range(ctx.inputs, *x, int64_t(width_mask(width)))) return;
  uint64_t g = 2;
  while (int128(g) <= top) g <<= 1;
  if (!own_residue_key(ctx, x, g)) return;
  const opt_form t = residue_modulo(ctx, x, g, s.known_residues);
  if (!t || *t == *x || t->terms.size() != 1 || !(t->terms[0].coef == rational{1, 1}) ||
      !rational_is_zero(t->lo) || !rational_is_zero(t->hi))
    return;
  narrow_residue(ctx, s, t->terms[0].input, *x);
}

}  // namespace

namespace {

// narrow_to_branch made in `out` (s itself), or with `out` null the
// question whether it would change anything: true at the first step that
// may, before it touches s or the walk's context.
bool narrow_or_ask(walk_ctx& ctx, const walk_state& s, walk_state* out, std::optional<uint8_t> when,
                   uint32_t from, bool unsigned_test) {
  const flags_record& fl = s.flags;
  if (!when || (fl.kind != flags_kind::compare && fl.kind != flags_kind::logic) || s.flags_from == 0 ||
      !ctx.func || from >= ctx.func->blocks.size())
    return false;
  // The compare ends the block with the jump: its register may not change
  // on a way the block does not show.
  const block& bl = ctx.func->blocks[from];
  const uint32_t at = s.flags_from - 1;
  if (at < bl.first || at > bl.last || bl.last >= ctx.func->insns.size()) return false;
  const insn& in = ctx.func->insns[at];
  // Only a compare leaves its first operand as it read it, and a TEST of a
  // register with itself sets it against 0; a memory operand holds nothing
  // the state keeps by register.
  if (in.has_memory || in.inst.getNumOperands() < 1) return false;
  const llvm::MCInstrInfo& mii = *ctx.target->mii;
  const unsigned opcode = in.inst.getOpcode();
  if (opcode >= mii.getNumOpcodes()) return false;
  const std::string_view stem = opcode_stem(opcode < ctx.target->opcode_names.size()
                                                 ? ctx.target->opcode_names[opcode]
                                                 : std::string_view(mii.getName(opcode)));
  // The accumulator forms (cmp al, 8 as 3C 08) name their register only
  // implicitly, and the immediate is their one operand.
  const llvm::MCInstrDesc& desc = mii.get(opcode);
  const bool accumulator = in.inst.getNumOperands() == 1 && in.inst.getOperand(0).isImm() &&
                           !desc.implicit_uses().empty();
  if (!accumulator && (in.inst.getNumOperands() < 2 || !in.inst.getOperand(0).isReg())) return false;
  const unsigned r = accumulator ? unsigned(desc.implicit_uses()[0]) : unsigned(in.inst.getOperand(0).getReg());
  const llvm::MCOperand& second = in.inst.getOperand(accumulator ? 0 : 1);
  const bool self_test = stem == "TEST" && second.isReg() && second.getReg() == r;
  const reg_model& rm = *ctx.reg_model;
  // Nothing after the compare in its block writes the register compared.
  auto kept = [&](opt_reg_unit u) {
    if (u < 0 || size_t(u) >= rm.unit_count() || rm.unit_classes[size_t(u)] != reg_class::gpr ||
        unsigned(u) == rm.sp || is_high_byte(*ctx.target, r) || size_t(u) >= s.regs.size())
      return false;
    for (uint32_t i = at + 1; i <= bl.last; ++i)
      if (ctx.func->insns[i].defs.test(unsigned(u))) return false;
    return true;
  };
  // A TEST of a register with a mask: what the mask's bits were tells of
  // the register's residue.
  if (stem == "TEST" && fl.kind == flags_kind::logic && second.isImm() &&
      (*when == ordering::equal || *when == (ordering::less | ordering::greater))) {
    const opt_reg_unit u = rm.unit_of(r);
    if (!kept(u) || !s.regs[size_t(u)]) return false;
    if (!out) return true;
    const sym_form x = *s.regs[size_t(u)];
    narrow_masked(ctx, *out, x, uint64_t(second.getImm()) & width_mask(fl.width), *when == ordering::equal);
    return true;
  }
  // A SUB leaves the difference it compared, which is 0 exactly where its
  // operands are equal; an order between them says nothing sure of its sign.
  const bool sub_zero = stem == "SUB" && fl.kind == flags_kind::compare &&
                        (*when == ordering::equal || *when == (ordering::less | ordering::greater));
  // A compare of two values whose difference is one residue and a
  // constant (p against e after a loop left p a residue below e; n & -8
  // against n): the residue narrows as below, and no register takes a
  // range. At 64 bits, with neither value negative, signed and unsigned
  // orders are those of the difference and 0. Equality holds at any width
  // exactly where a difference that the width's signed range holds is 0.
  const bool equality = *when == ordering::equal || *when == (ordering::less | ordering::greater);
  const bool difference = stem == "CMP" && fl.kind == flags_kind::compare && fl.lhs && fl.rhs &&
                          !fl.lhs->terms.empty() && !fl.rhs->terms.empty() &&
                          (equality || (fl.width == 8 && form_sign(ctx.inputs, fl.lhs, ctx.log) == false &&
                                        form_sign(ctx.inputs, fl.rhs, ctx.log) == false));
  if (!(stem == "CMP" && fl.kind == flags_kind::compare) && !(self_test && fl.kind == flags_kind::logic) &&
      !sub_zero)
    return false;
  const opt_form lhs = sub_zero || difference ? subtract_forms(fl.lhs, fl.rhs) : fl.lhs;
  const opt_form rhs =
      fl.kind == flags_kind::compare && !sub_zero && !difference ? fl.rhs : opt_form(const_form(0));
  // A residue narrows as the range it stands for.
  int128 lo = 0, hi = 0, c = 0, unused = 0;
  // (A 64-bit difference is 0 exactly where it is 0, negative or not.)
  const bool signed_difference = (sub_zero && fl.width == 8) || (difference && (fl.width == 8 || equality));
  // A parameter of 1 or 2 bytes, taken positive, as an unsigned compare at
  // a width that holds it reads it (cmp cl, 8; jb with ecx = n, a byte):
  // where the edge keeps it below its largest value, the register compared
  // takes the range the edge leaves.
  const bool parameter = unsigned_test && !difference && !sub_zero && lhs && lhs->terms.size() == 1 &&
                         lhs->terms[0].coef == rational{1, 1} && lhs->lo == rational{0, 1} &&
                         lhs->hi == rational{0, 1} && lhs->terms[0].input < ctx.inputs.size() &&
                         ctx.inputs[lhs->terms[0].input].bound > 0 && fl.width <= 8 &&
                         (fl.width == 8 || ctx.inputs[lhs->terms[0].input].bound < (int64_t{1} << (8 * fl.width)));
  const opt_reg_unit u = rm.unit_of(r);
  // Unless the register compared takes the range the edge leaves (and
  // with it the value's name goes from the path), the path keeps that the
  // value is its own residue below the bound. A form that holds for the
  // low half alone says nothing of the whole register a 64-bit compare
  // reads.
  const bool low_half = u >= 0 && size_t(u) < rm.unit_count() && s.narrow.test(unsigned(u));
  if (unsigned_test && stem == "CMP" && fl.kind == flags_kind::compare && !difference && !sub_zero &&
      !(fl.width == 8 && low_half) &&
      !(parameter && kept(u) && !s.narrow.test(unsigned(u)) && s.regs[size_t(u)] == lhs)) {
    if (!out) return true;
    note_below(ctx, *out, *when, lhs, rhs, fl.width);
  }
  if (parameter) {
    lo = 1;
    hi = ctx.inputs[lhs->terms[0].input].bound;
  } else if (!small_range(residues_as_ranges(ctx.inputs, lhs), fl.width, lo, hi, signed_difference)) {
    return false;
  }
  if (!is_exact_integer(rhs) || !small_range(rhs, fl.width, c, unused)) return false;
  if (!difference && (!kept(u) || s.narrow.test(unsigned(u)) || s.regs[size_t(u)] != lhs)) return false;
  // The values of [lo, hi] for which the edge is taken, as one range.
  int128 nlo = hi + 1, nhi = lo - 1;
  auto take = [&](int128 a, int128 b) {
    a = std::max(a, lo);
    b = std::min(b, hi);
    if (a > b) return;
    nlo = std::min(nlo, a);
    nhi = std::max(nhi, b);
  };
  if (*when & ordering::less) take(lo, c - 1);
  if (*when & ordering::equal) take(c, c);
  if (*when & ordering::greater) take(c + 1, hi);
  if (nlo > nhi || (nlo == lo && nhi == hi)) return false;
  // A parameter kept above a constant still counts as itself; only below
  // one is a range worth more than its name.
  if (parameter && nhi == hi) return false;
  // The register one residue plus a constant: the residue itself narrows,
  // wherever the state names it, so that what else it stands in keeps its
  // place (a remainder skipped at 0 leaves what was counted before it).
  const sym_form& x = difference ? *lhs : *s.regs[size_t(u)];
  // So does one residue subtracted from a constant (p - e after a loop
  // left p a residue below e).
  const bool plus = x.terms.size() == 1 && x.terms[0].coef == rational{1, 1};
  const bool minus = x.terms.size() == 1 && x.terms[0].coef == rational{-1, 1};
  if ((plus || minus) && any_residue(ctx.inputs, x) && is_exact_integer(interval_form(x.lo, x.hi))) {
    if (!out) return true;
    const uint32_t res = x.terms[0].input;
    const int128 k = x.lo.num;
    const int128 rlo = plus ? nlo - k : k - nhi, rhi = plus ? nhi - k : k - nlo;
    narrow_residue(ctx, *out, res, narrowed_residue(ctx, rlo, rhi));
    return true;
  }
  if (difference) return false;
  if (!out) return true;
  set_register_form(ctx, *out, unsigned(u),
                    interval_form(rational{int64_t(nlo), 1}, rational{int64_t(nhi), 1}));
  return true;
}

}  // namespace

void narrow_to_branch(walk_ctx& ctx, walk_state& s, std::optional<uint8_t> when, uint32_t from,
                      bool unsigned_test) {
  narrow_or_ask(ctx, s, &s, when, from, unsigned_test);
}

bool branch_narrows(walk_ctx& ctx, const walk_state& s, std::optional<uint8_t> when, uint32_t from,
                    bool unsigned_test) {
  return narrow_or_ask(ctx, s, nullptr, when, from, unsigned_test);
}

}  // namespace qelt
