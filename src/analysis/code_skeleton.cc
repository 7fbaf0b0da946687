/*
 * Decodes a range of machine code in one linear pass and packs its control flow into a bitmap of
 * instruction starts and a list of the steps that are not plain. The builder classifies one
 * instruction at a time and advances by its size until the range ends or decoding fails. Readers
 * then search the packed list by address and unpack steps on demand, so both sides must agree on
 * the bit layout.
 */
#include "analysis/code_skeleton.h"

#include <algorithm>
#include <limits>

#include "binary/decode/insn_facts.h"
#include "llvm/MC/MCDisassembler/MCDisassembler.h"
#include "llvm/MC/MCInst.h"
#include "llvm/MC/MCInstrAnalysis.h"
#include "llvm/MC/MCInstrInfo.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {

flow_step decode_flow_step(const target& t, const llvm::MCDisassembler& dis, const section& sec,
                           uint64_t at, uint64_t hi) {
  flow_step s;
  s.at = at;
  llvm::MCInst inst;
  uint64_t size = 0;
  if (dis.getInstruction(inst, size, sec.contents.slice(at - sec.address, hi - at), at,
                         llvm::nulls()) != llvm::MCDisassembler::Success ||
      size == 0) {
    s.kind = flow_kind::fail;
    return s;
  }
  s.size = size;
  const llvm::MCInstrDesc& d = t.mii->get(inst.getOpcode());
  if (d.isReturn()) {
    s.kind = flow_kind::ret;
    return s;
  }
  if (d.isTrap() || is_trap_name(t.mii->getName(inst.getOpcode()))) {
    s.kind = flow_kind::trap;
    return s;
  }
  if (!d.isCall() && !d.isBranch()) return s;
  uint64_t raw = 0;
  const bool direct = t.mia->evaluateBranch(inst, at, size, raw);
  s.raw = raw;
  if (d.isCall()) {
    // A direct call needs both a PC-relative first operand and a target that evaluates; otherwise
    // its target counts as unknown.
    const bool indirect =
        d.getNumOperands() > 0 && d.operands()[0].OperandType != llvm::MCOI::OPERAND_PCREL;
    s.kind = !indirect && direct ? flow_kind::direct_call : flow_kind::call;
  } else if (d.isIndirectBranch() || !direct) {
    s.kind = flow_kind::bad_jump;
  } else {
    s.kind = d.isBarrier() ? flow_kind::jump_barrier : flow_kind::jump;
  }
  return s;
}

namespace {

// Offsets need 17 bits because the closing step of a full 65536-byte range sits at offset 65536,
// one past what 16 bits hold.
constexpr uint32_t offset_bits = 17;
constexpr uint32_t size_bits = 4;

bool has_target(flow_kind k) {
  return k == flow_kind::direct_call || k == flow_kind::jump || k == flow_kind::jump_barrier;
}

}  // namespace

// The binary search relies on steps being stored in ascending offset order. The closing step lies
// at or after every instruction start, so a start always yields a valid index.
size_t code_skeleton::step_from(uint64_t at) const {
  const uint32_t off = uint32_t(at - lo);
  return size_t(std::partition_point(steps.begin(), steps.end(),
                                     [&](const packed_step& s) {
                                       return (s.bits & ((1u << offset_bits) - 1)) < off;
                                     }) -
                steps.begin());
}

flow_step code_skeleton::step(size_t index) const {
  const packed_step& p = steps[index];
  flow_step s;
  s.at = lo + (p.bits & ((1u << offset_bits) - 1));
  s.size = (p.bits >> offset_bits) & ((1u << size_bits) - 1);
  s.kind = flow_kind(p.bits >> (offset_bits + size_bits));
  if (has_target(s.kind)) s.raw = s.at + s.size + uint64_t(int64_t(p.rel));
  return s;
}

bool code_skeleton::holds_return() const {
  return std::any_of(steps.begin(), steps.end(), [](const packed_step& p) {
    const flow_kind k = flow_kind(p.bits >> (offset_bits + size_bits));
    return k == flow_kind::ret || k == flow_kind::fail;
  });
}

bool build_code_skeleton(const target& t, const llvm::MCDisassembler& dis, const section& sec,
                         uint64_t lo, uint64_t hi, skeleton_parts& out) {
  out.starts.clear();
  out.steps.clear();
  if (hi <= lo || hi - lo > (uint64_t{1} << (offset_bits - 1))) return false;
  out.starts.resize((hi - lo + 63) / 64, 0);
  auto keep = [&](const flow_step& s) {
    packed_step p;
    p.bits = uint32_t(s.at - lo) | uint32_t(s.size) << offset_bits |
             uint32_t(s.kind) << (offset_bits + size_bits);
    if (has_target(s.kind)) {
      // The unsigned difference wraps, and the cast makes it a signed distance. A 2-byte jump at
      // lo + 16 to lo + 4 stores 4 - 18 = -14, and step() adds that to the instruction's end.
      const int64_t rel = int64_t(s.raw - (s.at + s.size));
      if (rel < std::numeric_limits<int32_t>::min() || rel > std::numeric_limits<int32_t>::max())
        return false;
      p.rel = int32_t(rel);
    }
    out.steps.push_back(p);
    return true;
  };
  uint64_t at = lo;
  while (at < hi) {
    const flow_step s = decode_flow_step(t, dis, sec, at, hi);
    // Offset 70 sets bit 6 of word 1. The address where decoding fails is marked too.
    out.starts[(at - lo) >> 6] |= uint64_t{1} << ((at - lo) & 63);
    // A failed step has size 0, so going on would never advance; its step is appended once, after
    // the loop.
    if (s.kind == flow_kind::fail) break;
    if (s.size >= (1u << size_bits)) return false;
    if (s.kind != flow_kind::plain && !keep(s)) return false;
    at += s.size;
  }
  flow_step last;
  last.kind = at < hi ? flow_kind::fail : flow_kind::end;
  last.at = at;
  return keep(last);
}

}  // namespace qelt
