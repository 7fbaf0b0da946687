#include "binary/decode/insn_facts.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "binary/machine/target.h"
#include "core/starts_with.h"
#include "llvm/MC/MCInstrDesc.h"

namespace qelt {

bool is_trap_name(llvm::StringRef name) {
  return starts_with_any(name, {"TRAP", "UD1", "UD2", "INT3", "HLT"});
}

namespace {

using llvm::StringRef;

// Name-derived traits of an opcode beyond the flag bits.
enum trait : uint32_t {
  t_mov_family = 1u << 0,      // MOV, VMOV, KMOV
  t_movmsk = 1u << 1,          // MOVMSK, VMOVMSK
  t_zero_gpr = 1u << 2,        // XOR32rr.. SUB64rr
  t_zero_vec = 1u << 3,        // ends in rr and, without a V, PXOR .. PCMPEQD
  t_merge = 1u << 4,           // a merge-table stem, not a masked form
  t_move_stem = 1u << 5,       // lowering rule 1 stems
  t_mask_convert = 1u << 6,    // lowering rule 2 stems
  t_extract_insert = 1u << 7,  // lowering rule 3 stems
  t_vpbroadcast = 1u << 8,     // VPBROADCAST
  t_const_pool = 1u << 9,      // VPBROADCAST, VBROADCAST, VMOV, MOV
  t_pcmpeq = 1u << 10,         // VPCMPEQ, PCMPEQ
  t_vpternlog = 1u << 11,      // VPTERNLOG
  t_narrowing = 1u << 12,      // lowering rule 5 stems
  t_gather = 1u << 13,         // VGATHER, VPGATHER, VSCATTER, VPSCATTER
  t_mask_idiom = 1u << 14,     // KXNOR, KXOR
  t_lea = 1u << 15,            // LEA (memory operand found by position)
};

struct opcode_traits {
  uint32_t name_flags = 0;  // insn_flag bits decided by the name alone
  uint32_t traits = 0;
};

constexpr StringRef merge_stems[] = {
    "CVTSI2SS",   "CVTSI2SD",   "CVTSI642SS", "CVTSI642SD", "CVTUSI2SS", "CVTUSI2SD",
    "CVTUSI642SS", "CVTUSI642SD", "CVTSS2SD",  "CVTSD2SS",   "SQRTSS",    "SQRTSD",
    "SQRTSH",     "ROUNDSS",    "ROUNDSD",    "RNDSCALESS", "RNDSCALESD", "RCPSS",
    "RSQRTSS",    "RCP14SS",    "RCP14SD",    "RSQRT14SS",  "RSQRT14SD", "GETEXPSS",
    "GETEXPSD",   "CVTSH2SS",   "CVTSH2SD",   "CVTSS2SH",   "CVTSD2SH",  "CVTSI2SH",
    "CVTSI642SH"};

opcode_traits classify_name(StringRef n) {
  opcode_traits r;
  if (n.size() < 3) return r;
  uint32_t& f = r.name_flags;
  uint32_t& t = r.traits;
  // LEAVE restores the frame; it computes no address.
  if (n.starts_with("LEA") && !n.starts_with("LEAVE")) {
    f |= insn_flag::lea;
    t |= t_lea;
  }
  if (is_trap_name(n)) f |= insn_flag::trap;
  if (n.starts_with("PUSH") || (n.starts_with("POP") && !n.starts_with("POPCNT")))
    f |= insn_flag::push_pop;
  if (n.starts_with("NOOP")) f |= insn_flag::nop;
  if (n == "VZEROUPPER" || n == "VZEROALL") f |= insn_flag::vzeroupper;
  // The producers some CPU fuses with a following conditional jump (OR and
  // XOR only Zen 3 and later).
  for (StringRef stem : {"CMP", "TEST", "ADD", "SUB", "AND", "INC", "DEC", "OR", "XOR"}) {
    if (!n.starts_with(stem)) continue;
    if (starts_with_any(n.drop_front(stem.size()), {"8", "16", "32", "64"}))
      f |= insn_flag::fusible;
    break;
  }

  if (starts_with_any(n, {"MOV", "VMOV", "KMOV"})) t |= t_mov_family;
  if (starts_with_any(n, {"MOVMSK", "VMOVMSK"})) t |= t_movmsk;
  if (starts_with_any(n, {"XOR32rr", "XOR64rr", "SUB32rr", "SUB64rr"})) t |= t_zero_gpr;
  StringRef unv = n.starts_with("V") ? n.drop_front(1) : n;
  if (n.ends_with("rr") &&
      starts_with_any(unv, {"PXOR", "XORPS", "XORPD", "PSUBB", "PSUBW", "PSUBD", "PSUBQ", "PCMPGTB",
                            "PCMPGTW", "PCMPGTD", "PCMPGTQ", "PCMPEQB", "PCMPEQW", "PCMPEQD"}))
    t |= t_zero_vec;
  // Masked forms write their own merge source (or zeros) and merge nothing
  // else. LLVM spells the masked scalar forms with a trailing "_Int"
  // ("VSQRTSDZrk_Int"), which hides the "k" / "kz" ending.
  StringRef form = unv;
  form.consume_back("_Int");
  if (!form.ends_with("k") && !form.ends_with("kz")) {
    for (StringRef stem : merge_stems)
      if (unv.starts_with(stem)) {
        t |= t_merge;
        break;
      }
  }
  if (starts_with_any(n, {"MOV8rr", "MOV16rr", "MOV32rr", "MOV64rr", "MOVAPS", "MOVAPD", "MOVUPS",
                          "MOVUPD", "MOVDQA", "MOVDQU", "VMOVAPS", "VMOVAPD", "VMOVUPS", "VMOVUPD",
                          "VMOVDQA", "VMOVDQU", "KMOV"}))
    t |= t_move_stem;
  if (starts_with_any(n, {"KMOV", "VPMOVM2", "VPMOVB2M", "VPMOVW2M", "VPMOVD2M", "VPMOVQ2M",
                          "VMOVMSKP", "MOVMSKP", "VPMOVMSKB", "PMOVMSKB", "VPBROADCASTM"}))
    t |= t_mask_convert;
  if (starts_with_any(n, {"VEXTRACT", "VINSERT", "VPEXTR", "VPINSR", "PEXTR", "PINSR", "EXTRACTPS",
                          "INSERTPS"}))
    t |= t_extract_insert;
  if (n.starts_with("VPBROADCAST")) t |= t_vpbroadcast;
  if (starts_with_any(n, {"VPBROADCAST", "VBROADCAST", "VMOV", "MOV"})) t |= t_const_pool;
  if (starts_with_any(n, {"VPCMPEQ", "PCMPEQ"})) t |= t_pcmpeq;
  if (n.starts_with("VPTERNLOG")) t |= t_vpternlog;
  if (starts_with_any(n, {"VPMOVQD", "VPMOVQW", "VPMOVQB", "VPMOVDW", "VPMOVDB", "VPMOVWB",
                          "VPMOVSQ", "VPMOVSD", "VPMOVSW", "VPMOVUS", "VPACK", "PACK"}))
    t |= t_narrowing;
  if (starts_with_any(n, {"VGATHER", "VPGATHER", "VSCATTER", "VPSCATTER"})) t |= t_gather;
  if (starts_with_any(n, {"KXNOR", "KXOR"})) t |= t_mask_idiom;
  return r;
}

// Per-opcode traits. Opcode numbers and names are those of the one X86
// target linked into the program, so one table serves every target object.
// A binary uses a small share of the target's tens of thousands of opcodes:
// each thread reads the name of an opcode when it first meets it.
struct opcode_table {
  std::vector<opcode_traits> ops;
  std::vector<uint8_t> known;  // by opcode: ops holds its traits
  unsigned rip = 0;  // LLVM register number of RIP, 0 when absent
};

opcode_table& table_for(const target& t) {
  thread_local opcode_table table = [&] {
    opcode_table tb;
    const llvm::MCInstrInfo& mii = *t.mii;
    tb.ops.resize(mii.getNumOpcodes());
    tb.known.resize(mii.getNumOpcodes(), 0);
    const llvm::MCRegisterInfo& mri = *t.mri;
    for (unsigned r = 1; r < mri.getNumRegs(); ++r)
      if (std::strcmp(mri.getName(r), "RIP") == 0) {
        tb.rip = r;
        break;
      }
    return tb;
  }();
  return table;
}

opcode_traits traits_of(const target& t, opcode_table& tb, unsigned opcode) {
  if (!tb.known[opcode]) {
    tb.ops[opcode] = classify_name(t.mii->getName(opcode));
    tb.known[opcode] = 1;
  }
  return tb.ops[opcode];
}

bool is_legacy_prefix(uint8_t b) {
  switch (b) {
    case 0xF0: case 0xF2: case 0xF3: case 0x2E: case 0x36: case 0x3E:
    case 0x26: case 0x64: case 0x65: case 0x66: case 0x67:
      return true;
    default:
      return false;
  }
}

void add_unit(reg_set& s, int unit) {
  if (unit >= 0) s.set(static_cast<unsigned>(unit));
}

// The flags an instruction's description gives: control flow and memory.
uint32_t description_flags(const llvm::MCInstrDesc& d) {
  uint32_t flags = 0;
  if (d.isBranch()) {
    flags |= insn_flag::branch;
    if (!d.isBarrier() && !d.isIndirectBranch()) flags |= insn_flag::cond;
  }
  if (d.isCall()) flags |= insn_flag::call;
  if (d.isReturn()) flags |= insn_flag::ret;
  if (d.isIndirectBranch() ||
      (d.isCall() && d.getNumOperands() > 0 &&
       d.operands()[0].OperandType != llvm::MCOI::OPERAND_PCREL))
    flags |= insn_flag::indirect;
  if (d.mayLoad()) flags |= insn_flag::load;
  if (d.mayStore()) flags |= insn_flag::store;
  return flags;
}

// The encoding: the first byte after the legacy prefixes.
uint32_t encoding_flags(llvm::ArrayRef<uint8_t> bytes) {
  size_t k = 0;
  while (k < bytes.size() && is_legacy_prefix(bytes[k])) ++k;
  if (k < bytes.size()) {
    uint8_t b = bytes[k];
    if (b == 0xC4 || b == 0xC5 || (b == 0x8F && k + 1 < bytes.size() && (bytes[k + 1] & 0x38)))
      return insn_flag::vex;
    if (b == 0x62) return insn_flag::evex;
  }
  return 0;
}

// Where the memory operand's five MCInst operands start; -1 without one.
int memory_operand_at(const llvm::MCInstrDesc& d, unsigned nops, const opcode_traits& ot) {
  unsigned n = std::min<unsigned>(d.getNumOperands(), nops);
  for (unsigned q = 0; q < n; ++q)
    if (d.operands()[q].OperandType == llvm::MCOI::OPERAND_MEMORY) return int(q);
  return (ot.traits & t_lea) ? 1 : -1;
}

// Base, scale, index, displacement and segment of the memory operand at
// `p`; its address registers are read.
void read_memory_operand(insn& i, const llvm::MCInst& mi, int p, unsigned rip,
                         const reg_model& rm, uint32_t flags, uint8_t text_access_size) {
  const llvm::MCOperand& b = mi.getOperand(p);
  if (b.isReg() && b.getReg() && b.getReg() == rip) {
    i.base = -1;
    i.rip_relative = true;
  } else {
    i.base = b.isReg() ? rm.unit_of(b.getReg()) : no_unit;
  }
  const llvm::MCOperand& sc = mi.getOperand(p + 1);
  i.scale = sc.isImm() ? uint8_t(sc.getImm()) : 1;
  const llvm::MCOperand& ix = mi.getOperand(p + 2);
  i.index = ix.isReg() ? rm.unit_of(ix.getReg()) : no_unit;
  const llvm::MCOperand& disp = mi.getOperand(p + 3);
  i.displacement = disp.isImm() ? disp.getImm() : 0;
  const llvm::MCOperand& seg = mi.getOperand(p + 4);
  i.segment_override = seg.isReg() && seg.getReg();
  i.has_memory = true;
  if (!(flags & insn_flag::lea)) i.access_size = text_access_size;
  add_unit(i.uses, i.base);
  add_unit(i.uses, i.index);
}

// What the explicit operands outside the memory operand show.
struct explicit_operands {
  unsigned class_set = 0;  // bit per reg_class
  int regs = 0;
  int last = -1;  // unit of the last register that is not the flags
  int first_source = -1;
  bool same_reg = true;  // every source is first_source
  bool have_imm = false;
  int64_t last_imm = 0;
};

// The explicit operands: their units as uses and definitions (a partial
// write reads its register too), vector widths and the SSE bit.
explicit_operands read_explicit_operands(insn& i, const llvm::MCInst& mi, unsigned ndefs,
                                         int mem_at, const reg_model& rm, uint32_t& flags) {
  explicit_operands e;
  const bool vex_or_evex = flags & (insn_flag::vex | insn_flag::evex);
  const unsigned nops = mi.getNumOperands();
  for (unsigned q = 0; q < nops; ++q) {
    const llvm::MCOperand& o = mi.getOperand(q);
    if (o.isImm()) {
      e.have_imm = true;
      e.last_imm = o.getImm();
      continue;
    }
    if (!o.isReg() || !o.getReg()) continue;
    if (mem_at >= 0 && int(q) >= mem_at && int(q) < mem_at + 5) continue;
    unsigned r = o.getReg();
    reg_info info = r < rm.infos.size() ? rm.infos[r] : reg_info{};
    ++e.regs;
    if (info.cls == reg_class::vec) {
      i.vector_width = std::max(i.vector_width, info.width);
      if (info.width == 16 && !vex_or_evex) flags |= insn_flag::sse;
    }
    e.class_set |= 1u << unsigned(info.cls);
    if (info.reg_unit < 0) continue;
    if (info.cls != reg_class::flags) e.last = info.reg_unit;
    if (q < ndefs) {
      add_unit(i.defs, info.reg_unit);
      if (info.partial_write) {
        add_unit(i.uses, info.reg_unit);
        flags |= insn_flag::partial_write;
      }
    } else {
      add_unit(i.uses, info.reg_unit);
      if (e.first_source < 0)
        e.first_source = info.reg_unit;
      else if (info.reg_unit != e.first_source)
        e.same_reg = false;
    }
  }
  return e;
}

constexpr unsigned gpr_bit = 1u << unsigned(reg_class::gpr);
constexpr unsigned vec_bit = 1u << unsigned(reg_class::vec);
constexpr unsigned mask_bit = 1u << unsigned(reg_class::mask);

// Register effects past the operands: vzeroupper, zero idioms, the merge
// source of a masked or partial vector write, and what calls and returns
// read and write.
void add_register_effects(insn& i, const llvm::MCInst& mi, unsigned traits, bool same_reg_form,
                          const reg_model& rm, uint32_t& flags) {
  if (flags & insn_flag::vzeroupper) i.defs -= rm.class_units[unsigned(reg_class::vec)];

  if (same_reg_form && (traits & (t_zero_gpr | t_zero_vec))) {
    flags |= insn_flag::zero_idiom;
    i.uses.clear();
  }

  if ((traits & t_merge) && mi.getNumOperands() >= 2) {
    const bool vex_or_evex = flags & (insn_flag::vex | insn_flag::evex);
    const llvm::MCOperand& o = mi.getOperand(vex_or_evex ? 1 : 0);
    if (o.isReg()) {
      int u = rm.unit_of(o.getReg());
      if (u >= 0) {
        i.merge_dest = int16_t(u);
        add_unit(i.uses, u);
      }
    }
  }

  if (flags & insn_flag::call) {
    i.defs |= rm.call_clobbered;
    i.uses |= rm.entry_live;
    i.uses.set(rm.sp);
  }
  if (flags & insn_flag::ret) i.uses |= rm.live_at_return;
}

// The register side of a move.
void set_copy_source(insn& i, const llvm::MCInst& mi, unsigned traits, unsigned ndefs,
                     int last_explicit, const reg_model& rm, uint32_t flags) {
  const bool loads = flags & insn_flag::load;
  const bool stores = flags & insn_flag::store;
  if (flags & insn_flag::cross_class) {
    i.copy_source = int16_t(last_explicit);
  } else if (i.has_memory && stores && !loads) {
    i.copy_source = int16_t(last_explicit);
  } else if (i.has_memory && loads && !stores && (traits & t_mov_family) && ndefs >= 1) {
    const llvm::MCOperand& o = mi.getOperand(0);
    i.copy_source = o.isReg() ? rm.unit_of(o.getReg()) : no_unit;
  }
}

// Lowering class: the first rule that applies.
lowering_class lowering_of(const insn& i, unsigned tr, const explicit_operands& e,
                           bool same_reg_form, uint32_t flags) {
  const bool loads = flags & insn_flag::load;
  const bool stores = flags & insn_flag::store;
  const unsigned class_set = e.class_set;
  const bool one_class = e.regs > 0 && (class_set & (class_set - 1)) == 0;
  if (!i.has_memory && one_class && (tr & t_move_stem)) return lowering_class::move;
  if (tr & t_mask_convert) return lowering_class::mask_convert;
  if ((flags & insn_flag::cross_class) || (tr & t_extract_insert))
    return lowering_class::extract_insert;
  if ((!i.has_memory && (class_set & gpr_bit) && (class_set & vec_bit) &&
       (tr & t_vpbroadcast)) ||
      (i.has_memory && i.rip_relative && i.index < 0 && loads && !stores &&
       i.vector_width != 0 && (tr & t_const_pool)) ||
      (same_reg_form && (tr & t_pcmpeq)) ||
      (e.have_imm && e.last_imm == 255 && (tr & t_vpternlog)))
    return lowering_class::const_materialize;
  if (tr & t_narrowing) return lowering_class::narrowing;
  if ((tr & t_gather) || (same_reg_form && (tr & t_mask_idiom)))
    return lowering_class::gather_setup;
  return lowering_class::none;
}

}  // namespace

uint8_t mem_size_from_text(std::string_view text) {
  static constexpr struct {
    std::string_view phrase;
    uint8_t bytes;
  } phrases[] = {{"zmmword ptr", 64}, {"ymmword ptr", 32}, {"xmmword ptr", 16},
                 {"tbyte ptr", 10},   {"qword ptr", 8},    {"dword ptr", 4},
                 {"word ptr", 2},     {"byte ptr", 1}};
  // Every phrase ends in " ptr": look for that once, then decide by what
  // precedes each occurrence, keeping the table's priority.
  int best = -1;
  for (size_t at = text.find(" ptr"); at != std::string_view::npos; at = text.find(" ptr", at + 1)) {
    std::string_view head = text.substr(0, at + 4);
    for (int k = 0; k < int(std::size(phrases)); ++k) {
      if (best >= 0 && k >= best) break;
      if (head.ends_with(phrases[k].phrase)) {
        best = k;
        break;
      }
    }
    if (best == 0) break;
  }
  return best < 0 ? 0 : phrases[best].bytes;
}

llvm::StringRef opcode_name(const target& t, const insn& i) {
  if (i.flags & insn_flag::undecodable) return {};
  unsigned op = i.inst.getOpcode();
  if (op < t.opcode_names.size()) return t.opcode_names[op];
  if (!t.mii || op >= t.mii->getNumOpcodes()) return {};
  return t.mii->getName(op);
}

std::optional<unsigned> jump_condition(const target& t, const insn& i) {
  if (!opcode_name(t, i).starts_with("JCC") || i.inst.getNumOperands() < 2) return std::nullopt;
  const llvm::MCOperand& op = i.inst.getOperand(1);
  if (!op.isImm() || op.getImm() < 0 || op.getImm() > 15) return std::nullopt;
  return unsigned(op.getImm());
}

void insn_facts(const target& t, insn& i, const llvm::MCInst& mi, llvm::ArrayRef<uint8_t> bytes,
                uint8_t text_access_size) {
  opcode_table& tb = table_for(t);
  const reg_model& rm = t.regs;
  const unsigned opcode = mi.getOpcode();
  if (opcode >= t.mii->getNumOpcodes() || opcode >= tb.ops.size()) return;
  const llvm::MCInstrDesc& d = t.mii->get(opcode);
  const opcode_traits ot = traits_of(t, tb, opcode);
  const unsigned nops = mi.getNumOperands();
  uint32_t flags = description_flags(d) | ot.name_flags | encoding_flags(bytes);

  const int p = memory_operand_at(d, nops, ot);
  const bool mem_read = p >= 0 && nops > unsigned(p) + 4;
  if (mem_read) read_memory_operand(i, mi, p, tb.rip, rm, flags, text_access_size);

  const unsigned ndefs = d.getNumDefs();
  const explicit_operands e = read_explicit_operands(i, mi, ndefs, mem_read ? p : -1, rm, flags);
  const bool same_reg_form = !i.has_memory && e.first_source >= 0 && e.same_reg;

  for (llvm::MCPhysReg r : d.implicit_uses()) add_unit(i.uses, rm.unit_of(r));
  for (llvm::MCPhysReg r : d.implicit_defs()) add_unit(i.defs, rm.unit_of(r));

  // Moves between a general-purpose register and a vector or mask register.
  if (!i.has_memory &&
      (e.class_set == (gpr_bit | vec_bit) || e.class_set == (gpr_bit | mask_bit)) &&
      (ot.traits & t_mov_family) && !(ot.traits & t_movmsk))
    flags |= insn_flag::cross_class;

  add_register_effects(i, mi, ot.traits, same_reg_form, rm, flags);
  set_copy_source(i, mi, ot.traits, ndefs, e.last, rm, flags);

  if ((flags & (insn_flag::branch | insn_flag::call)) && !(flags & insn_flag::indirect) && t.mia) {
    uint64_t dest = 0;
    if (t.mia->evaluateBranch(mi, i.address, i.length, dest)) i.branch_target = dest;
  }

  i.flags = flags;
  i.lowering = lowering_of(i, ot.traits, e, same_reg_form, flags);
}

}  // namespace qelt
