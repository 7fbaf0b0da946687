// The per-instruction records the dependency graph of one path is built from
// (what each instruction reads and writes, registers and tracked memory
// locations, with its latencies), and the latency of one instruction from one
// of its inputs to one of its outputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/cpu_result.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/MC/MCSchedule.h"

namespace qelt {

// A memory location of one path. Locations based on rsp are keyed by their
// offset from rsp at the start of the path, so a push or a `sub rsp` inside
// the path does not make one key name two slots.
struct mem_key {
  bool segment_override = false;
  bool rip_relative = false;
  uint64_t address = 0;  // RIP target, rsp-relative offset, or displacement
  uint8_t scale = 0;
  int16_t index = -1;
  int16_t base = -1;

  friend bool operator==(const mem_key&, const mem_key&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const mem_key& k) {
    return H::combine(std::move(h), k.segment_override, k.rip_relative, k.address, k.scale,
                      k.index, k.base);
  }
};

struct operand_pair {
  uint32_t input = 0;   // resource
  uint32_t output = 0;  // resource
  int64_t cycles = 0;
};

// What the measured form says of an instruction's operands.
struct measured_operands {
  llvm::SmallVector<operand_pair, 8> pairs;
  llvm::SmallVector<std::optional<int64_t>, 4> per_output;  // per entry of defs
  reg_set dep_breaking;
};

struct node_costs;

// A resource is a register unit (below the unit count) or a memory location
// (unit count upwards, numbered in order of first appearance). Nodes are
// reused path after path and reset field by field (reset_node): a new field
// needs its reset there, and a new cost its place in node_costs too.
struct latency_node {
  uint32_t insn = 0;
  llvm::SmallVector<int16_t, 4> uses;  // without the stack pointer
  llvm::SmallVector<int16_t, 4> defs;
  std::optional<uint32_t> load_loc;
  std::optional<uint32_t> store_loc;
  llvm::SmallVector<uint32_t, 4> outputs;  // defs (not for calls and returns), then store_loc
  int64_t latency = 0;
  int64_t store_latency = 0;
  uint32_t write_resource = 0;
  const llvm::MCSchedClassDesc* class_desc = nullptr;
  bool plain_load = false;
  bool call_or_ret = false;
  int16_t load_base = -1;
  int16_t load_index = -1;
  // An exchange of two registers: each output is the other's input, so an
  // output never depends on its own register's value.
  bool exchange = false;
  // The measured form gives some latency only as an upper bound.
  bool latency_at_most = false;
  // Which of its memory operands the path follows, as a memo tells nodes
  // apart (form_match_memo); set with the shape, the same on every CPU. 0
  // until then.
  uint8_t locations = 0;
  std::optional<measured_operands> measured;  // none without a measured form
  // Or, for a node that took the costs a memo kept (form_match_memo), the
  // memo's operands, its locations held as roles: read in place, path after
  // path and CPU after CPU, rather than copied into each node.
  const measured_operands* kept_measured = nullptr;
  // The memo record whose costs the node took or gave (form_match_memo), where
  // the critical path keeps what the node's outputs start from: the same for
  // every path that takes those costs.
  node_costs* costs_memo = nullptr;
};

// Whether the node has a measured form's operands.
inline bool has_measured(const latency_node& n) {
  return n.kept_measured != nullptr || n.measured.has_value();
}

// The node's measured operands in terms of its own locations; none without
// a measured form.
std::optional<measured_operands> node_operands(const latency_node& n);

struct path_nodes {
  std::vector<latency_node> nodes;  // path order
  absl::flat_hash_map<mem_key, uint32_t> locations;
  uint32_t resources = 0;  // units plus locations
  // What a build that keeps the leading nodes of the one before reads:
  // the locations' keys in their order, and what every node's shape
  // rests on beside the instructions before it.
  std::vector<mem_key> location_keys;
  reg_set written;  // units defined anywhere in the path
  bool loop = false;
  bool rsp_keys_hold = true;
  // The build this one is (unique in the process, 0 before any), the
  // build whose leading nodes it kept (0 none) and how many it kept.
  uint64_t serial = 0;
  uint64_t kept_from = 0;
  size_t kept = 0;
};

// The nodes of a path (instruction indices in path order). `loop`: the path
// repeats, so a location keyed by rsp must name the same slot in the next
// iteration as well.
path_nodes build_latency_nodes(const func& f, const cpu_model& cpu,
                               std::span<const sched_info> sched,
                               std::span<const uint32_t> path_insns, bool loop);

// The two halves of build_latency_nodes. What no CPU changes (each node's
// registers, locations and outputs) is built once, with every latency at
// 0; set_latencies then gives the nodes their costs on one CPU, replacing
// any an earlier call gave them, so that one structure serves every CPU.
path_nodes build_path_shape(const func& f, std::span<const uint32_t> path_insns, bool loop);
// The same into `out`, replacing what it held and keeping its room, so that
// a worker reuses one record for path after path. `out_from_f`: what `out`
// holds was built from `f` (say the last path of the same unit); the
// leading nodes of that path that this one shares are then kept where the
// rest of the path leaves them as they are (the paths of a unit share most
// of their first blocks).
void build_path_shape(const func& f, std::span<const uint32_t> path_insns, bool loop,
                      path_nodes& out, bool out_from_f = false);
// The costs set_latencies gives a node, as a memo keeps them: a location is
// kept as the role it plays in the node (loaded, stored), so that a path
// that numbers its locations otherwise takes the same costs.
struct node_costs {
  int64_t latency = 0;
  int64_t store_latency = 0;
  uint32_t write_resource = 0;
  const llvm::MCSchedClassDesc* class_desc = nullptr;
  bool plain_load = false;
  bool latency_at_most = false;
  std::optional<measured_operands> measured;
  // Per output of the node, what its value stands at before any input is
  // ready (the critical path's start), once a path has found it; empty
  // until then. Made of the costs above and of which locations the node
  // follows, nothing else of the path.
  llvm::SmallVector<int64_t, 4> output_starts;
  bool output_starts_known = false;
};

// `matches`, when given, keeps what the nodes' costs are made of for the
// next paths of the same instructions and costs (the paths of one unit on
// one CPU share most of theirs): node i's at slot `slots[i]`, where that
// lies inside the memo. A node's costs depend on its instruction and on
// which of its memory operands the path follows; a slot keeps those of the
// first node it saw.
struct form_match_memo {
  std::vector<node_costs> costs;  // per slot
  std::vector<uint8_t> costs_kind;  // per slot: which locations; 0 none kept

  // Empty, with room for `slots` entries.
  void reset(size_t slots) {
    if (costs.size() < slots) costs.resize(slots);
    costs_kind.assign(slots, 0);
  }
};
void set_latencies(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                   path_nodes& pn, form_match_memo* matches = nullptr,
                   std::span<const uint32_t> slots = {});

// Cycles from input resource `r` of node `c` to its output `w`, given the
// producer `p` of r when known; nothing when r does not make w depend on it.
std::optional<int64_t> operand_latency(const func& f, const cpu_model& cpu,
                                       const latency_node& c, uint32_t r, uint32_t w,
                                       const latency_node* p);

// The load latency of the CPU's scheduling model.
int64_t load_latency(const cpu_model& cpu);

}  // namespace qelt
