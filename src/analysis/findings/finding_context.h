// What every finding check of one (region, CPU model) pair reads, and the
// small routines the checks share: region membership, opcode names, operand
// register units, the alignment caveat, and appending a finding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/findings/func_walks.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"
#include "binary/machine/cpu_features.h"
#include "binary/machine/target.h"
#include "core/starts_with.h"

namespace qelt {

struct finding_ctx {
  const region_analysis& ra;
  const func& f;
  const target& tgt;
  const reg_model& regs;
  const cpu_model& cpu;
  const cpu_traits& traits;
  cpu_result& out;
  bool has_names = false;  // the instruction info carries opcode names
  const func_walks* walks = nullptr;  // the function's ordered walks, never null in a check
  // The region's instructions that a finding may be about, ascending: those
  // that some path of the function reaches, without the traps that end a
  // path (padding after a return, a ud2 the compiler put where control
  // never arrives), which never run in the code's normal course.
  std::span<const uint32_t> insns;

  const insn& at(uint32_t i) const { return f.insns[i]; }
  bool region_empty() const { return insns.empty(); }
};

// The instructions of `region` (ascending indices into `f`) that a finding
// may be about; `keep` holds them when some are left out, and the span then
// points into it.
std::span<const uint32_t> finding_insns(const func& f, const std::vector<uint32_t>& region,
                                        std::vector<uint32_t>& keep);

// Appends one finding on instruction `i` of the function.
void add_finding(cpu_result& out, const std::vector<insn>& insns, std::string_view id,
                 severity sev, uint32_t i, std::string message);

inline void add_finding(finding_ctx& c, std::string_view id, severity sev, uint32_t i,
                        std::string message) {
  add_finding(c.out, c.f.insns, id, sev, i, std::move(message));
}

// Instruction `i` of the function is one of the region's.
bool in_region(const finding_ctx& c, uint32_t i);

// Every instruction of the loop is one of the region's.
bool loop_inside_region(const finding_ctx& c, const loop& l);

inline bool in_loop(const insn& in) { return in.innermost_loop.has_value(); }

// LLVM's name of the opcode; empty without a name table or for an opcode
// outside it.
std::string_view opcode_name(const finding_ctx& c, const insn& in);


// Register unit and width of operand k: -1 and 0 unless operand k exists and
// is a register the model knows.
int16_t operand_unit(const finding_ctx& c, const insn& in, unsigned k);
unsigned operand_width(const finding_ctx& c, const insn& in, unsigned k);

inline bool valid_unit(int u) { return u >= 0; }

// Name and class of a unit; "?" and none outside the model.
std::string_view unit_name(const finding_ctx& c, int u);
reg_class unit_class(const finding_ctx& c, int u);

// In an object file whose text section is aligned below `boundary`, final
// addresses modulo the boundary are unknown: the text that says so, else "".
std::string alignment_caveat(const finding_ctx& c, uint64_t boundary);

}  // namespace qelt
