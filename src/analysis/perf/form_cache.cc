#include "analysis/perf/form_cache.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/perf/form_key.h"
#include "binary/machine/bundle.h"
#include "binary/decode/insn_shape.h"
#include "llvm/MC/MCInstrDesc.h"

namespace qelt {
namespace {

// Where one key entry takes its register from: operand `operand` of the
// instruction, or the constant `reg` (0 for entries without a register, or a
// fixed register of the opcode) when `operand` is -1.
struct key_entry {
  int16_t operand = -1;
  uint32_t reg = 0;
};

struct form_template {
  bool known = false;  // made from the shape's first instruction
  bool own_key = false;  // each instruction of the shape builds its own key
  bool wide = false;     // the key names a 512-bit operand
  // The position of the memory reference (memory_position), which the
  // shape's opcode and operand count decide.
  int16_t memory_at = -1;
  std::string key;
  llvm::SmallVector<key_entry, 6> entries;
};

struct table_hit {
  bool known = false;
  const form_record* plain = nullptr;
  const form_record* same_reg = nullptr;
};

struct table_hits {
  const form_table* table = nullptr;
  // What is found in a table that lives until the process ends (the embedded
  // bundle's) is kept; any other table is searched every time, since another
  // table may take its address once it is gone.
  bool kept = false;
  std::vector<table_hit> by_form;  // by the thread's shape number
};

struct thread_forms {
  std::vector<form_template> forms;  // by the thread's shape number
  llvm::SmallVector<table_hits, 4> tables;
};

// Whether a key names a 512-bit register or memory operand.
bool names_512_bits(std::string_view key) {
  return key.find("zmm") != std::string_view::npos || key.find("m512") != std::string_view::npos;
}

// Whether a name read from the text looks like a register's: lower-case
// letters, digits and the parentheses of st(1). Anything else (a mnemonic
// after a prefix word such as addr32, with its operand: "push\trax") is text
// whose kind in the key spells the operand itself.
bool register_like(const std::string& name) {
  for (char ch : name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '(' || ch == ')'))
      return false;
  return true;
}

bool names_a_register(const target& t, const std::string& name) {
  for (unsigned r = 1; r < t.mri->getNumRegs(); ++r)
    if (llvm::StringRef(t.mri->getName(r)).equals_insensitive(name)) return true;
  return false;
}

// The template of a shape from its first instruction. A register entry found
// by the name of one of the instruction's operands takes that operand's
// register in every instruction of the shape: the shape fixes which operands
// name the same register, so the printed operand and the first operand naming
// its register keep their positions. A fixed register of the opcode is fixed
// in the shape as well. A name that found no register but is some register's
// name could find one in another instruction, and a name that is no register
// text at all may spell an operand into the key: such shapes get no template.
form_template make_template(const target& t, const llvm::MCInst& inst) {
  form_template ft;
  ft.known = true;
  llvm::SmallVector<std::string, 6> names;
  form_key f = form_name(t, inst, &names);
  ft.key = std::move(f.key);
  ft.wide = names_512_bits(ft.key);
  ft.memory_at = int16_t(memory_position(t, inst.getOpcode(), inst.getNumOperands()));
  const llvm::MCInstrDesc& d = t.mii->get(inst.getOpcode());
  for (size_t k = 0; k < f.operand_regs.size(); ++k) {
    const uint32_t v = f.operand_regs[k];
    key_entry e;
    if (k >= names.size() || names[k].empty()) {
      e.reg = v;
    } else if (!register_like(names[k])) {
      ft.own_key = true;
    } else if (v == 0) {
      if (names_a_register(t, names[k])) ft.own_key = true;
    } else if (fixed_register(d, v)) {
      e.reg = v;
    } else {
      for (unsigned j = 0; j < inst.getNumOperands() && e.operand < 0; ++j)
        if (inst.getOperand(j).isReg() && inst.getOperand(j).getReg() == v) e.operand = int16_t(j);
      if (e.operand < 0) ft.own_key = true;
    }
    ft.entries.push_back(e);
  }
  return ft;
}

thread_forms& forms_of_thread() {
  thread_local thread_forms forms;
  return forms;
}

table_hit search(const form_table& table, const std::string& key) {
  table_hit h;
  h.known = true;
  h.plain = find_form(table, key);
  if (h.plain) h.same_reg = find_form(table, key + " same_reg");
  return h;
}

table_hit hit_for(thread_forms& c, const form_table& table, uint32_t id) {
  table_hits* th = nullptr;
  for (table_hits& x : c.tables)
    if (x.table == &table) th = &x;
  if (!th) {
    th = &c.tables.emplace_back();
    th->table = &table;
    th->kept = is_embedded_table(&table);
  }
  if (!th->kept) return search(table, c.forms[id].key);
  if (th->by_form.size() <= id) th->by_form.resize(c.forms.size());
  table_hit& h = th->by_form[id];
  if (!h.known) h = search(table, c.forms[id].key);
  return h;
}

// The shape numbers of the instructions a thread met last, by a hash of the
// whole instruction: the same instruction (a push, a register move, a test)
// comes back again and again, and finding its shape and that shape's number
// costs several times what comparing it does. Only instructions of register
// and immediate operands, at most eight, are kept.
struct recent_shapes {
  static constexpr unsigned most_operands = 8;
  struct entry {
    uint32_t opcode = UINT32_MAX;  // none kept
    uint32_t flags = 0;
    uint32_t count = 0;
    uint32_t number = 0;
    uint8_t regs = 0;  // bit k: operand k is a register
    std::array<int64_t, most_operands> ops;  // the first `count` read
  };
  static constexpr size_t size = 2048;
  std::array<entry, size> at;
};

// The instruction as a kept entry, and its hash; false for one that is not
// kept.
bool exact_entry(const llvm::MCInst& inst, recent_shapes::entry& e, size_t& hash) {
  const unsigned n = inst.getNumOperands();
  if (n > recent_shapes::most_operands) return false;
  constexpr uint64_t m = 0x9E3779B97F4A7C15ull;
  e.opcode = inst.getOpcode();
  e.flags = inst.getFlags();
  e.count = n;
  e.regs = 0;
  uint64_t h = (uint64_t(e.opcode) << 32 | e.flags) * m;
  for (unsigned k = 0; k < n; ++k) {
    const llvm::MCOperand& op = inst.getOperand(k);
    if (op.isReg()) {
      e.regs |= uint8_t(1u << k);
      e.ops[k] = int64_t(op.getReg().id());
    } else if (op.isImm()) {
      e.ops[k] = op.getImm();
    } else {
      return false;
    }
    h = (h ^ (h >> 29) ^ uint64_t(e.ops[k]) ^ (uint64_t(e.regs) << 56)) * m;
  }
  hash = size_t(h ^ (h >> 32));
  return true;
}

bool same_entry(const recent_shapes::entry& a, const recent_shapes::entry& b) {
  if (a.opcode != b.opcode || a.flags != b.flags || a.count != b.count || a.regs != b.regs)
    return false;
  for (uint32_t k = 0; k < a.count; ++k)
    if (a.ops[k] != b.ops[k]) return false;
  return true;
}

// The calling thread's number of the shape of `inst`; false for an
// instruction no shape describes.
bool shape_number_of(const target& t, const llvm::MCInst& inst, uint32_t& id) {
  thread_local recent_shapes recent;
  recent_shapes::entry probe;
  size_t hash = 0;
  const bool keepable = exact_entry(inst, probe, hash);
  recent_shapes::entry* slot = keepable ? &recent.at[hash % recent_shapes::size] : nullptr;
  if (slot != nullptr && same_entry(*slot, probe)) {
    id = slot->number;
    return true;
  }
  insn_shape shape;
  if (!shape_of(t, inst, shape)) return false;
  id = thread_shape_number(shape);
  if (slot != nullptr) {
    probe.number = id;
    *slot = probe;
  }
  return true;
}

// The thread's template of the shape of `inst`, with its id; null when the
// shape does not determine the key.
const form_template* template_of(const target& t, const llvm::MCInst& inst, thread_forms& c,
                                 uint32_t known, uint32_t& id) {
  if (!t.mii || !t.mri || inst.getOpcode() >= t.mii->getNumOpcodes()) return nullptr;
  if (known != no_shape_number) {
    id = known;
  } else if (!shape_number_of(t, inst, id)) {
    return nullptr;
  }
  if (id >= c.forms.size()) c.forms.resize(id + 1);
  form_template& ft = c.forms[id];
  if (!ft.known) ft = make_template(t, inst);
  return ft.own_key ? nullptr : &ft;
}

// The entries' registers and the memory operand's units of `inst`, an
// llvm::MCInst or a packed_inst of the template's shape.
template <typename Inst>
void instance_registers(const target& t, const form_template& ft, const Inst& inst,
                        llvm::SmallVectorImpl<uint32_t>& regs, int16_t& base, int16_t& index) {
  regs.clear();
  for (const key_entry& e : ft.entries)
    regs.push_back(e.operand < 0 ? e.reg : inst.getOperand(unsigned(e.operand)).getReg().id());
  memory_operand_units(t, inst, ft.memory_at, base, index);
}

}  // namespace

void find_insn_form(const target& t, const llvm::MCInst& inst, insn_form& out,
                    uint32_t shape_number) {
  thread_forms& c = forms_of_thread();
  uint32_t id = 0;
  if (const form_template* ft = template_of(t, inst, c, shape_number, id)) {
    out.shape = id;
    out.own_key.clear();
    out.wide = ft->wide;
    instance_registers(t, *ft, inst, out.operand_regs, out.base_unit, out.index_unit);
    return;
  }
  form_key f = form_name(t, inst);
  out.shape = no_shape_number;
  out.own_key = std::move(f.key);
  out.wide = names_512_bits(out.own_key);
  out.operand_regs = std::move(f.operand_regs);
  out.base_unit = f.base_unit;
  out.index_unit = f.index_unit;
}

bool find_numbered_insn_form(const target& t, const packed_inst& inst, uint32_t shape_number,
                             insn_form& out) {
  const thread_forms& c = forms_of_thread();
  if (shape_number >= c.forms.size()) return false;
  const form_template& ft = c.forms[shape_number];
  if (!ft.known || ft.own_key) return false;
  out.shape = shape_number;
  out.own_key.clear();
  out.wide = ft.wide;
  instance_registers(t, ft, inst, out.operand_regs, out.base_unit, out.index_unit);
  return true;
}

form_records records_in(const form_table& table, const insn_form& f) {
  const table_hit h = f.shape == no_shape_number ? search(table, f.own_key)
                                                 : hit_for(forms_of_thread(), table, f.shape);
  return {h.plain, h.same_reg};
}

bool find_cached_form(const target& t, const form_table& table, const llvm::MCInst& inst,
                      cached_form& out, uint32_t shape_number) {
  thread_forms& c = forms_of_thread();
  uint32_t id = 0;
  const form_template* ft = template_of(t, inst, c, shape_number, id);
  if (!ft) return false;
  instance_registers(t, *ft, inst, out.operand_regs, out.base_unit, out.index_unit);
  const table_hit h = hit_for(c, table, id);
  out.plain = h.plain;
  out.same_reg = h.same_reg;
  out.key = ft->key;
  return true;
}

}  // namespace qelt
