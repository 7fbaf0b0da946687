#include "analysis/trips/operands.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "analysis/trips/conditions.h"
#include "analysis/trips/form_ops.h"
#include "analysis/trips/memory.h"
#include "binary/decode/func.h"
#include "binary/machine/target.h"
#include "llvm/MC/MCInstrDesc.h"
#include "llvm/MC/MCInstrInfo.h"
#include "llvm/MC/MCRegisterInfo.h"

namespace qelt {

insn_view make_insn_view(walk_ctx& ctx, walk_state& s, const insn& in) {
  insn_view v;
  v.ctx = &ctx;
  v.state = &s;
  v.in = &in;
  const llvm::MCInstrInfo& mii = *ctx.target->mii;
  const unsigned opcode = in.inst.getOpcode();
  const unsigned n_ops = in.inst.getNumOperands();
  if (opcode < mii.getNumOpcodes()) {
    v.desc = &mii.get(opcode);
    // The target measured every name once; LLVM's would be measured anew.
    v.name = opcode < ctx.target->opcode_names.size() ? llvm::StringRef(ctx.target->opcode_names[opcode])
                                                      : mii.getName(opcode);
    v.defs = v.desc->getNumDefs();
  }
  if (in.has_memory && v.desc) {
    std::optional<unsigned> pos;
    const auto infos = v.desc->operands();
    const size_t lim = std::min<size_t>(infos.size(), n_ops);
    for (size_t i = 0; i < lim; ++i)
      if (infos[i].OperandType == llvm::MCOI::OPERAND_MEMORY) {
        pos = unsigned(i);
        break;
      }
    if (!pos && v.name.starts_with("LEA")) pos = 1;
    if (pos && *pos + 5 <= n_ops) {
      v.memory = true;
      v.memory_pos = *pos;
    }
  }
  for (unsigned i = 0; i < n_ops; ++i)
    if (!v.memory || i < v.memory_pos || i >= v.memory_pos + 5) v.plain.push_back(i);
  const reg_model& rm = *ctx.reg_model;
  if (in.has_memory && !in.has(insn_flag::lea) && in.access_size != 0) {
    v.op_width = in.access_size;
  } else if (!v.plain.empty() && in.inst.getOperand(v.plain[0]).isReg()) {
    const unsigned r = in.inst.getOperand(v.plain[0]).getReg();
    if (r < rm.infos.size() && rm.infos[r].width != 0) v.op_width = rm.infos[r].width;
  }
  v.accumulator = !v.memory && v.plain.size() == 1 &&
                  in.inst.getOperand(v.plain[0]).isImm() && v.desc &&
                  !v.desc->implicit_uses().empty();
  // The accumulator forms (ADD EAX, imm; CMP AL, imm) name their register only
  // implicitly; its width is the operation's width.
  if (v.accumulator) {
    const unsigned r = v.desc->implicit_uses()[0];
    if (r < rm.infos.size() && rm.infos[r].width != 0) v.op_width = rm.infos[r].width;
  }
  return v;
}

bool is_high_byte(const target& t, unsigned r) {
  if (r == 0 || r >= t.mri->getNumRegs()) return false;
  // Only a byte register can be one: a wider one needs no look at its name.
  if (r < t.regs.infos.size() && t.regs.infos[r].width >= 2) return false;
  const char* name = t.mri->getName(r);
  return name && std::strlen(name) == 2 && name[1] == 'H';
}

namespace {

// The whole register after a 32-bit write of a constant range that may be
// negative: the zero-extended low half, each negative value 2^32 higher.
// Only a range wholly below zero stays one range; a symbolic low half says
// nothing of the whole.
opt_form zero_extended(std::span<const sym_input> inputs, const opt_form& given) {
  const opt_form low = residues_as_ranges(inputs, given);
  if (!low || !low->terms.empty()) return std::nullopt;
  const rational zero{0, 1}, two32{int64_t(1) << 32, 1};
  if (rational_less(low->hi, zero) && !rational_less(rational_add(low->lo, two32), zero))
    return interval_form(rational_add(low->lo, two32), rational_add(low->hi, two32));
  return interval_form(zero, rational{(int64_t(1) << 32) - 1, 1});
}

}  // namespace

opt_form read_register(walk_ctx& ctx, const walk_state& s, unsigned r) {
  const target& t = *ctx.target;
  const reg_model& rm = *ctx.reg_model;
  const form_slots& regs = s.regs;
  if (r == 0 || r >= rm.infos.size()) return std::nullopt;
  const reg_info& info = rm.infos[r];
  const size_t n = rm.unit_count();
  if (info.reg_unit < 0 || size_t(info.reg_unit) >= n || info.cls == reg_class::flags ||
      regs.size() < 2 * n)
    return std::nullopt;
  const unsigned u = unsigned(info.reg_unit);
  const opt_form& whole = regs[u];
  const opt_form& low = regs[n + u];
  if (info.width >= 8) {
    if (s.narrow.test(u)) return zero_extended(ctx.inputs, whole);
    return whole;
  }
  if (info.width == 4) {
    if (is_exact_integer(whole)) return const_form(int64_t(uint64_t(whole->lo.num) & 0xffffffffu));
    if (!whole && low && low_width(s, u) == 4) return low;
    return whole;
  }
  if (info.width == 1 || info.width == 2) {
    const uint64_t m = width_mask(info.width);
    const bool high = is_high_byte(t, r);
    if (is_exact_integer(whole)) {
      const uint64_t p = uint64_t(whole->lo.num);
      return const_form(int64_t(high ? (p >> 8) & m : p & m));
    }
    if (high) return interval_form(rational{0, 1}, rational{int64_t(m), 1});
    // A value that lies within the width is its own low bytes.
    if (whole && !whole->terms.empty() && within_range(ctx.inputs, *whole, int64_t(m))) return whole;
    if (!whole && low && low_width(s, u) >= info.width && within_range(ctx.inputs, *low, int64_t(m)))
      return low;
    return interval_form(rational{0, 1}, rational{int64_t(m), 1});
  }
  return std::nullopt;
}

namespace {

// The value of one operand under the read width rules.
opt_form read_operand(walk_ctx& ctx, const walk_state& s, const llvm::MCOperand& op) {
  if (op.isImm()) {
    if (op.getImm() == INT64_MIN) return std::nullopt;
    return const_form(op.getImm());
  }
  if (op.isReg()) return read_register(ctx, s, op.getReg());
  return std::nullopt;
}

// A 32-bit write of one entry input (times c >= 1, plus a constant) leaves
// its zero extension in the register: the walk follows that value as the input
// itself, so wherever it uses the input, the input stays below 2^32.
void note_below_2_32(walk_ctx& ctx, const opt_form& v) {
  if (!v || v->terms.size() != 1) return;
  const sym_term& t = v->terms.front();
  if (t.input >= ctx.inputs.size() || ctx.inputs[t.input].per_iteration) return;
  // c·x below 2^32 puts x below it only for c >= 1 (n/4 does not).
  if (t.coef.num <= 0 || t.coef.num < t.coef.den) return;
  ctx.inputs[t.input].below_2_32 = true;
}

}  // namespace

void write_register(walk_ctx& ctx, walk_state& s, unsigned r, opt_form v) {
  const reg_model& rm = *ctx.reg_model;
  if (r == 0 || r >= rm.infos.size()) return;
  const reg_info& info = rm.infos[r];
  const size_t n = rm.unit_count();
  if (info.reg_unit < 0 || size_t(info.reg_unit) >= n || info.cls == reg_class::flags ||
      s.regs.size() < 2 * n)
    return;
  const unsigned u = unsigned(info.reg_unit);
  if (info.cls != reg_class::gpr || info.width >= 8) return set_register_form(ctx, s, u, std::move(v));
  if (info.width == 4) {
    if (is_exact_integer(v)) v = const_form(int64_t(uint64_t(v->lo.num) & 0xffffffffu));
    // Zero-extended, the register holds 2^32 more than a negative value:
    // the form stands for its low half only.
    const bool narrow = v && !is_exact_integer(v) && may_be_negative(ctx.inputs, *v, ctx.log);
    if (!narrow) note_below_2_32(ctx, v);
    set_register_form(ctx, s, u, std::move(v));
    if (narrow) s.narrow.set(u);
    return;
  }
  if (info.width != 1 && info.width != 2) return set_register_form(ctx, s, u, std::nullopt);
  const uint64_t m = width_mask(info.width);
  const bool high = is_high_byte(*ctx.target, r);
  const unsigned shift = high ? 8 : 0;
  const bool fits = v && v->terms.empty() && !rational_less(v->lo, rational{0, 1}) &&
                    !rational_less(rational{int64_t(m), 1}, v->hi) && !high;
  const opt_form& old = s.regs[u];
  if (is_exact_integer(old) && is_exact_integer(v)) {
    const uint64_t o = uint64_t(old->lo.num), x = uint64_t(v->lo.num);
    const uint64_t merged = (o & ~(m << shift)) | ((x << shift) & (m << shift));
    return set_register_form(ctx, s, u, pattern_form(merged, 8));
  }
  if (is_exact_integer(old) && old->lo.num == 0 && !is_exact_integer(v) && fits)
    return set_register_form(ctx, s, u, std::move(v));
  // A value over parameters of 1 or 2 bytes that lies within the width is
  // what those bytes hold (shr dl, 3 of dl = n); the rest stays as it was.
  if (v && !v->terms.empty() && !high && within_range(ctx.inputs, *v, int64_t(m)))
    return set_low_form(ctx, s, u, std::move(v), info.width);
  set_register_form(ctx, s, u, std::nullopt);
  if (info.width == 1 && fits) s.regs.set(n + u, std::move(v));
}

unsigned plain_count(const insn_view& v) { return unsigned(v.plain.size()); }

std::optional<llvm::MCOperand> plain_operand(const insn_view& v, unsigned i) {
  if (i >= v.plain.size()) return std::nullopt;
  return v.in->inst.getOperand(v.plain[i]);
}

opt_form read_plain_operand(const insn_view& v, unsigned i) {
  const std::optional<llvm::MCOperand> op = plain_operand(v, i);
  if (!op) return std::nullopt;
  return read_operand(*v.ctx, *v.state, *op);
}

opt_form load_memory_operand(insn_view& v) {
  return load_form(*v.ctx, *v.state, address_form(*v.state, *v.in), v.op_width);
}

void store_memory_operand(insn_view& v, opt_form value) {
  const opt_form address = address_form(*v.state, *v.in);
  bool frame = false;
  if (!address) {
    const walk_ctx& ctx = *v.ctx;
    for (int16_t u : {v.in->base, v.in->index})
      if (u >= 0 && size_t(u) < ctx.reg_model->unit_count() &&
          (size_t(u) == ctx.reg_model->sp ||
           (v.state->regs[size_t(u)] &&
            is_stack_address(ctx.rsp_input, ctx.align_input, v.state->regs[size_t(u)]->terms))))
        frame = true;
  }
  store_form(*v.ctx, *v.state, address, v.op_width, std::move(value), frame);
}

void write_dest_register(insn_view& v, opt_form value) {
  const std::optional<llvm::MCOperand> op = plain_operand(v, 0);
  if (!op || !op->isReg()) return;
  write_register(*v.ctx, *v.state, op->getReg(), std::move(value));
}

void write_dest(insn_view& v, opt_form value) {
  if (v.defs == 0 && v.memory) return store_memory_operand(v, std::move(value));
  write_dest_register(v, std::move(value));
}

std::optional<bool> condition_of(const insn_view& v) {
  if (v.plain.empty()) return std::nullopt;
  const llvm::MCOperand& last = v.in->inst.getOperand(v.plain.back());
  if (!last.isImm() || last.getImm() < 0 || last.getImm() > 15) return std::nullopt;
  return eval_condition(*v.ctx, v.state->flags, unsigned(last.getImm()));
}

}  // namespace qelt
