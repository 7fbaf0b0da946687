// The latency of one acyclic path of an estimate unit: its data-dependency
// graph over register units and memory locations, the critical path of one
// pass and, for loops, the loop-carried recurrence, with every dependency
// found.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/perf/latency_nodes.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

// A path estimate with `recurrence`, `critical_path` and `deps` filled and
// every other field at its initial value.
path_estimate path_latency(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                           bool loop, std::span<const uint32_t> path_insns);
// The same on the path's nodes, their latencies set on `cpu` from `sched`.
path_estimate latency_of_nodes(const func& f, const cpu_model& cpu,
                               std::span<const sched_info> sched, bool loop, const path_nodes& pn);

// One input of a node that some earlier node (or, carried, the previous
// iteration) produces.
struct dep_input {
  uint32_t producer = 0;  // node
  uint32_t from = 0;      // the producer's vertex of the resource
  uint32_t resource = 0;
  int16_t reg = -1;       // register unit; -1 memory
  bool carried = false;
};

// What no CPU changes of a path's dependency graph: a vertex per output of
// every node, and which producer each input of a node reads. Built once per
// path; each CPU then finds the latencies of its edges. Kept by a worker
// from path to path, so that its vectors keep their room.
struct dep_graph_shape {
  std::vector<uint32_t> first_vertex;  // per node
  std::vector<uint32_t> vertex_node;   // per vertex
  std::vector<dep_input> inputs;       // grouped by reading node, in node order
  std::vector<uint32_t> input_begin;   // per node, plus one
  std::vector<uint32_t> previous, current;  // writers per resource, while made
  // The build of the nodes it was made from (path_nodes::serial), and
  // whether as a loop: a path that kept the leading nodes of that one keeps
  // their inputs too, outside loops, where no input of them is carried.
  uint64_t nodes_serial = 0;
  bool loop = false;
};

void build_dep_graph_shape(const path_nodes& pn, bool loop, dep_graph_shape& out);

// latency_of_nodes with the shape of the path's nodes made already.
path_estimate latency_of_nodes(const func& f, const cpu_model& cpu,
                               std::span<const sched_info> sched, bool loop, const path_nodes& pn,
                               const dep_graph_shape& shape);
// The same in the graph the worker keeps in `lane` (one per CPU of a unit):
// outside loops, a path whose nodes kept the leading nodes of the lane's
// last path (path_nodes::kept), on the same CPU with the same costs, takes
// over their edges and their values on the critical path. Into `out`, a
// path estimate at its initial values, which the caller has put in place:
// it holds a dozen lists, and a move of it per path and CPU shows.
void latency_of_nodes(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                      bool loop, const path_nodes& pn, const dep_graph_shape& shape, size_t lane,
                      path_estimate& out);

// "add×2 → imul via rax": runs of equal mnemonics, and for a recurrence the
// register (or "memory") it closes through, and " over 2 iterations" where
// it takes more than one.
std::string chain_text(const func& f, const dep_chain& c);

// The units of a set in ascending order.
llvm::SmallVector<uint16_t, 16> regs_of(const reg_set& s);

}  // namespace qelt
