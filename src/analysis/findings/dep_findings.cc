#include "analysis/findings/dep_findings.h"

#include <algorithm>
#include <string>

#include "analysis/perf/accessed_reg.h"
#include "binary/decode/insn_name.h"
#include "core/fmt.h"
#include "llvm/MC/MCInstrDesc.h"
#include "llvm/MC/MCRegisterInfo.h"

namespace qelt {

namespace {

writer_kind kind_of(const insn& w, writer_kind otherwise) {
  return w.has(insn_flag::zero_idiom) ? writer_kind::zero_idiom : otherwise;
}

const llvm::MCInstrDesc* descriptor(const finding_ctx& c, const insn& in) {
  const unsigned op = in.inst.getOpcode();
  if (!c.tgt.mii || op >= c.tgt.mii->getNumOpcodes()) return nullptr;
  return &c.tgt.mii->get(op);
}

// Operand k is declared by the descriptor and tied to operand `to`.
bool tied_to(const llvm::MCInstrDesc& d, unsigned k, unsigned to) {
  return k < d.getNumOperands() && d.getOperandConstraint(k, llvm::MCOI::TIED_TO) == int(to);
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// Which bits of its full register the destination of a partial write holds:
// "the low 8 bits", or for AH, BH, CH and DH "the high 8 bits (ch, bits 8-15)".
std::string written_bits(const finding_ctx& c, const insn& in) {
  const unsigned width = operand_width(c, in, 0);
  if (width == 1 && c.tgt.mri && in.inst.getNumOperands() > 0 && in.inst.getOperand(0).isReg()) {
    const std::string name = llvm::StringRef(c.tgt.mri->getName(in.inst.getOperand(0).getReg())).lower();
    if (name.size() == 2 && name[1] == 'h' && std::string_view("abcd").find(name[0]) != std::string_view::npos)
      return format("the high 8 bits ({}, bits 8-15)", name);
  }
  return format("the low {} bits", 8 * width);
}

// The other inputs of instruction `i` already wait for the old value of `u`:
// the flags it reads come, within its block, from an instruction that reads
// `u` (cmp dl, 0xff; ...; sete dl), and nothing writes `u` in between. The
// merge with the old value then adds no wait of its own.
bool flags_wait_for(const finding_ctx& c, uint32_t i, int u) {
  const insn& in = c.at(i);
  if (in.block >= c.f.blocks.size()) return false;
  const uint32_t first = c.f.blocks[in.block].first;
  const reg_set& flags = c.regs.class_units[size_t(reg_class::flags)];
  if ((in.uses & flags).empty()) return false;
  for (uint32_t k = i; k-- > first;) {
    const insn& w = c.at(k);
    if ((w.defs & flags).any()) return w.uses.test_opt(u);
    if (w.defs.test_opt(u)) return false;
  }
  return false;
}

}  // namespace

writer_kind nearest_writer(const std::vector<insn>& insns, const std::vector<loop>& loops,
                           uint32_t i, unsigned unit) {
  if (i >= insns.size() || !insns[i].innermost_loop || *insns[i].innermost_loop >= loops.size())
    return writer_kind::none;
  const std::vector<uint32_t>& body = loops[*insns[i].innermost_loop].insns;
  const size_t p = size_t(std::lower_bound(body.begin(), body.end(), i) - body.begin());
  for (size_t k = p; k-- > 0;) {
    const insn& w = insns[body[k]];
    if (w.defs.test(unit)) return kind_of(w, writer_kind::same_pass);
  }
  for (size_t k = body.size(); k-- > p;) {
    const insn& w = insns[body[k]];
    if (w.defs.test(unit)) return kind_of(w, writer_kind::loop_carried);
  }
  return writer_kind::none;
}

void find_redundant_moves(finding_ctx& c) {
  for (uint32_t i : c.insns) {
    const insn& in = c.at(i);
    if (!in_loop(in) || in.lowering != lowering_class::move) continue;
    const int dst = operand_unit(c, in, 0), src = operand_unit(c, in, 1);
    if (!valid_unit(dst) || !valid_unit(src) || dst == src) continue;
    std::string reason;
    // Past an indirect jump liveness knows nothing, so a register missing
    // from live_after may still be read there: no "dead" claim in such a
    // function.
    // The registers as the move names them (eax, xmm1), not by their units.
    const uint32_t self[] = {i};
    if (!c.f.cfg_approximate && !in.live_after.test_opt(dst)) {
      reason = accessed_reg_name(c.f, self, int16_t(dst)) + " is dead afterwards";
    } else if (in.block < c.f.blocks.size()) {
      const uint32_t first = c.f.blocks[in.block].first;
      for (uint32_t j = i; j-- > first;) {
        const insn& prev = c.at(j);
        if (prev.lowering == lowering_class::move && prev.inst.getNumOperands() >= 2 &&
            operand_unit(c, prev, 0) == src && prev.inst.getOperand(1).isReg() &&
            operand_unit(c, prev, 1) == dst && operand_width(c, prev, 0) == operand_width(c, in, 0)) {
          reason = format("reverses the copy at {:#x}, {} already holds {}", prev.address,
                          accessed_reg_name(c.f, self, int16_t(dst)),
                          accessed_reg_name(c.f, self, int16_t(src)));
          break;
        }
        if (prev.defs.test_opt(dst) || prev.defs.test_opt(src)) break;
      }
    }
    if (!reason.empty())
      add_finding(c, "redundant-move", severity::info, i,
                  insn_name(in) + " in a loop: " + reason);
  }
}

void find_mask_roundtrips(finding_ctx& c) {
  for (uint32_t i : c.insns) {
    const insn& in = c.at(i);
    if (!in_loop(in) || in.lowering != lowering_class::mask_convert || in.has_memory) continue;
    const int dst = operand_unit(c, in, 0), src = operand_unit(c, in, 1);
    if (!valid_unit(dst) || !valid_unit(src) || unit_class(c, src) == unit_class(c, dst)) continue;
    if (in.block >= c.f.blocks.size()) continue;
    const uint32_t last = c.f.blocks[in.block].last;
    for (uint32_t j = i + 1; j <= last && j < c.f.insns.size(); ++j) {
      const insn& next = c.at(j);
      const int back = operand_unit(c, next, 0);
      if (next.uses.test_opt(dst) && next.lowering == lowering_class::mask_convert &&
          !next.has_memory && valid_unit(back) && unit_class(c, back) == unit_class(c, src)) {
        add_finding(c, "mask-roundtrip", severity::info, i,
                    format("{} -> {} -> {} ({} at {:#x}): converted out of and back into {} "
                           "registers in a loop",
                           unit_name(c, src), unit_name(c, dst), unit_name(c, back),
                           insn_name(next), next.address, reg_class_name(unit_class(c, src))));
        break;
      }
      if (next.defs.test_opt(dst)) break;
    }
  }
}

void find_merge_false_deps(finding_ctx& c) {
  for (uint32_t i : c.insns) {
    const insn& in = c.at(i);
    if (!in_loop(in) || !valid_unit(in.merge_dest)) continue;
    const llvm::MCInstrDesc* d = descriptor(c, in);
    if (!d) continue;
    const unsigned m = in.has(insn_flag::vex | insn_flag::evex) ? 1 : 0;
    bool read_explicitly = false;
    for (unsigned k = d->getNumDefs(); k < in.inst.getNumOperands() && !read_explicitly; ++k) {
      if (k == m || tied_to(*d, k, m)) continue;
      read_explicitly = in.inst.getOperand(k).isReg() && operand_unit(c, in, k) == in.merge_dest;
    }
    if (read_explicitly) continue;
    if (nearest_writer(c.f.insns, c.f.loops, i, unsigned(in.merge_dest)) !=
        writer_kind::loop_carried)
      continue;
    const uint32_t self[] = {i};
    const std::string reg = accessed_reg_name(c.f, self, in.merge_dest);
    add_finding(c, "false-dep", severity::warn, i,
                format("{} merges into the upper lanes of {}, whose value comes from the previous "
                       "iteration: a loop-carried false dependency; zero {} first (vxorps) or "
                       "merge into a dead register",
                       insn_name(in), reg, reg));
  }
}

void find_table_false_deps(finding_ctx& c) {
  // The first seven rows go with the tuning features of the same order.
  constexpr tuning_feature row_feature[7] = {
      tuning_feature::false_deps_popcnt,  tuning_feature::false_deps_lzcnt_tzcnt,
      tuning_feature::false_deps_perm,    tuning_feature::false_deps_range,
      tuning_feature::false_deps_getmant, tuning_feature::false_deps_mullq,
      tuning_feature::false_deps_mulc};
  for (size_t r = 0; r < 7; ++r)
    if (has_feature(c.cpu, row_feature[r])) check_false_deps(c, false_dep_table[r]);
  if (c.traits.zen_gen == 5) check_false_deps(c, false_dep_table[7]);
}

namespace {

// The opcode's name is one of the row's.
bool listed_in(const false_dep_row& row, std::string_view name) {
  // The merge-masked and zero-masked forms depend on their destination for real.
  if (name.empty() || ends_with(name, "k") || ends_with(name, "kz")) return false;
  return starts_with_any(name, {row.prefixes[0], row.prefixes[1], row.prefixes[2], row.prefixes[3]});
}

// Instruction `i`, in a loop, reads its destination only from the previous
// iteration.
bool destination_loop_carried(const finding_ctx& c, uint32_t i) {
  const insn& in = c.at(i);
  const int u = operand_unit(c, in, 0);
  if (!valid_unit(u) || in.uses.test_opt(u)) return false;
  return nearest_writer(c.f.insns, c.f.loops, i, unsigned(u)) == writer_kind::loop_carried;
}

// Per opcode, the rows of false_dep_table it is listed in, one bit each,
// kept by one thread for the name table they were read from, as
// opcode_name_facts keeps its facts.
struct false_dep_rows {
  const std::string_view* names = nullptr;
  size_t count = 0;
  std::vector<uint16_t> known;  // per opcode: 0 not yet, else 0x100 | rows
};
static_assert(false_dep_table.size() <= 8);

uint8_t rows_of(const finding_ctx& c, const insn& in) {
  auto rows_named = [](std::string_view name) {
    uint8_t rows = 0;
    for (size_t r = 0; r < false_dep_table.size(); ++r)
      if (listed_in(false_dep_table[r], name)) rows |= uint8_t(1u << r);
    return rows;
  };
  const std::vector<std::string_view>& names = c.tgt.opcode_names;
  const unsigned op = in.inst.getOpcode();
  if (op >= names.size()) return rows_named(opcode_name(c, in));
  thread_local false_dep_rows facts;
  if (facts.names != names.data() || facts.count != names.size()) {
    facts.names = names.data();
    facts.count = names.size();
    facts.known.assign(names.size(), 0);
  }
  uint16_t& k = facts.known[op];
  if (k == 0) k = uint16_t(0x100u | rows_named(names[op]));
  return uint8_t(k);
}

}  // namespace

void check_false_deps(finding_ctx& c, const false_dep_row& row) {
  if (c.region_empty() || !c.has_names) return;
  size_t r = 0;
  while (r < false_dep_table.size() && &false_dep_table[r] != &row) ++r;
  std::vector<uint32_t> own_in_loops;
  const std::span<const uint32_t> in_loops = insns_in_loops(c, own_in_loops);
  auto add = [&](uint32_t i) {
    const insn& in = c.at(i);
    const uint32_t self[] = {i};
    const std::string reg = accessed_reg_name(c.f, self, operand_unit(c, in, 0));
    add_finding(c, "false-dep", severity::warn, i,
                format("{} has a false dependency on its destination {} on {} ({}); here it is "
                       "loop-carried, serialising iterations; break it with a zero idiom on {}",
                       insn_name(in), reg, c.cpu.name, row.name, reg));
  };
  if (r == false_dep_table.size()) {  // a row of no table: looked for alone
    for (uint32_t i : in_loops)
      if (listed_in(row, opcode_name(c, c.at(i))) && destination_loop_carried(c, i)) add(i);
    return;
  }
  // What an instruction is listed in and what its destination reads hold
  // for every row: they are found once for the rows of all of the region's
  // models.
  std::vector<std::pair<uint32_t, uint8_t>> own;
  const std::vector<std::pair<uint32_t, uint8_t>>& found = region_fact(
      c, own, [](region_facts& f) -> auto& { return f.false_deps; },
      [&] {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        for (uint32_t i : in_loops)
          if (const uint8_t rows = rows_of(c, c.at(i)); rows != 0 && destination_loop_carried(c, i))
            out.emplace_back(i, rows);
        return out;
      });
  for (const auto& [i, rows] : found)
    if (rows & (1u << r)) add(i);
}

void find_partial_writes(finding_ctx& c) {
  for (uint32_t i : c.insns) {
    const insn& in = c.at(i);
    if (!in_loop(in) || !in.has(insn_flag::partial_write)) continue;
    const int u = operand_unit(c, in, 0);
    const llvm::MCInstrDesc* d = descriptor(c, in);
    if (!d) continue;
    bool dest_is_source = false;
    for (unsigned k = d->getNumDefs(); k < in.inst.getNumOperands() && !dest_is_source; ++k)
      dest_is_source = tied_to(*d, k, 0);
    if (dest_is_source || !valid_unit(u) || d->getNumDefs() == 0) continue;
    const writer_kind w = nearest_writer(c.f.insns, c.f.loops, i, unsigned(u));
    if (w == writer_kind::none || w == writer_kind::zero_idiom) continue;
    if (flags_wait_for(c, i, u)) continue;
    const bool carried = w == writer_kind::loop_carried;
    const std::string_view reg = unit_name(c, u);
    add_finding(c, "partial-reg", carried ? severity::warn : severity::info, i,
                format("{} writes {} of {} and merges with its previous value{}; "
                       "zero {} first or write the 32-bit register (movzx)",
                       insn_name(in), written_bits(c, in), reg,
                       carried ? " (loop-carried)" : "", reg));
  }
}

}  // namespace qelt
