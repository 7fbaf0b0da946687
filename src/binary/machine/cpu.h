// The built-in CPU table and the CPU models built from it. A cpu_model is one
// CPU as the cost model and the findings see it: its table row (quirks), its
// LLVM subtarget (scheduling model, tuning features), its dispatch width and
// its measured instruction-form table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "binary/machine/cpu_features.h"
#include "binary/machine/form_table.h"
#include "binary/machine/target.h"
#include "llvm/MC/MCSchedule.h"
#include "llvm/MC/MCSubtargetInfo.h"

namespace qelt {

enum class cpu_vendor : uint32_t { generic = 0, intel = 1, amd = 2 };

// What mixing legacy SSE code with dirty upper vector state costs.
enum class avx_sse_class : uint8_t { unknown = 0, none = 1, transition = 2, merge = 3 };

inline constexpr std::array<std::string_view, 4> avx_sse_class_names = {
    "?", "none", "transition", "merge"};

constexpr std::string_view avx_sse_class_name(avx_sse_class c) {
  auto i = static_cast<unsigned>(c);
  return i < avx_sse_class_names.size() ? avx_sse_class_names[i] : std::string_view("?");
}

// One row of the CPU table.
struct cpu_traits {
  std::string_view name;           // LLVM CPU name
  cpu_vendor vendor = cpu_vendor::generic;
  uint32_t zen_gen = 0;            // AMD Zen generation 1-5, else 0
  std::string_view tavlo_arch;     // measured-table code; empty when none
  uint32_t microcode_uops = 4;     // more uops than this: microcode-sequenced
  uint32_t dispatch_width_override = 0;  // replaces LLVM's issue width; 0 none
  avx_sse_class avx_sse = avx_sse_class::unknown;
  std::string_view avx_sse_note;   // cost of one transition; empty when none
  bool memory_renaming = false;
  bool jcc_erratum = false;
  bool gds = false;
  bool avx512_license = false;
  bool lcp_mov_exempt = false;
  bool zmm_double_pumped = false;
  bool slow_compress_store = false;
};

inline constexpr size_t cpu_table_size = 24;

// The table rows in their fixed order; row 0 ("x86-64") is the generic row.
std::span<const cpu_traits, cpu_table_size> cpu_table();

// What LLVM's model gives one scheduling class that is neither variant nor
// invalid: its latency and throughput as the model computes them, and the
// write resource of its highest-latency write (the last of equal ones; 0
// for none).
struct class_costs {
  bool known = false;  // the class is neither variant nor invalid
  int latency = 0;
  double rthroughput = 0;
  uint16_t write_resource = 0;
};

struct cpu_model {
  const cpu_traits* traits = nullptr;  // row 0 for a name outside the table
  std::string name;                    // normalised CPU name
  std::unique_ptr<llvm::MCSubtargetInfo> sti;
  std::string model_of;  // first earlier row with the same scheduling model
  uint32_t dispatch_width = 0;
  bool dispatch_override = false;  // width from the table, differs from LLVM's
  std::vector<std::string> port_names;  // per processor resource, prefix cut
  const form_table* forms = nullptr;    // measured forms; null when none
  // Its scheduling model has a class table (the generic and some older
  // models have none: no instruction has LLVM's costs there).
  bool has_sched_model = false;
  // The row whose LLVM scheduling model this CPU shares (`model_of`) when
  // that model is another core's: the CPU's costs borrow from it where its
  // own measurements are silent, and what they borrow bounds nothing its
  // own measurements do not. Set on the AMD row (Zen 5 on Zen 4's model),
  // whose core has more of the units that model counts; null otherwise.
  const cpu_traits* borrows_from = nullptr;
  // That row's measured table, which stands in for the forms the CPU's own
  // table lacks; null when it has none or it is the CPU's own.
  const form_table* borrowed_forms = nullptr;
  tuning_features features;             // resolved from sti once
  // MOV r16,imm16 escapes the length-changing-prefix stall: the measured
  // table's verdict where it shows the stall, else the row's trait.
  bool lcp_mov_exempt = false;
  // Per scheduling class of the model, made with the model: every
  // instruction of a class would compute them again on every CPU. Empty
  // without a class table (or for a model made by hand).
  std::vector<class_costs> class_table;
  // Nonzero and never given to another model by make_cpu, so that what a
  // thread keeps of one model's costs is never taken for another's; 0 for a
  // model made by hand.
  uint64_t serial = 0;
};

// Builds the model of a CPU on a target. An unknown name gives
// InvalidArgument "unknown cpu 'NAME' (see --cpus)".
absl::StatusOr<std::unique_ptr<cpu_model>> make_cpu(const target& t, std::string_view name);

// The class description of a scheduling class on the CPU; null when the
// model has no class table, the class is 0 or out of range.
const llvm::MCSchedClassDesc* class_desc_of(const cpu_model& cpu, uint32_t sched_class);

// What LLVM's scheduling class gives on the CPU, as its model states it.
struct class_figures {
  unsigned uops = 0;
  int latency = 0;
  double rthroughput = 0;
};

// None for a class that is 0, out of range, still variant or invalid.
std::optional<class_figures> class_figures_of(const cpu_model& cpu, uint32_t sched_class);

// The class's costs: from the CPU's table, or made here when it has none;
// `known` false for a class that is still variant or invalid.
class_costs class_costs_of(const cpu_model& cpu, const llvm::MCSchedClassDesc& d,
                           uint32_t sched_class);

// Whether the CPU model has the feature (resolved when the model was made).
inline bool has_feature(const cpu_model& cpu, tuning_feature f) {
  return cpu.features.test(static_cast<size_t>(f));
}

}  // namespace qelt
