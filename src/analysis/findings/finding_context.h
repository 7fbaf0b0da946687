// What every finding check of one (region, CPU model) pair reads, and the
// small routines the checks share: region membership, opcode names, operand
// register units, the alignment caveat, and appending a finding.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// A fact of a region that no CPU model changes, made by the first check that
// asks for it on any of the region's models and read by the checks on the
// others, which may run on other threads at the same time.
template <class T>
struct shared_fact {
  std::atomic<bool> made{false};
  std::mutex making;
  T value{};
};

// The fact, made by `make` (of no arguments, giving a T) if it is not made
// yet.
template <class T, class Make>
const T& fact_of(shared_fact<T>& fact, Make&& make) {
  if (!fact.made.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(fact.making);
    if (!fact.made.load(std::memory_order_relaxed)) {
      fact.value = make();
      fact.made.store(true, std::memory_order_release);
    }
  }
  return fact.value;
}

// How many of a region's instructions are of some kind, and the first of
// them.
struct kind_count {
  uint32_t n = 0;
  uint32_t first = 0;
};

// What the checks that read the CPU find of the region before they look at
// the CPU: the instructions they would visit on any model, each kind made
// once for all of the region's models. The checks of each fact say what it
// holds.
struct region_facts {
  // The instructions a finding may be about (finding_ctx::insns), from
  // ra.insns or `kept`; made before any check runs.
  std::vector<uint32_t> kept;
  std::span<const uint32_t> insns;
  bool insns_made = false;
  shared_fact<std::vector<uint32_t>> in_loops;  // those of `insns` inside a loop
  shared_fact<kind_count> gathers, compress_stores;
  shared_fact<std::optional<uint32_t>> first_zmm;
  shared_fact<std::vector<uint32_t>> div64, three_part_leas;
  // Per instruction that may falsely depend on its destination, the rows
  // of false_dep_table its opcode is in, one bit each.
  shared_fact<std::vector<std::pair<uint32_t, uint8_t>>> false_deps;
  // Instructions of an imm16 form, each with whether it is a move that CPUs
  // with the exemption take without the stall.
  shared_fact<std::vector<std::pair<uint32_t, bool>>> imm16;
};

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
  // The region's facts that its models share; null where a check is run on
  // its own, which then makes what it needs itself.
  region_facts* facts = nullptr;

  const insn& at(uint32_t i) const { return f.insns[i]; }
  bool region_empty() const { return insns.empty(); }
};

// The instructions of `region` (ascending indices into `f`) that a finding
// may be about; `keep` holds them when some are left out, and the span then
// points into it.
std::span<const uint32_t> finding_insns(const func& f, const std::vector<uint32_t>& region,
                                        std::vector<uint32_t>& keep);

// `make` of the region, from the facts its models share when the check has
// them (`pick` choosing the fact from them), else made into `own`, which
// then holds what the reference reads.
template <class T, class Pick, class Make>
const T& region_fact(finding_ctx& c, T& own, Pick pick, Make&& make) {
  if (c.facts == nullptr) {
    own = make();
    return own;
  }
  return fact_of(pick(*c.facts), std::forward<Make>(make));
}

// The region's instructions inside a loop, ascending; `own` as for
// region_fact.
std::span<const uint32_t> insns_in_loops(finding_ctx& c, std::vector<uint32_t>& own);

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

// Per opcode, a yes-or-no fact that a check reads off the opcode's name,
// kept by one thread from region to region: the name is then read once per
// opcode rather than once per instruction of every region. The facts hold
// for the name table they were worked out from; another table starts them
// again.
struct opcode_name_facts {
  const std::string_view* names = nullptr;  // the table's, with its size
  size_t count = 0;
  std::vector<uint8_t> known;  // per opcode: 0 not yet, 1 no, 2 yes
};

// `fact` of the opcode's name (empty without a name), from `facts` when it
// has it.
template <class Fact>
bool opcode_fact(const finding_ctx& c, const insn& in, opcode_name_facts& facts, Fact fact) {
  const std::vector<std::string_view>& names = c.tgt.opcode_names;
  const unsigned op = in.inst.getOpcode();
  if (!c.has_names || op >= names.size()) return fact(opcode_name(c, in));
  if (facts.names != names.data() || facts.count != names.size()) {
    facts.names = names.data();
    facts.count = names.size();
    facts.known.assign(names.size(), 0);
  }
  uint8_t& k = facts.known[op];
  if (k == 0) k = fact(names[op]) ? 2 : 1;
  return k == 2;
}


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
