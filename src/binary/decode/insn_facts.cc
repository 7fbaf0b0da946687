#include "binary/decode/insn_facts.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "binary/machine/target.h"
#include "llvm/MC/MCInstrDesc.h"

namespace qelt {
namespace {

using llvm::StringRef;

bool begins_any(StringRef name, std::initializer_list<StringRef> stems) {
  for (StringRef s : stems)
    if (name.starts_with(s)) return true;
  return false;
}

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
  if (begins_any(n, {"TRAP", "UD1", "UD2", "INT3", "HLT"})) f |= insn_flag::trap;
  if (n.starts_with("PUSH") || (n.starts_with("POP") && !n.starts_with("POPCNT")))
    f |= insn_flag::push_pop;
  if (n.starts_with("NOOP")) f |= insn_flag::nop;
  if (n == "VZEROUPPER" || n == "VZEROALL") f |= insn_flag::vzeroupper;
  // The producers some CPU fuses with a following conditional jump (OR and
  // XOR only Zen 3 and later).
  for (StringRef stem : {"CMP", "TEST", "ADD", "SUB", "AND", "INC", "DEC", "OR", "XOR"}) {
    if (!n.starts_with(stem)) continue;
    if (begins_any(n.drop_front(stem.size()), {"8", "16", "32", "64"})) f |= insn_flag::fusible;
    break;
  }

  if (begins_any(n, {"MOV", "VMOV", "KMOV"})) t |= t_mov_family;
  if (begins_any(n, {"MOVMSK", "VMOVMSK"})) t |= t_movmsk;
  if (begins_any(n, {"XOR32rr", "XOR64rr", "SUB32rr", "SUB64rr"})) t |= t_zero_gpr;
  StringRef unv = n.starts_with("V") ? n.drop_front(1) : n;
  if (n.ends_with("rr") &&
      begins_any(unv, {"PXOR", "XORPS", "XORPD", "PSUBB", "PSUBW", "PSUBD", "PSUBQ", "PCMPGTB",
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
  if (begins_any(n, {"MOV8rr", "MOV16rr", "MOV32rr", "MOV64rr", "MOVAPS", "MOVAPD", "MOVUPS",
                     "MOVUPD", "MOVDQA", "MOVDQU", "VMOVAPS", "VMOVAPD", "VMOVUPS", "VMOVUPD",
                     "VMOVDQA", "VMOVDQU", "KMOV"}))
    t |= t_move_stem;
  if (begins_any(n, {"KMOV", "VPMOVM2", "VPMOVB2M", "VPMOVW2M", "VPMOVD2M", "VPMOVQ2M",
                     "VMOVMSKP", "MOVMSKP", "VPMOVMSKB", "PMOVMSKB", "VPBROADCASTM"}))
    t |= t_mask_convert;
  if (begins_any(n, {"VEXTRACT", "VINSERT", "VPEXTR", "VPINSR", "PEXTR", "PINSR", "EXTRACTPS",
                     "INSERTPS"}))
    t |= t_extract_insert;
  if (n.starts_with("VPBROADCAST")) t |= t_vpbroadcast;
  if (begins_any(n, {"VPBROADCAST", "VBROADCAST", "VMOV", "MOV"})) t |= t_const_pool;
  if (begins_any(n, {"VPCMPEQ", "PCMPEQ"})) t |= t_pcmpeq;
  if (n.starts_with("VPTERNLOG")) t |= t_vpternlog;
  if (begins_any(n, {"VPMOVQD", "VPMOVQW", "VPMOVQB", "VPMOVDW", "VPMOVDB", "VPMOVWB", "VPMOVSQ",
                     "VPMOVSD", "VPMOVSW", "VPMOVUS", "VPACK", "PACK"}))
    t |= t_narrowing;
  if (begins_any(n, {"VGATHER", "VPGATHER", "VSCATTER", "VPSCATTER"})) t |= t_gather;
  if (begins_any(n, {"KXNOR", "KXOR"})) t |= t_mask_idiom;
  return r;
}

// Per-opcode traits. Opcode numbers and names are those of the one X86
// target linked into the program, so one table serves every target object.
struct opcode_table {
  std::vector<opcode_traits> ops;
  unsigned rip = 0;  // LLVM register number of RIP, 0 when absent
};

const opcode_table& table_for(const target& t) {
  static const opcode_table table = [&] {
    opcode_table tb;
    const llvm::MCInstrInfo& mii = *t.mii;
    tb.ops.resize(mii.getNumOpcodes());
    for (unsigned op = 0; op < mii.getNumOpcodes(); ++op) tb.ops[op] = classify_name(mii.getName(op));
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
  const opcode_table& tb = table_for(t);
  const reg_model& rm = t.regs;
  const unsigned opcode = mi.getOpcode();
  if (opcode >= t.mii->getNumOpcodes() || opcode >= tb.ops.size()) return;
  const llvm::MCInstrDesc& d = t.mii->get(opcode);
  const opcode_traits ot = tb.ops[opcode];
  const unsigned nops = mi.getNumOperands();
  uint32_t flags = 0;

  // Description bits.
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

  // Name bits.
  flags |= ot.name_flags;

  // Encoding: the first byte after the legacy prefixes.
  size_t k = 0;
  while (k < bytes.size() && is_legacy_prefix(bytes[k])) ++k;
  if (k < bytes.size()) {
    uint8_t b = bytes[k];
    if (b == 0xC4 || b == 0xC5 || (b == 0x8F && k + 1 < bytes.size() && (bytes[k + 1] & 0x38)))
      flags |= insn_flag::vex;
    else if (b == 0x62)
      flags |= insn_flag::evex;
  }
  const bool vex_or_evex = flags & (insn_flag::vex | insn_flag::evex);

  // Memory operand: five MCInst operands from position p.
  int p = -1;
  {
    unsigned n = std::min<unsigned>(d.getNumOperands(), nops);
    for (unsigned q = 0; q < n; ++q)
      if (d.operands()[q].OperandType == llvm::MCOI::OPERAND_MEMORY) {
        p = int(q);
        break;
      }
    if (p < 0 && (ot.traits & t_lea)) p = 1;
  }
  bool mem_read = p >= 0 && nops > unsigned(p) + 4;
  if (mem_read) {
    const llvm::MCOperand& b = mi.getOperand(p);
    if (b.isReg() && b.getReg() && b.getReg() == tb.rip) {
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

  // Explicit operands.
  unsigned class_set = 0;  // bit per reg_class
  int explicit_regs = 0;
  int last_explicit = -1;
  int first_source = -1;
  bool same_reg = true;
  bool have_imm = false;
  int64_t last_imm = 0;
  const unsigned ndefs = d.getNumDefs();
  for (unsigned q = 0; q < nops; ++q) {
    const llvm::MCOperand& o = mi.getOperand(q);
    if (o.isImm()) {
      have_imm = true;
      last_imm = o.getImm();
      continue;
    }
    if (!o.isReg() || !o.getReg()) continue;
    if (mem_read && int(q) >= p && int(q) < p + 5) continue;
    unsigned r = o.getReg();
    reg_info info = r < rm.infos.size() ? rm.infos[r] : reg_info{};
    ++explicit_regs;
    if (info.cls == reg_class::vec) {
      i.vector_width = std::max(i.vector_width, info.width);
      if (info.width == 16 && !vex_or_evex) flags |= insn_flag::sse;
    }
    class_set |= 1u << unsigned(info.cls);
    if (info.reg_unit < 0) continue;
    if (info.cls != reg_class::flags) last_explicit = info.reg_unit;
    if (q < ndefs) {
      add_unit(i.defs, info.reg_unit);
      if (info.partial_write) {
        add_unit(i.uses, info.reg_unit);
        flags |= insn_flag::partial_write;
      }
    } else {
      add_unit(i.uses, info.reg_unit);
      if (first_source < 0)
        first_source = info.reg_unit;
      else if (info.reg_unit != first_source)
        same_reg = false;
    }
  }
  const bool same_reg_form = !i.has_memory && first_source >= 0 && same_reg;

  // Implicit operands.
  for (llvm::MCPhysReg r : d.implicit_uses()) add_unit(i.uses, rm.unit_of(r));
  for (llvm::MCPhysReg r : d.implicit_defs()) add_unit(i.defs, rm.unit_of(r));

  // Moves between a general-purpose register and a vector or mask register.
  constexpr unsigned gpr_bit = 1u << unsigned(reg_class::gpr);
  constexpr unsigned vec_bit = 1u << unsigned(reg_class::vec);
  constexpr unsigned mask_bit = 1u << unsigned(reg_class::mask);
  if (!i.has_memory && (class_set == (gpr_bit | vec_bit) || class_set == (gpr_bit | mask_bit)) &&
      (ot.traits & t_mov_family) && !(ot.traits & t_movmsk))
    flags |= insn_flag::cross_class;

  if (flags & insn_flag::vzeroupper) i.defs -= rm.class_units[unsigned(reg_class::vec)];

  if (same_reg_form && (ot.traits & (t_zero_gpr | t_zero_vec))) {
    flags |= insn_flag::zero_idiom;
    i.uses.clear();
  }

  if ((ot.traits & t_merge) && nops >= 2) {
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

  // The register side of a move.
  const bool loads = flags & insn_flag::load;
  const bool stores = flags & insn_flag::store;
  if (flags & insn_flag::cross_class) {
    i.copy_source = int16_t(last_explicit);
  } else if (i.has_memory && stores && !loads) {
    i.copy_source = int16_t(last_explicit);
  } else if (i.has_memory && loads && !stores && (ot.traits & t_mov_family) && ndefs >= 1) {
    const llvm::MCOperand& o = mi.getOperand(0);
    i.copy_source = o.isReg() ? rm.unit_of(o.getReg()) : no_unit;
  }

  if ((flags & (insn_flag::branch | insn_flag::call)) && !(flags & insn_flag::indirect) && t.mia) {
    uint64_t dest = 0;
    if (t.mia->evaluateBranch(mi, i.address, i.length, dest)) i.branch_target = dest;
  }

  i.flags = flags;

  // Lowering class: the first rule that applies.
  const unsigned tr = ot.traits;
  const bool one_class = explicit_regs > 0 && (class_set & (class_set - 1)) == 0;
  lowering_class lc = lowering_class::none;
  if (!i.has_memory && one_class && (tr & t_move_stem)) {
    lc = lowering_class::move;
  } else if (tr & t_mask_convert) {
    lc = lowering_class::mask_convert;
  } else if ((flags & insn_flag::cross_class) || (tr & t_extract_insert)) {
    lc = lowering_class::extract_insert;
  } else if ((!i.has_memory && (class_set & gpr_bit) && (class_set & vec_bit) &&
              (tr & t_vpbroadcast)) ||
             (i.has_memory && i.rip_relative && i.index < 0 && loads && !stores &&
              i.vector_width != 0 && (tr & t_const_pool)) ||
             (same_reg_form && (tr & t_pcmpeq)) ||
             (have_imm && last_imm == 255 && (tr & t_vpternlog))) {
    lc = lowering_class::const_materialize;
  } else if (tr & t_narrowing) {
    lc = lowering_class::narrowing;
  } else if ((tr & t_gather) || (same_reg_form && (tr & t_mask_idiom))) {
    lc = lowering_class::gather_setup;
  }
  i.lowering = lc;
}

}  // namespace qelt
