// What the performance model adds to a region's record for one CPU model:
// per-instruction costs, per-unit estimates and the findings. The records are
// plain data; the performance model (analysis/perf) computes them and the
// reports read them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "analysis/growth_record.h"
#include "binary/machine/form_table.h"
#include "binary/machine/reg_model.h"
#include "core/shared_list.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

struct cpu_model;

// One measured operand latency resolved to register units: `dst` is ready
// `cycles` after `src`. -1 stands for memory (a loaded or a stored value).
struct latency_edge {
  float cycles = 0;
  int16_t src = -1;
  int16_t dst = -1;
  latency_kind kind = latency_kind::reg_value;  // what of `src` it is measured from
};

// The measured form an instruction matched on one CPU. The pointers point into
// the CPU's form table, which lives until the process ends.
struct form_match {
  const form_record* record = nullptr;  // the plain or the " same_reg" record
  const measurement* used = nullptr;    // indexed when the memory operand has an index
  llvm::SmallVector<latency_edge, 4> edges;
  reg_set dep_breaking;  // sources the instruction does not really depend on
};

// A form match as the cost records keep it, one per instruction and CPU: the
// record and the register units the match resolved (one per operand of the
// record, and the memory operand's base and index), from which its used
// measurement, latency edges and dependency-breaking registers follow
// (analysis/perf/form_lookup.h, `expand_match`). Units are below 128, so nine
// of them (7 bits each, 127 for none) and the same-register bit fit one word.
struct measured_form {
  static constexpr unsigned max_operands = 7;
  static constexpr unsigned base_slot = max_operands;
  static constexpr unsigned index_slot = max_operands + 1;
  static constexpr uint64_t same_reg_bit = uint64_t{1} << 63;

  const form_record* record = nullptr;
  uint64_t units = same_reg_bit - 1;  // every unit none, plain variant

  explicit operator bool() const { return record != nullptr; }
  // The record is the " same_reg" variant of its form.
  bool same_reg() const { return (units & same_reg_bit) != 0; }
  void set_same_reg(bool v) { units = v ? units | same_reg_bit : units & ~same_reg_bit; }
  opt_reg_unit unit(unsigned slot) const {
    const unsigned u = unsigned(units >> (7 * slot)) & 127u;
    return u == 127u ? no_unit : opt_reg_unit(u);
  }
  void set_unit(unsigned slot, opt_reg_unit u) {
    const uint64_t v = u >= 0 && u < 127 ? uint64_t(u) : 127u;
    units = (units & ~(uint64_t{127} << (7 * slot))) | (v << (7 * slot));
  }
  // The record's indexed measurement when the memory operand has an index
  // register and the record has one, else its plain one; null without a
  // record.
  const measurement* used() const {
    if (!record) return nullptr;
    return unit(index_slot) != no_unit && record->indexed ? &*record->indexed : &record->plain;
  }
};

// The cost of one instruction on one CPU model. A record that no source
// filled is all zero with `valid` false. Kept by the million (one per
// instruction and CPU model), so the LLVM ids are held in their own 16 bits.
struct sched_info {
  float rthroughput = 0;        // cycles per instruction
  uint16_t sched_class = 0;     // LLVM class after variant resolution; 0 none
  uint16_t write_resource = 0;  // write-resource id of the highest-latency write; 0 none
  int16_t uops = 0;
  int16_t latency = 0;
  int16_t slots = 0;            // fused-domain slots, measured tables only
  bool valid = false;
  // LLVM's model gave the instruction a catch-all entry rather than a cost:
  // it counts as one micro-operation without latency or ports of LLVM's.
  bool placeholder : 1 = false;
  // A measured form whose ports come from LLVM's class (the measurement
  // names none, or none the CPU's port model knows).
  bool llvm_ports : 1 = false;
  // A measured form without latencies (a table that has none) that writes
  // registers: its latency is LLVM's.
  bool llvm_latency : 1 = false;
  // The measured form is that of the table the CPU borrows from
  // (cpu_model::borrowed_forms): another core's measurement, standing in
  // for one the CPU's own table lacks.
  bool borrowed : 1 = false;
  // A division or square root on a CPU that borrows its costs, whose
  // latency no measurement of its own gives: `latency` is the least figure
  // known (the latency otherwise taken, its measured throughput), and the
  // dependency graph takes it for every operand.
  bool throughput_latency : 1 = false;
  measured_form measured;  // when the measured tables had the form
};

// A dependency chain of one path.
struct dep_chain {
  double cycles = 0;
  llvm::SmallVector<uint32_t, 8> chain;  // func instruction indices, dependency order
  int16_t reg = -1;        // unit through which a recurrence closes; -1 memory
  bool reg_known = false;  // set for recurrences
  // Iterations a recurrence takes to close: more than one where the value
  // comes back to its register through others (registers that trade
  // places); `cycles` is then the rate per iteration and `chain` runs
  // through all of them.
  uint16_t iterations = 1;
};

// One data dependency of a path.
// Kept per path of every unit on every CPU, so in 16 bytes: the latency in 32
// bits (the graph computes in 64; a dependency's own latency, one edge of
// measured or modelled cycles, lies far inside 32 and is saturated there).
struct dep {
  uint32_t from = 0;  // producer (func instruction index)
  uint32_t to = 0;    // consumer
  int32_t latency = 0;
  bool carried = false;  // the producer is in the previous iteration
  int16_t reg = -1;      // carrying register unit; -1 memory
};

enum class limiter : uint8_t { none = 0, latency = 1, ports = 2, dispatch = 3 };

inline constexpr std::array<std::string_view, 4> limiter_names = {"none", "latency", "ports",
                                                                  "dispatch"};

constexpr std::string_view limiter_name(limiter l) {
  auto i = static_cast<unsigned>(l);
  return i < limiter_names.size() ? limiter_names[i] : std::string_view("none");
}

// The load one path puts on one port.
struct port_load {
  std::string_view unit;  // the port model's name
  double load = 0;
};

// The bound of one path of a unit, in cycles per iteration (loop) or pass
// (region).
struct path_estimate {
  double bound = 0;
  double latency = 0;
  double ports = 0;
  double dispatch = 0;
  // What limits `ports`: the busiest port set's name (empty when none), or,
  // where one form's measured throughput bounds the path above every port
  // set, the name of its first instruction on the path (" per " and the
  // borrowed table's architecture where that throughput is another core's).
  std::string busiest_ports;
  std::string floor_form;  // empty when the port sets bound the path
  ::qelt::limiter limiter = limiter::none;
  double uops_per_iter = 0;
  double fused_per_iter = 0;
  // Rep-prefixed string instructions of the path (func indices): the bounds
  // hold only what every count costs, and each count adds to them.
  std::vector<uint32_t> per_count_excluded;
  // Divisions and square roots the bound rests on (on its chain, or on its
  // busiest ports) whose cost is LLVM's single figure, where the core's
  // takes the operands' values (func indices): no measured fast case makes
  // the bound a floor for them.
  std::vector<uint32_t> llvm_data_dependent;
  // Instructions of the path without cost data on the CPU (func indices,
  // path order; undecodable bytes aside): the bounds, and the growth made
  // from them, leave them out.
  std::vector<uint32_t> no_cost_excluded;
  // Exactly as many entries as loaded ports (kept per path of every unit on
  // every CPU, so no room is kept inline).
  std::vector<port_load> port_loads;
  // One per instruction of the unit (unit order) when the ports limit the
  // path; empty for any other limiter.
  std::vector<double> busiest_uops;
  dep_chain recurrence;
  dep_chain critical_path;
  std::vector<dep> deps;
};

// The name the reports give what limits a path's ports: its floor's form
// where one bounds it, else its busiest port set.
inline const std::string& ports_unit(const path_estimate& p) {
  return p.floor_form.empty() ? p.busiest_ports : p.floor_form;
}

// The estimate of one unit: usable only when `status` is OK. The bound
// range and the worst path follow from the paths and are made with them
// (summarise_paths, analysis/path_summary.h).
struct unit_estimate {
  absl::Status status;
  std::vector<path_estimate> paths;  // one per path of the unit, no more room kept
  double bound_min = 0;  // smallest path bound; 0 without paths
  double bound_max = 0;  // largest path bound; 0 without paths
  // The path of the largest bound, the first of equal ones; none without
  // paths.
  std::optional<uint32_t> worst_path;
};

enum class severity : uint8_t { info = 0, warn = 1, error = 2 };

inline constexpr std::array<std::string_view, 3> severity_names = {"info", "warn", "error"};

constexpr std::string_view severity_name(severity s) {
  auto i = static_cast<unsigned>(s);
  return i < severity_names.size() ? severity_names[i] : std::string_view("info");
}

// A diagnostic note on one instruction of a region for one CPU model.
struct finding {
  std::string_view id;  // one of the static finding ids
  ::qelt::severity severity = severity::info;
  uint64_t addr = 0;
  std::string message;
};

// How the costs of a region's instructions were found on one CPU model.
struct cost_coverage {
  uint64_t measured = 0;  // from the measured tables
  uint64_t modelled = 0;  // from LLVM's scheduling model alone
  // Of the measured: those whose ports, or whose latency, are LLVM's.
  uint64_t llvm_ports = 0;
  uint64_t llvm_latency = 0;
  // Of the measured: those from the table the CPU borrows from.
  uint64_t borrowed = 0;
};

// One CPU model's results for a region.
struct cpu_result {
  const cpu_model* cpu = nullptr;        // owned by the driver
  // One per instruction of the whole func; the regions of one func share
  // the list of each CPU model.
  shared_list<sched_info> sched;
  std::vector<unit_estimate> estimates;  // one per unit of the region
  std::vector<finding> findings;         // by address, then severity descending
  // Made last (finish_region, analysis/finish_region.h): the costs' sources
  // over the region's instructions, and the growth from the estimates and
  // the function's trips.
  cost_coverage coverage;
  growth total_growth;               // of the whole region
  std::vector<growth> unit_growths;  // one per unit
};

}  // namespace qelt
