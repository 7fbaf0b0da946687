#include "analysis/perf/form_key.h"

#include <array>
#include <limits>

#include "absl/strings/ascii.h"
#include "binary/decode/insn_facts.h"
#include "binary/decode/insn_shape.h"
#include "core/starts_with.h"
#include "llvm/ADT/SmallString.h"
#include "llvm/MC/MCInstPrinter.h"
#include "llvm/Support/raw_ostream.h"

namespace qelt {
namespace {

// Opcode-name stems whose digits give an immediate's encoded width.
constexpr std::array<std::string_view, 11> imm_width_stems = {
    "ADD", "SUB", "AND", "OR", "XOR", "ADC", "SBB", "CMP", "TEST", "MOV", "IMUL"};

// The AVX compare predicates in immediate order.
constexpr std::array<std::string_view, 32> compare_predicates = {
    "eq",     "lt",     "le",      "unord",    "neq",    "nlt",    "nle",    "ord",
    "eq_uq",  "nge",    "ngt",     "false",    "neq_oq", "ge",     "gt",     "true",
    "eq_os",  "lt_oq",  "le_oq",   "unord_s",  "neq_us", "nlt_uq", "nle_uq", "ord_s",
    "eq_us",  "nge_uq", "ngt_uq",  "false_os", "neq_os", "ge_oq",  "gt_oq",  "true_us"};

bool is_blank(char c) { return absl::ascii_isspace(static_cast<unsigned char>(c)); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Cuts the next word (a run up to a space or tab) off the front of `s`,
// after skipping leading whitespace.
std::string_view next_word(std::string_view& s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
  std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

bool is_rep_word(std::string_view w) { return w.size() > 2 && w.starts_with("rep"); }

bool is_reg(const llvm::MCInst& inst, unsigned k) {
  return k < inst.getNumOperands() && inst.getOperand(k).isReg() &&
         inst.getOperand(k).getReg() != 0;
}

// Width of an immediate operand from the opcode name (ADD32ri8 -> i8,
// MOV64ri -> i64, ADD32ri -> i32), "i8" when the name says nothing.
std::string imm_kind(llvm::StringRef n) {
  for (std::string_view s : {"i8", "i16", "i32", "i64"})
    if (n.ends_with(s)) return std::string(s);
  for (std::string_view stem : imm_width_stems) {
    if (!n.starts_with(stem)) continue;
    llvm::StringRef rest = n.drop_front(stem.size());
    size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits == 0) continue;
    uint64_t w = 0;
    if (rest.take_front(digits).getAsInteger(10, w)) w = std::numeric_limits<uint64_t>::max();
    if (stem != "MOV" && w >= 32) w = 32;
    return "i" + std::to_string(w);
  }
  return "i8";
}

std::string branch_kind(llvm::StringRef n) {
  const bool short_form = n.ends_with("_1") || (n.size() > 3 && n.starts_with("LOOP")) ||
                          (n.size() > 3 && n.starts_with("JCXZ")) ||
                          (n.size() > 4 && (n.starts_with("JECXZ") || n.starts_with("JRCXZ")));
  return short_form ? "rel8" : "rel32";
}

// The kind of a register operand from its printed name.
std::string reg_kind(std::string_view w) {
  const size_t len = w.size();
  if (len == 0) return {};
  auto gpr_by_suffix = [](char last) -> std::string {
    switch (last) {
      case 'w': return "r16";
      case 'd': return "r32";
      case 'b': return "r8";
      default: return "r64";
    }
  };
  if (len == 2) {
    if (w[0] == 'r' && is_digit(w[1])) return gpr_by_suffix(w[1]);
    if (w[0] == 'k' && is_digit(w[1])) return "k";
    if (w[1] == 'l' || w[1] == 'h') return "r8";
    return "r16";
  }
  if (w.starts_with("xmm") || w.starts_with("ymm") || w.starts_with("zmm"))
    return std::string(w.substr(0, 3));
  if (w[0] == 'r' && is_digit(w[1])) return gpr_by_suffix(w.back());
  if (len == 3) {
    if (w[0] == 'r' && !is_digit(w[1]) && !is_digit(w[2])) return "r64";
    if (w[0] == 'e' && !is_digit(w[2])) return "r32";
    if (w[2] == 'l') return "r8";
  }
  while (!w.empty() && is_digit(w.back())) w.remove_suffix(1);
  return std::string(w);
}

// The parts of an address computed without an access (LEA's operand), from
// the memory operand at position p of the instruction.
std::string agen_kind(const target& t, const llvm::MCInst& inst, int p) {
  std::string k = "agen:";
  if (p < 0) return k;
  const unsigned b = unsigned(p);
  const llvm::MCOperand& base = inst.getOperand(b);
  if (base.isReg() && base.getReg() != 0 && t.mri->getName(base.getReg()) == llvm::StringRef("RIP"))
    return k + "r_d32";
  llvm::SmallVector<std::string_view, 3> parts;
  const bool has_base = is_reg(inst, b);
  if (has_base) parts.push_back("b");
  if (is_reg(inst, b + 2)) {
    const llvm::MCOperand& scale = inst.getOperand(b + 1);
    parts.push_back(scale.isImm() && scale.getImm() > 1 ? "is" : "i");
  }
  const llvm::MCOperand& disp = inst.getOperand(b + 3);
  if (!has_base || !disp.isImm()) {
    parts.push_back("d32");
  } else if (int64_t d = disp.getImm(); d != 0) {
    parts.push_back(d >= -128 && d <= 127 ? "d8" : "d32");
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) k += '_';
    k += parts[i];
  }
  return k;
}

}  // namespace

namespace {

// RIP's number, 0 when there is none: register numbers are the same in every
// target object of the one X86 backend, so it is looked up once.
unsigned rip_number(const target& t) {
  static const unsigned rip = [&] {
    for (unsigned r = 1; r < t.mri->getNumRegs(); ++r)
      if (t.mri->getName(r) == llvm::StringRef("RIP")) return r;
    return 0u;
  }();
  return rip;
}

}  // namespace

int16_t memory_operand_unit(const target& t, const llvm::MCOperand& op) {
  if (!op.isReg() || op.getReg() == 0 || op.getReg() == rip_number(t)) return -1;
  return t.regs.unit_of(op.getReg());
}

namespace {

// Whether an instruction of this description with `operands` operands
// branches to a relative target (one of its described operands is
// PC-relative).
bool is_branch_form(const llvm::MCInstrDesc& d, unsigned operands) {
  const unsigned described = std::min<unsigned>(operands, d.getNumOperands());
  for (unsigned k = 0; k < described; ++k)
    if (d.operands()[k].OperandType == llvm::MCOI::OPERAND_PCREL) return true;
  return false;
}

// Whether an LLVM opcode name is that of a string instruction (MOVSB,
// STOSQ, CMPSL, INSW, ...), which the tables key by mnemonic alone.
bool is_string_opcode(llvm::StringRef n) {
  static constexpr std::array<std::string_view, 5> sized = {"MOVS", "STOS", "LODS", "CMPS", "SCAS"};
  static constexpr std::array<std::string_view, 2> port = {"INS", "OUTS"};
  if (n.empty()) return false;
  const char size = n.back();
  const std::string_view stem(n.data(), n.size() - 1);
  for (std::string_view s : sized)
    if (stem == s && (size == 'B' || size == 'W' || size == 'L' || size == 'Q')) return true;
  for (std::string_view s : port)
    if (stem == s && (size == 'B' || size == 'W' || size == 'L')) return true;
  return false;
}

}  // namespace

bool is_rep_string(const target& t, const insn& x) {
  return x.mnemonic().starts_with("rep") && is_string_opcode(opcode_name(t, x));
}

bool is_data_dependent(const target& t, const insn& x) {
  llvm::StringRef name = opcode_name(t, x);
  if (name.starts_with("V")) name = name.drop_front(1);
  return starts_with_any(std::string_view(name.data(), name.size()), {"DIV", "IDIV", "SQRT"});
}

uint32_t reg_unit_by_name(const target& t, const llvm::MCInst& inst, const llvm::MCInstrDesc& desc,
                          std::string_view name) {
  auto named = [&](unsigned r) {
    return r != 0 && llvm::StringRef(t.mri->getName(r)).equals_insensitive(llvm::StringRef(name.data(), name.size()));
  };
  for (const llvm::MCOperand& op : inst)
    if (op.isReg() && named(op.getReg())) return op.getReg();
  for (llvm::MCPhysReg r : desc.implicit_uses())
    if (named(r)) return r;
  for (llvm::MCPhysReg r : desc.implicit_defs())
    if (named(r)) return r;
  return 0;
}

form_key form_name(const target& t, const llvm::MCInst& inst) { return form_name(t, inst, nullptr); }

form_key form_name(const target& t, const llvm::MCInst& inst,
                   llvm::SmallVectorImpl<std::string>* names) {
  form_key f;
  if (names) names->clear();
  // Every entry gets a name: the register text it was read from, or nothing.
  auto add_entry = [&](uint32_t reg, std::string_view name) {
    f.operand_regs.push_back(reg);
    if (names) names->emplace_back(name);
  };
  const unsigned opcode = inst.getOpcode();
  if (!t.mii || !t.mri || !t.intel_printer || opcode >= t.mii->getNumOpcodes()) return f;

  llvm::SmallString<128> text;
  {
    llvm::raw_svector_ostream os(text);
    t.intel_printer->printInst(&inst, 0, "", *t.sti, os);
  }
  const llvm::StringRef n = t.mii->getName(opcode);
  const llvm::MCInstrDesc& d = t.mii->get(opcode);
  const unsigned nops = inst.getNumOperands();

  // Position of the memory operand (base, scale, index, displacement,
  // segment) and whether the instruction branches to a relative target.
  const int p = memory_position(t, opcode, nops);
  const bool branch = is_branch_form(d, nops);
  memory_operand_units(t, inst, p, f.base_unit, f.index_unit);

  // The mnemonic, with its lock or rep prefix word; encoding pseudo-prefixes
  // ({vex}, {evex}) are dropped.
  std::string_view rest(text.data(), text.size());
  std::string_view word = next_word(rest);
  while (word.starts_with("{")) word = next_word(rest);
  const bool string_op = is_string_opcode(n);
  f.key.clear();
  while (word == "lock" || is_rep_word(word)) {
    // LLVM prints the F3 prefix as rep; the tables spell it repe on every
    // string instruction (as the compares and scans read it).
    f.key += string_op && word != "repne" && word != "repnz" ? std::string_view("repe") : word;
    f.key += ' ';
    word = next_word(rest);
  }
  // LLVM prints the 64-bit immediate and the absolute-address forms of mov
  // as movabs; the tables hold them under mov (mov r64,i64, mov r8,m8).
  f.key += word == "movabs" ? std::string_view("mov") : word;
  // The tables hold string instructions by mnemonic alone: their memory and
  // count registers are implicit operands of the record.
  if (string_op) return f;

  // Packed and scalar compares carry their predicate in the mnemonic
  // (vcmpltps); the table keys them by the bare compare and an immediate.
  bool folded = false;
  {
    std::string_view v = f.key.starts_with("v") ? "v" : "";
    std::string_view c = std::string_view(f.key).substr(v.size());
    if (c.starts_with("cmp") && c.size() >= 6) {
      std::string_view ending = c.substr(c.size() - 2);
      bool known_ending = false;
      for (std::string_view e : {"ps", "pd", "ss", "sd", "ph", "sh"}) known_ending |= ending == e;
      if (known_ending) {
        std::string_view predicate = c.substr(3, c.size() - 5);
        for (std::string_view pr : compare_predicates) {
          if (pr != predicate) continue;
          f.key = std::string(v) + "cmp" + std::string(ending);
          folded = true;
          break;
        }
      }
    }
  }

  bool first = true;
  auto add_kind = [&](std::string_view kind) {
    f.key += first ? ' ' : ',';
    f.key += kind;
    first = false;
  };
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view piece = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (piece.empty() || piece.front() == '{') continue;
    std::string kind;
    if (piece.find('[') == std::string_view::npos) {
      if (piece.front() == '-' || is_digit(piece.front())) {
        kind = branch ? branch_kind(n) : imm_kind(n);
        add_entry(0, {});
      } else {
        std::string_view w = piece.substr(0, piece.find(' '));
        add_entry(reg_unit_by_name(t, inst, d, w), w);
        kind = reg_kind(w);
      }
    } else {
      if (const unsigned size = mem_size_from_text(piece); size > 0) {
        kind = "m" + std::to_string(size * 8);
        if (piece.find("{1to") != std::string_view::npos) kind += "bcst";
      } else {
        kind = agen_kind(t, inst, p);
      }
      add_entry(0, {});
    }
    if (piece.size() > 1) {
      if (size_t at = piece.find("{k"); at != std::string_view::npos) {
        kind += "{k}";
        std::string_view mask = piece.substr(at + 1);
        mask = mask.substr(0, mask.find('}'));
        add_entry(reg_unit_by_name(t, inst, d, mask), mask);
      }
      if (piece.find("{z}") != std::string_view::npos) kind += "{z}";
    }
    add_kind(kind);
  }
  if (folded) {
    add_kind("i8");
    add_entry(0, {});
  }
  return f;
}

}  // namespace qelt
