#include "analysis/trips/apply_insn.h"

#include <algorithm>
#include <array>
#include <utility>

#include "analysis/trips/conditions.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/memory.h"
#include "analysis/trips/operands.h"
#include "analysis/trips/residues.h"
#include "binary/decode/func.h"
#include "binary/machine/target.h"
#include "llvm/MC/MCInstrDesc.h"

namespace qelt {

std::string_view opcode_stem(std::string_view name) {
  size_t n = 0;
  while (n < name.size() && name[n] >= 'A' && name[n] <= 'Z') ++n;
  return name.substr(0, n);
}

namespace {

constexpr std::array<std::string_view, 6> shift_stems{"SHL", "SHR", "SAR", "SHLX", "SHRX", "SARX"};
constexpr std::array<std::string_view, 3> stack_stems{"PUSH", "POP", "LEAVE"};

template <size_t N>
bool member(const std::array<std::string_view, N>& table, std::string_view stem) {
  for (std::string_view s : table)
    if (s == stem) return true;
  return false;
}

bool is_imm(const insn_view& v, unsigned i) {
  const std::optional<llvm::MCOperand> op = plain_operand(v, i);
  return op && op->isImm();
}

bool is_reg(const insn_view& v, unsigned i) {
  const std::optional<llvm::MCOperand> op = plain_operand(v, i);
  return op && op->isReg();
}

unsigned first_implicit_use(const insn_view& v) {
  return v.desc && !v.desc->implicit_uses().empty() ? unsigned(v.desc->implicit_uses()[0]) : 0;
}

unsigned first_implicit_def(const insn_view& v) {
  return v.desc && !v.desc->implicit_defs().empty() ? unsigned(v.desc->implicit_defs()[0]) : 0;
}

opt_form read_reg(const insn_view& v, unsigned r) {
  return read_register(*v.ctx, *v.state, r);
}

opt_form exact(int64_t c) { return const_form(c); }

// The default rule: what the instruction defines becomes unknown, and so does
// the memory it stores to.
void default_rule(insn_view& v) {
  clobber_call(*v.ctx, *v.state, v.in->defs);
  if (v.in->has(insn_flag::store) && v.in->has_memory) store_memory_operand(v, std::nullopt);
}

void move_rule(insn_view& v) {
  if (v.defs == 0) {
    if (v.memory) store_memory_operand(v, read_plain_operand(v, 0));
    return;
  }
  opt_form value = v.memory ? load_memory_operand(v)
                   : plain_count(v) < 2 ? std::nullopt
                                        : read_plain_operand(v, 1);
  write_dest_register(v, std::move(value));
}

void cdqe_rule(insn_view& v) {
  opt_form x = read_reg(v, first_implicit_use(v));
  if (is_exact_integer(x) && x->lo.num > 0x7fffffff) x = exact(x->lo.num - (int64_t{1} << 32));
  write_register(*v.ctx, *v.state, first_implicit_def(v), std::move(x));
}

// Sign extension of v from a source of w bytes.
opt_form sign_extend(const opt_form& x, unsigned w) {
  if (w != 1 && w != 2 && w != 4) return std::nullopt;
  const unsigned k = 8 * w - 1;
  const int64_t half = int64_t{1} << k;
  if (is_exact_integer(x)) {
    const int64_t p = int64_t(uint64_t(x->lo.num) & width_mask(w));
    return exact(p >= half ? p - 2 * half : p);
  }
  return interval_form(rational{-half, 1}, rational{half - 1, 1});
}

void extend_rule(insn_view& v, std::string_view stem) {
  opt_form value = v.memory ? load_memory_operand(v)
                   : plain_count(v) < 2 ? std::nullopt
                                        : read_plain_operand(v, 1);
  if (stem == "MOVSX") {
    if (v.name.ends_with("32")) {
      // MOVSXD: a 32-bit source reads as its unsigned pattern; an exact one
      // is sign-extended, a symbolic one is taken as it is (the walk does not
      // truncate symbolic 32-bit values).
      if (is_exact_integer(value)) value = sign_extend(value, 4);
    } else {
      unsigned w = 0;
      if (v.memory) {
        w = v.op_width;
      } else if (const std::optional<llvm::MCOperand> op = plain_operand(v, 1); op && op->isReg()) {
        const reg_model& rm = *v.ctx->reg_model;
        if (op->getReg() < rm.infos.size()) w = rm.infos[op->getReg()].width;
      }
      // A value that lies below the width's sign bit extends to itself.
      const bool below_sign = value && !value->terms.empty() && (w == 1 || w == 2) &&
                              within_range(v.ctx->inputs, *value, int64_t(width_mask(w) >> 1));
      if (!below_sign) value = (w == 1 || w == 2) ? sign_extend(value, w) : std::nullopt;
    }
  }
  if (plain_count(v) > 0) write_dest_register(v, std::move(value));
}

void realign_stack(insn_view& v, opt_form& r, const opt_form& a, const opt_form& b) {
  walk_ctx& ctx = *v.ctx;
  if (v.memory || v.accumulator || !is_exact_integer(b) || b->lo.num >= 0 || !a) return;
  const packed_inst& mc = v.in->inst;
  if (mc.getNumOperands() == 0 || !mc.getOperand(0).isReg()) return;
  if (ctx.reg_model->unit_of(mc.getOperand(0).getReg()) != int(ctx.reg_model->sp)) return;
  if (!is_stack_address(ctx.rsp_input, ctx.align_input, a->terms)) return;
  // Realigning an already realigned stack pointer would need a second,
  // different alignment input; the walk does not model that.
  for (const sym_term& t : a->terms)
    if (t.input == ctx.align_input) {
      r.reset();
      return;
    }
  if (ctx.align_input == ~uint32_t{0}) {
    sym_input in;
    in.key = in.name = "rsp.align";
    ctx.align_input = add_input(ctx, std::move(in));
  }
  r = subtract_forms(a, input_value(ctx.align_input));
}

void note_both_conditions(insn_view& v);

// What the low op_width bytes of register r are congruent to: its whole
// form, else its low form when that covers them.
opt_form congruent_register(const insn_view& v, unsigned r) {
  const reg_model& rm = *v.ctx->reg_model;
  const opt_reg_unit u = rm.unit_of(r);
  if (u < 0 || size_t(u) >= rm.unit_count() || rm.unit_classes[size_t(u)] != reg_class::gpr ||
      is_high_byte(*v.ctx->target, r))
    return std::nullopt;
  const walk_state& s = *v.state;
  if (s.regs[size_t(u)]) return s.regs[size_t(u)];
  if (low_width(s, unsigned(u)) >= v.op_width) return s.regs[rm.unit_count() + size_t(u)];
  return std::nullopt;
}

opt_form congruent_operand(const insn_view& v, unsigned i) {
  const std::optional<llvm::MCOperand> op = plain_operand(v, i);
  if (!op) return std::nullopt;
  if (op->isReg()) return congruent_register(v, op->getReg());
  return read_plain_operand(v, i);
}

// A compare, or a test of a register with itself, of 1 or 2 bytes keeps
// what its operands' bytes are congruent to.
void note_low_operands(insn_view& v, std::string_view stem, bool same) {
  if (v.op_width > 2 || v.memory || (stem != "CMP" && stem != "SUB" && !(stem == "TEST" && same)))
    return;
  flags_record& f = v.state->flags;
  if (v.accumulator) {
    f.low_lhs = congruent_register(v, first_implicit_use(v));
    f.low_rhs = read_plain_operand(v, 0);
  } else {
    f.low_lhs = congruent_operand(v, v.defs);
    if (stem != "TEST") f.low_rhs = congruent_operand(v, v.defs + 1);
  }
}

void alu2_rule(insn_view& v, std::string_view stem) {
  const unsigned d = v.defs;
  opt_form a, b;
  if (v.accumulator) {
    a = read_reg(v, first_implicit_use(v));
    b = read_plain_operand(v, 0);
  } else if (v.memory && v.memory_pos == 0) {
    a = load_memory_operand(v);
    b = read_plain_operand(v, 0);
  } else if (v.memory) {
    a = read_plain_operand(v, d);
    b = load_memory_operand(v);
  } else {
    a = read_plain_operand(v, d);
    b = read_plain_operand(v, d + 1);
  }
  bool same = false;
  if (!v.memory && !v.accumulator && d + 1 < plain_count(v) && is_reg(v, d) && is_reg(v, d + 1))
    same = plain_operand(v, d)->getReg() == plain_operand(v, d + 1)->getReg();
  const uint8_t w = v.op_width;
  opt_form r;
  if (stem == "ADD") r = add_forms(a, b);
  else if (stem == "SUB" || stem == "CMP") r = same ? exact(0) : subtract_forms(a, b);
  else if (stem == "AND" || stem == "TEST") {
    if (same) {
      r = a;
    } else {
      r = residue_split(*v.ctx, a, b, w, v.state->known_residues);
      if (!r) r = residue_split(*v.ctx, b, a, w, v.state->known_residues);
      // Any other mask reads residues as their ranges.
      if (!r)
        r = bitwise_forms(residues_as_ranges(v.ctx->inputs, a), residues_as_ranges(v.ctx->inputs, b), w, '&');
    }
  }
  else if (stem == "OR") r = same ? a : bitwise_forms(a, b, w, '|');
  else if (stem == "XOR") r = same ? exact(0) : bitwise_forms(a, b, w, '^');
  // The carry taken in is 0 or 1: the sum, or the difference, reaches one
  // further toward its side (sbb r, r is -1 or 0).
  else if (stem == "ADC") r = add_forms(add_forms(a, b), interval_form(rational{0, 1}, rational{1, 1}));
  else if (stem == "SBB")
    r = add_forms(same ? exact(0) : subtract_forms(a, b), interval_form(rational{-1, 1}, rational{0, 1}));
  if (stem == "AND") realign_stack(v, r, a, b);
  if (stem == "SUB" || stem == "CMP") set_flags(*v.state, flags_kind::compare, a, b, w);
  else if (stem == "ADC" || stem == "SBB") v.state->flags = flags_record{};
  else if (stem == "ADD") {
    set_flags(*v.state, flags_kind::arith, r, std::nullopt, w);
    if (is_exact_integer(b) && b->lo.num < 0 && b->lo.num > INT64_MIN) v.state->flags.carry_k = -b->lo.num;
  }
  else set_flags(*v.state, flags_kind::logic, r, std::nullopt, w);
  note_low_operands(v, stem, same);
  if (stem == "TEST" || stem == "AND") {
    if (!r && !same) {
      // Two bytes of [0, 1]: their AND is one too.
      const auto bit = [](const opt_form& x) {
        return x && x->terms.empty() && !rational_less(x->lo, rational{0, 1}) &&
               !rational_less(rational{1, 1}, x->hi);
      };
      if (bit(a) && bit(b)) {
        r = interval_form(rational{0, 1}, rational{1, 1});
        v.state->flags.lhs = r;
      }
    }
    note_both_conditions(v);
  }
  if (stem == "CMP" || stem == "TEST") return;
  if (v.accumulator)
    write_register(*v.ctx, *v.state, first_implicit_use(v), std::move(r));
  else
    write_dest(v, std::move(r));
}

void alu1_rule(insn_view& v, std::string_view stem) {
  opt_form x = v.defs == 0 && v.memory ? load_memory_operand(v) : read_plain_operand(v, 1);
  opt_form r;
  if (stem == "INC") r = add_forms(x, exact(1));
  else if (stem == "DEC") r = subtract_forms(x, exact(1));
  else if (stem == "NEG") r = scale_form(x, -1, 1);
  else r = subtract_forms(scale_form(x, -1, 1), exact(1));
  if (stem == "INC" || stem == "DEC") set_flags(*v.state, flags_kind::arith, r, std::nullopt, v.op_width);
  else if (stem == "NEG") set_flags(*v.state, flags_kind::compare, exact(0), x, v.op_width);
  write_dest(v, std::move(r));
}

void shift_rule(insn_view& v, std::string_view stem) {
  const bool x_form = stem.ends_with("X");
  opt_form value = x_form && v.memory ? load_memory_operand(v) : read_plain_operand(v, 1);
  opt_form count;
  if (v.name.ends_with("r1") || v.name.ends_with("m1"))
    count = exact(1);
  else if (v.name.ends_with("rCL") || v.name.ends_with("mCL"))
    count = read_reg(v, first_implicit_use(v));
  else if (x_form && v.memory)
    // SHLX r, m, r: the count register follows the destination.
    count = read_plain_operand(v, 1);
  else
    count = read_plain_operand(v, 2);
  if (!is_exact_integer(count)) {
    write_dest_register(v, std::nullopt);
    if (!x_form) v.state->flags = flags_record{};
    return;
  }
  const uint8_t w = v.op_width;
  const unsigned c = unsigned(uint64_t(count->lo.num) & (w == 8 ? 63 : 31));
  opt_form r;
  if (stem.starts_with("SHL")) {
    if (is_exact_integer(value))
      r = pattern_form(uint64_t(value->lo.num) << c, w);
    else if (c < 63)
      r = scale_form(value, int64_t{1} << c, 1);
  } else {
    r = shift_right_form(residues_as_ranges(v.ctx->inputs, value), c, stem.starts_with("SAR"), w,
                         v.ctx->inputs);
    // Unless it shifts out every bit the value can have, a shift names what
    // it drops.
    if (r && !(is_exact_integer(r) && r->lo.num == 0))
      if (opt_form split = shift_residue_split(*v.ctx, value, c, v.state->known_residues)) r = std::move(split);
  }
  if (!x_form && c != 0) set_flags(*v.state, flags_kind::arith, r, std::nullopt, w);
  write_dest_register(v, std::move(r));
}

void imul_rule(insn_view& v) {
  const unsigned n = plain_count(v);
  opt_form a, b;
  if (is_imm(v, n - 1) && v.memory) {
    a = load_memory_operand(v);
    b = read_plain_operand(v, n - 1);
  } else {
    a = read_plain_operand(v, 1);
    b = is_imm(v, n - 1) ? read_plain_operand(v, n - 1)
        : v.memory       ? load_memory_operand(v)
                         : read_plain_operand(v, 2);
  }
  write_dest_register(v, mul_forms(a, b));
  v.state->flags = flags_record{};
}

// BEXTR r, x, ctl: the len bits of x from bit start, ctl = len << 8 | start.
void bextr_rule(insn_view& v) {
  opt_form x = residues_as_ranges(v.ctx->inputs, v.memory ? load_memory_operand(v) : read_plain_operand(v, 1));
  const opt_form ctl = read_plain_operand(v, v.memory ? 1 : 2);
  opt_form r;
  if (is_exact_integer(ctl)) {
    const uint64_t c = uint64_t(ctl->lo.num);
    const unsigned start = unsigned(c & 0xff), len = unsigned((c >> 8) & 0xff);
    const unsigned bits = v.op_width >= 8 ? 64 : 8u * v.op_width;
    if (start >= bits || len == 0) {
      r = exact(0);
    } else {
      r = shift_right_form(x, start, false, v.op_width, v.ctx->inputs);
      if (len < bits - start) r = and_const_form(r, (uint64_t{1} << len) - 1, v.op_width);
    }
  }
  set_flags(*v.state, flags_kind::logic, r, std::nullopt, v.op_width);
  write_dest_register(v, std::move(r));
}

// ANDN r, a, b: NOT a AND b.
void andn_rule(insn_view& v) {
  const opt_form a = residues_as_ranges(v.ctx->inputs, read_plain_operand(v, 1));
  const opt_form b = residues_as_ranges(v.ctx->inputs, v.memory ? load_memory_operand(v) : read_plain_operand(v, 2));
  opt_form not_a;
  if (is_exact_integer(a))
    not_a = pattern_form(~uint64_t(a->lo.num), v.op_width);
  else
    not_a = subtract_forms(scale_form(a, -1, 1), exact(1));
  opt_form r = bitwise_forms(not_a, b, v.op_width, '&');
  set_flags(*v.state, flags_kind::logic, r, std::nullopt, v.op_width);
  write_dest_register(v, std::move(r));
}

// The high half of an unsigned 64-bit product x·c with a constant c that
// stands for the fraction p/q (q at most 4096): a compiler's reciprocal for a
// division by a constant, c/2^64 within 2^-60 of p/q. For x below 2^60 the
// high half is within one of (p/q)·x, from below when c lies above p/q·2^64.
opt_form multiply_high(const walk_ctx& ctx, const opt_form& x, uint64_t c) {
  if (!x || x->terms.empty() || terms_negative(ctx.inputs, *x, ctx.log) != false) return std::nullopt;
  using u128 = unsigned __int128;
  for (int64_t q = 1; q <= 4096; ++q) {
    const u128 cq = u128(c) * u128(q);
    const u128 p = (cq + (u128(1) << 63)) >> 64;  // rounded
    const u128 near = p << 64;
    const u128 err = cq > near ? cq - near : near - cq;
    if (err > u128(q) << 4) continue;
    if (p == 0) return std::nullopt;
    const bool above = cq >= near;
    opt_form r = scale_form(x, int64_t(p), q);
    return add_forms(r, above ? interval_form(rational{-1, 1}, rational{1, 1})
                              : interval_form(rational{-2, 1}, rational{0, 1}));
  }
  return std::nullopt;
}

// The high half of a product of which one factor is an exact constant.
opt_form product_high(const walk_ctx& ctx, const opt_form& a, const opt_form& b) {
  if (is_exact_integer(a) && !is_exact_integer(b)) return multiply_high(ctx, b, uint64_t(a->lo.num));
  if (is_exact_integer(b) && !is_exact_integer(a)) return multiply_high(ctx, a, uint64_t(b->lo.num));
  return std::nullopt;
}

// MUL r/m (RDX:RAX = RAX · r/m) and MULX hi, lo, r/m (hi:lo = RDX · r/m): of
// 64-bit products only the high half of a constant reciprocal is kept.
void mul_rule(insn_view& v, std::string_view stem) {
  const opt_form src = v.memory ? load_memory_operand(v) : read_plain_operand(v, stem == "MULX" ? 2 : 0);
  const opt_form other = read_reg(v, first_implicit_use(v));
  opt_form high = v.op_width == 8 ? product_high(*v.ctx, other, src) : std::nullopt;
  if (stem == "MULX") {
    if (plain_count(v) > 1)
      if (const std::optional<llvm::MCOperand> lo = plain_operand(v, 1); lo && lo->isReg())
        write_register(*v.ctx, *v.state, lo->getReg(), std::nullopt);
    write_dest_register(v, std::move(high));
    return;
  }
  v.state->flags = flags_record{};
  if (!v.desc || v.desc->implicit_defs().size() < 2) return default_rule(v);
  write_register(*v.ctx, *v.state, unsigned(v.desc->implicit_defs()[0]), std::nullopt);
  write_register(*v.ctx, *v.state, unsigned(v.desc->implicit_defs()[1]), std::move(high));
}

void cmov_rule(insn_view& v) {
  opt_form a = read_plain_operand(v, 1);
  opt_form b = v.memory ? load_memory_operand(v) : read_plain_operand(v, 2);
  const std::optional<bool> t = condition_of(v);
  residue_joins joins;
  write_dest_register(v, !t ? join_with_residues(*v.ctx, a, b, joins) : *t ? std::move(b) : std::move(a));
}

void setcc_rule(insn_view& v) {
  const std::optional<bool> t = condition_of(v);
  write_dest(v, t ? exact(*t ? 1 : 0) : interval_form(rational{0, 1}, rational{1, 1}));
  if (t || v.memory || !is_reg(v, 0)) return;
  const opt_reg_unit u = v.ctx->reg_model->unit_of(plain_operand(v, 0)->getReg());
  const llvm::MCOperand& last = v.in->inst.getOperand(v.plain.back());
  if (u < 0 || !last.isImm() || last.getImm() < 0 || last.getImm() > 15) return;
  std::vector<setcc_source>& c = v.state->conditions;
  if (c.size() >= 4) c.erase(c.begin());
  c.push_back({unsigned(u), v.state->flags, unsigned(last.getImm())});
}

// TEST or AND of two condition bytes: the flags say when both hold.
void note_both_conditions(insn_view& v) {
  if (v.memory || v.accumulator || v.op_width != 1 || !is_reg(v, v.defs) || !is_reg(v, v.defs + 1))
    return;
  const reg_model& rm = *v.ctx->reg_model;
  const opt_reg_unit a = rm.unit_of(plain_operand(v, v.defs)->getReg());
  const opt_reg_unit b = rm.unit_of(plain_operand(v, v.defs + 1)->getReg());
  if (a < 0 || b < 0 || a == b) return;
  const setcc_source* sa = nullptr;
  const setcc_source* sb = nullptr;
  for (const setcc_source& c : v.state->conditions) {
    if (c.unit == unsigned(a)) sa = &c;
    if (c.unit == unsigned(b)) sb = &c;
  }
  if (!sa || !sb) return;
  v.state->flags.both = std::make_shared<const setcc_pair>(setcc_pair{{*sa, *sb}});
}

void stack_rule(insn_view& v, std::string_view stem) {
  walk_ctx& ctx = *v.ctx;
  walk_state& s = *v.state;
  const reg_model& rm = *ctx.reg_model;
  const size_t sp = rm.sp;
  if (sp >= rm.unit_count()) return;
  if (stem == "LEAVE") {
    if (rm.fp < 0) {
      s.regs.reset(sp);
      return;
    }
    const size_t fp = size_t(rm.fp);
    s.regs.set(sp, opt_form(s.regs[fp]));
    opt_form saved = load_form(ctx, s, s.regs[sp], 8);
    s.regs.set(fp, std::move(saved));
    s.regs.set(sp, add_forms(s.regs[sp], exact(8)));
    return;
  }
  if (plain_count(v) == 0) {
    s.regs.reset(sp);
    return;
  }
  if (stem == "PUSH") {
    opt_form value = read_plain_operand(v, 0);
    s.regs.set(sp, subtract_forms(s.regs[sp], exact(8)));
    store_form(ctx, s, s.regs[sp], 8, std::move(value), /*may_hit_frame=*/true);
    return;
  }
  opt_form value = load_form(ctx, s, s.regs[sp], 8);
  s.regs.set(sp, add_forms(s.regs[sp], exact(8)));
  write_dest_register(v, std::move(value));
}

}  // namespace

namespace {

bool apply_rules(walk_ctx& ctx, walk_state& s, const insn& in);
bool apply_stem_rule(walk_ctx& ctx, walk_state& s, const insn& in);
std::optional<bool> apply_on_low_forms(walk_ctx& ctx, walk_state& s, const insn& in);

// Whether the flags record tells nothing of a tested value.
bool flags_unknown(const flags_record& f) {
  if (f.kind == flags_kind::none || !f.lhs) return true;
  return f.kind == flags_kind::compare && !f.rhs;
}

}  // namespace

void apply_insn(walk_ctx& ctx, walk_state& s, const insn& in) {
  if (in.has(insn_flag::branch | insn_flag::ret | insn_flag::trap | insn_flag::undecodable |
             insn_flag::nop))
    return;
  const reg_model& rm = *ctx.reg_model;
  const size_t n = rm.unit_count();
  if (s.regs.size() < 2 * n) return;
  if (s.origin.size() < n) s.origin.resize(n);
  // What an unknown result owes its unknown to: a load or a call itself,
  // else the first unknown register the instruction reads, else the
  // instruction (an operation the walk does not follow).
  uint32_t self = 0;
  if (ctx.func && !ctx.func->insns.empty()) {
    const insn* first = ctx.func->insns.data();
    if (&in >= first && &in < first + ctx.func->insns.size()) self = uint32_t(&in - first) + 1;
  }
  uint32_t cause = self;
  bool unknown_read = false, varying_read = false;
  if (!in.has(insn_flag::call | insn_flag::load))
    for (unsigned u : in.uses) {
      if (u >= n || rm.unit_classes[u] == reg_class::flags || u == rm.sp) continue;
      if (!s.regs[u] || s.narrow.test(u)) {
        if (!unknown_read) cause = s.origin[u];
        unknown_read = true;
      } else if (any_per_iteration(ctx.inputs, *s.regs[u]) && !names_loaded(ctx.inputs, *s.regs[u])) {
        varying_read = true;
      }
    }
  // An instruction the walk does not model is itself what lost its result.
  if (!apply_rules(ctx, s, in) || !unknown_read) cause = varying_read ? self | origin_varies : self;
  if (in.has(insn_flag::call)) {
    // The call left every unit it clobbers unknown: each owes that to it.
    const reg_set& flag_units = rm.class_units[size_t(reg_class::flags)];
    for (unsigned u : rm.call_clobbered - flag_units) {
      if (u >= n) break;
      s.origin[u] = cause;
    }
    for (unsigned u : rm.call_clobbered & flag_units)
      if (u < n) {
        s.flags_origin = flags_unknown(s.flags) ? cause : 0;
        s.flags_from = self;
      }
    return;
  }
  for (unsigned u : in.defs) {
    if (u >= n) continue;
    if (rm.unit_classes[u] == reg_class::flags) {
      s.flags_origin = flags_unknown(s.flags) ? cause : 0;
      s.flags_from = self;
    }
    else if (!s.regs[u])
      s.origin[u] = cause;
    else if (s.narrow.test(u))
      s.origin[u] = self;  // a 32-bit value that may be negative
  }
}

namespace {

// Applies the instruction's rule; false when it took the default rule.
bool apply_rules(walk_ctx& ctx, walk_state& s, const insn& in) {
  const reg_model& rm = *ctx.reg_model;
  if (in.has(insn_flag::call)) {
    // The escape check needs the argument registers before they are clobbered.
    forget_memory_at_call(ctx, s);
    clobber_call(ctx, s, rm.call_clobbered);
    s.clobbered = true;
    return true;
  }
  if (in.has(insn_flag::cross_class) && in.copy_source >= 0 &&
      size_t(in.copy_source) < rm.unit_count()) {
    opt_form value = s.regs[size_t(in.copy_source)];
    if (s.narrow.test(unsigned(in.copy_source))) value.reset();
    // MOVD and its kin move 32 bits: an exact value keeps its low half (a
    // symbolic one is taken as it is, like any 32-bit value); narrower
    // general-purpose operands are not modelled.
    unsigned narrowest = 8;
    for (const llvm::MCOperand& op : in.inst)
      if (op.isReg() && op.getReg() < rm.infos.size() &&
          rm.infos[op.getReg()].cls == reg_class::gpr)
        narrowest = std::min<unsigned>(narrowest, rm.infos[op.getReg()].width);
    if (narrowest == 4 && is_exact_integer(value))
      value = const_form(int64_t(uint64_t(value->lo.num) & 0xffffffffu));
    else if (narrowest < 4)
      value.reset();
    for (unsigned u : in.defs) set_register_form(ctx, s, u, value);
    return true;
  }
  if (const std::optional<bool> done = apply_on_low_forms(ctx, s, in)) return *done;
  return apply_stem_rule(ctx, s, in);
}

// The stems whose result's low bytes follow from their operands' low bytes
// alone: sums, differences, negation, products by constants, left shifts and
// copies.
bool keeps_low_bytes(const insn_view& v, std::string_view stem) {
  if (stem == "LEA") return true;
  if (v.memory) return false;
  return stem == "ADD" || stem == "SUB" || stem == "INC" || stem == "DEC" || stem == "NEG" ||
         stem == "MOV" || (stem == "SHL" && is_imm(v, plain_count(v) - 1)) ||
         (stem == "IMUL" && v.defs != 0 && plain_count(v) >= 2);
}

// An instruction of at least 32 bits that reads registers of which only the
// low bytes are known (an 8- or 16-bit parameter whose caller left the rest
// unspecified, gcc's lea eax, [rsi - 1]): where its rule keeps low bytes, it
// runs on those bytes' forms, and what it writes is known in as many low
// bytes as the narrowest of them. Absent when this does not apply.
std::optional<bool> apply_on_low_forms(walk_ctx& ctx, walk_state& s, const insn& in) {
  const reg_model& rm = *ctx.reg_model;
  const size_t n = rm.unit_count();
  reg_set low_read;
  unsigned k = 8;
  bool over_inputs = false;
  for (unsigned u : in.uses) {
    if (u >= n || u == rm.sp || rm.unit_classes[u] != reg_class::gpr || s.regs[u]) continue;
    if (!s.regs[n + u]) return std::nullopt;
    low_read.set(u);
    k = std::min(k, low_width(s, u));
    over_inputs |= !s.regs[n + u]->terms.empty();
  }
  // A byte's range alone (a SETCC result) is not carried through wider
  // operations.
  if (low_read.empty() || !over_inputs) return std::nullopt;
  const insn_view v = make_insn_view(ctx, s, in);
  if (v.op_width < 4 || !keeps_low_bytes(v, opcode_stem(std::string_view(v.name.data(), v.name.size()))))
    return std::nullopt;
  walk_state t = s;
  for (unsigned u : low_read) set_register_form(ctx, t, u, s.regs[n + u]);
  const bool modeled = apply_stem_rule(ctx, t, in);
  if (k < v.op_width) {
    // The flags tell of bytes that are not known.
    for (unsigned d : in.defs)
      if (d < n && rm.unit_classes[d] == reg_class::gpr)
        set_low_form(ctx, s, d, t.regs[d], k);
      else if (d < n && rm.unit_classes[d] == reg_class::flags)
        s.flags = flags_record{};
    return modeled;
  }
  // The operation reads no more bytes than are known: its result is whole.
  for (unsigned u : low_read)
    if (!in.defs.test(u)) set_low_form(ctx, t, u, s.regs[n + u], low_width(s, u));
  s = std::move(t);
  return modeled;
}

bool apply_stem_rule(walk_ctx& ctx, walk_state& s, const insn& in) {
  insn_view v = make_insn_view(ctx, s, in);
  const std::string_view stem = opcode_stem(std::string_view(v.name.data(), v.name.size()));
  const unsigned n = plain_count(v);
  if (stem == "MOV") {
    move_rule(v);
  } else if (stem == "LEA") {
    // A 32-bit LEA keeps the low half of the sum, which the low halves of
    // its registers decide.
    write_dest_register(v, address_form(s, in, v.op_width == 4));
  } else if (stem == "CDQE") {
    cdqe_rule(v);
  } else if (stem == "MOVZX" || stem == "MOVSX") {
    extend_rule(v, stem);
  } else if (stem == "ADD" || stem == "SUB" || stem == "AND" || stem == "OR" || stem == "XOR" ||
             stem == "ADC" || stem == "SBB" || stem == "CMP" || stem == "TEST") {
    alu2_rule(v, stem);
  } else if (stem == "INC" || stem == "DEC" || stem == "NEG" || stem == "NOT") {
    alu1_rule(v, stem);
  } else if (member(shift_stems, stem) && v.defs != 0) {
    shift_rule(v, stem);
  } else if (stem == "IMUL" && v.defs != 0 && n >= 2) {
    imul_rule(v);
  } else if (stem == "BEXTR" && v.defs != 0) {
    bextr_rule(v);
  } else if (stem == "ANDN" && v.defs != 0) {
    andn_rule(v);
  } else if ((stem == "MUL" && v.defs == 0) || (stem == "MULX" && v.defs == 2)) {
    mul_rule(v, stem);
  } else if (stem == "CMOV" && v.defs != 0) {
    cmov_rule(v);
  } else if (stem == "SETCC") {
    setcc_rule(v);
  } else if (member(stack_stems, stem)) {
    stack_rule(v, stem);
  } else {
    default_rule(v);
    return false;
  }
  return true;
}

}  // namespace

}  // namespace qelt
