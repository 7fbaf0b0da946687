#include "analysis/perf/path_latency.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <optional>

#include "analysis/perf/accessed_reg.h"
#include "analysis/perf/cycle_mean.h"
#include "analysis/perf/latency_nodes.h"
#include "binary/object/binary.h"
#include "binary/decode/insn_name.h"

namespace qelt {

namespace {

constexpr int64_t unreached = -(int64_t{1} << 61);

struct edge {
  uint32_t from = 0;  // vertex
  uint32_t to = 0;    // vertex
  uint32_t dep = 0;   // index into deps
  int64_t latency = 0;
  bool carried = false;
  bool at_most = false;  // into a node whose form's latencies are upper bounds
};

// One path's graph on one CPU: the shape's vertices, and the edges whose
// latencies that CPU gives.
struct graph {
  std::span<const uint32_t> first_vertex;  // per node
  std::span<const uint32_t> vertex_node;   // per vertex
  std::vector<edge> edges;                 // grouped by consuming node
  std::vector<uint32_t> edge_begin;        // per node, plus one
  std::vector<bool> read;                  // per vertex: its value travels on
};

uint32_t vertex_of(const dep_graph_shape& s, const latency_node& n, uint32_t node,
                   uint32_t resource) {
  for (size_t k = 0; k < n.outputs.size(); ++k)
    if (n.outputs[k] == resource) return s.first_vertex[node] + uint32_t(k);
  return std::numeric_limits<uint32_t>::max();
}

// Relaxes the non-carried edges of nodes [from_node, end_node) in node
// order; returns the number of edges looked at.
size_t relax(const graph& g, size_t from_node, size_t end_node, std::vector<int64_t>& value,
             std::vector<uint32_t>& pred) {
  end_node = std::min(end_node, g.edge_begin.size() - 1);
  if (from_node >= end_node) return 0;
  for (size_t n = from_node; n < end_node; ++n)
    for (uint32_t e = g.edge_begin[n]; e < g.edge_begin[n + 1]; ++e) {
      const edge& x = g.edges[e];
      if (x.carried || value[x.from] == unreached) continue;
      if (value[x.from] + x.latency > value[x.to]) {
        value[x.to] = value[x.from] + x.latency;
        pred[x.to] = x.from;
      }
    }
  return g.edge_begin[end_node] - g.edge_begin[from_node];
}

// The instructions from the seed back through the predecessors, first
// producer first.
llvm::SmallVector<uint32_t, 8> chain_of(const graph& g, const path_nodes& pn,
                                        const std::vector<uint32_t>& pred, uint32_t v) {
  llvm::SmallVector<uint32_t, 8> out;
  constexpr uint32_t none = std::numeric_limits<uint32_t>::max();
  for (size_t steps = 0; v != none && steps <= pred.size(); ++steps) {
    out.push_back(pn.nodes[g.vertex_node[v]].insn);
    v = pred[v];
  }
  std::reverse(out.begin(), out.end());
  return out;
}

constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

// The graph of one CPU over the shape's vertices; no edges yet but those
// into the first `keep` nodes, which it holds from the path before, and
// which read the vertices their edges leave (or, for a node without
// outputs, its inputs').
void make_graph(const dep_graph_shape& shape, size_t keep, graph& g) {
  g.first_vertex = shape.first_vertex;
  g.vertex_node = shape.vertex_node;
  g.edges.resize(keep == 0 ? 0 : g.edge_begin[keep]);
  g.read.assign(shape.vertex_node.size(), false);
  g.edge_begin.resize(shape.first_vertex.size() + 1);
  for (const edge& e : g.edges) g.read[e.from] = true;
}

// The edges from each input's producer to the node that reads it, with the
// CPU's latencies. Every dependency found joins `deps`, its ends node
// indices, its latency still 0.
void add_dependency_edges(const func& f, const cpu_model& cpu, const path_nodes& pn,
                          const dep_graph_shape& shape, graph& g, std::vector<dep>& deps,
                          size_t from_node = 0) {
  const size_t count = pn.nodes.size();
  for (size_t n = from_node; n < count; ++n) {
    g.edge_begin[n] = uint32_t(g.edges.size());
    const latency_node& c = pn.nodes[n];
    for (uint32_t i = shape.input_begin[n]; i < shape.input_begin[n + 1]; ++i) {
      const dep_input& in = shape.inputs[i];
      const latency_node& p = pn.nodes[in.producer];
      const uint32_t dep_index = uint32_t(deps.size());
      bool added = false;
      for (size_t k = 0; k < c.outputs.size(); ++k) {
        std::optional<int64_t> lat = operand_latency(f, cpu, c, in.resource, c.outputs[k], &p);
        if (!lat) continue;
        g.edges.push_back({in.from, shape.first_vertex[n] + uint32_t(k), dep_index, *lat,
                           in.carried, c.latency_at_most});
        added = true;
      }
      if (!c.outputs.empty() && !added) continue;
      g.read[in.from] = true;
      // Filled in place: a record built aside and copied in whole is read
      // back before its narrow stores can be forwarded, a stall per input.
      dep& d = deps.emplace_back();
      d.from = in.producer;
      d.to = uint32_t(n);
      d.carried = in.carried;
      d.reg = in.reg;
    }
  }
  g.edge_begin[count] = uint32_t(g.edges.size());
}

// Dependency latencies: what travels on, else the largest of its edges.
// A dependency's edges lie together, in the order of the dependencies
// (add_dependency_edges adds them input by input); one without edges is 0.
void set_dep_latencies(const graph& g, std::vector<dep>& deps) {
  const size_t edges = g.edges.size();
  size_t e = 0;
  for (size_t d = 0; d < deps.size(); ++d) {
    int64_t any = 0, travelling = 0;
    bool has_any = false, has_travelling = false;
    for (; e < edges && g.edges[e].dep == d; ++e) {
      const edge& x = g.edges[e];
      any = has_any ? std::max(any, x.latency) : x.latency;
      has_any = true;
      if (g.read[x.to]) {
        travelling = has_travelling ? std::max(travelling, x.latency) : x.latency;
        has_travelling = true;
      }
    }
    deps[d].latency =
        int32_t(std::clamp<int64_t>(has_travelling ? travelling : any, INT32_MIN, INT32_MAX));
  }
}

// Critical path: each vertex as if all its inputs were ready at 0, then the
// non-carried edges relaxed in node order; the first largest vertex ends it.
// The values and predecessors of the vertices of the first `keep` nodes are
// those the path before left: a node's values are final once the nodes
// before it are relaxed, and no later edge leads into them.
void find_critical_path(const func& f, const cpu_model& cpu, const path_nodes& pn, const graph& g,
                        size_t keep, std::vector<int64_t>& value, std::vector<uint32_t>& pred,
                        dep_chain& out) {
  const size_t count = pn.nodes.size();
  const size_t vertices = g.vertex_node.size();
  const size_t kept_vertices = keep == 0 ? 0 : g.first_vertex[keep - 1] + pn.nodes[keep - 1].outputs.size();
  // Every vertex of a node past the kept ones takes its start below.
  value.resize(vertices);
  pred.resize(vertices);
  std::fill(pred.begin() + kept_vertices, pred.end(), none);
  for (size_t n = keep; n < count; ++n) {
    const latency_node& c = pn.nodes[n];
    node_costs* memo = c.costs_memo;
    // A measured node's starts take a search of its operands: a node whose
    // costs a memo holds finds them there when another path has made them.
    if (memo != nullptr && memo->output_starts_known &&
        memo->output_starts.size() == c.outputs.size()) {
      std::copy(memo->output_starts.begin(), memo->output_starts.end(),
                value.begin() + g.first_vertex[n]);
      continue;
    }
    for (size_t k = 0; k < c.outputs.size(); ++k) {
      const uint32_t w = c.outputs[k];
      const bool store = c.store_loc && w == *c.store_loc;
      int64_t v;
      if (!has_measured(c)) {
        v = store ? c.store_latency : c.latency;
      } else {
        v = store ? c.store_latency : 0;
        auto consider = [&](uint32_t r) {
          if (std::optional<int64_t> l = operand_latency(f, cpu, c, r, w, nullptr))
            v = std::max(v, *l);
        };
        for (int16_t u : c.uses) consider(uint32_t(u));
        if (c.load_loc) consider(*c.load_loc);
      }
      value[g.first_vertex[n] + k] = v;
    }
    if (memo != nullptr && has_measured(c)) {
      memo->output_starts.assign(value.begin() + g.first_vertex[n],
                                 value.begin() + g.first_vertex[n] + c.outputs.size());
      memo->output_starts_known = true;
    }
  }
  relax(g, keep, count, value, pred);
  if (vertices > 0) {
    uint32_t best = 0;
    for (uint32_t v = 1; v < vertices; ++v)
      if (value[v] > value[best]) best = v;
    out.cycles = double(value[best]);
    out.chain = chain_of(g, pn, pred, best);
  }
  out.reg_known = false;
}

// One pass from seeded vertices forward along the non-carried edges, in
// vertex order (edges run forward, so this is node order). Of equal
// arrivals the earliest edge wins, as a relaxation in node order would have
// it. Only what the seeds reach is visited, and only that is reset.
// The vertices waiting their turn are bits, taken lowest first: every edge
// leads to a later vertex, so a vertex is never reached after its turn, and
// a long unrolled loop's passes (one per carried value) take each vertex in
// a few instructions rather than through a heap.
struct pass_walk {
  const graph* g = nullptr;
  std::vector<uint32_t> out_begin, out_edges;  // non-carried edges by source vertex
  std::vector<int64_t> value;
  std::vector<uint32_t> pred, pred_edge, touched;
  std::vector<uint32_t> fill;  // where each source's list is filled to, while made
  std::vector<uint64_t> waiting;  // a bit per vertex: reached, its turn still to come
  uint32_t lowest_waiting = none;  // no vertex below it waits
  uint32_t highest_waiting = 0;    // nor above it
  size_t visited = 0;  // edges looked at, over every run
  // Latencies measured only as upper bounds count nothing.
  bool exact_only = false;
  // The rotating recurrence's carried values, their dependencies and their
  // carried edges (source_seeds from source_seed_begin[i]); source_index
  // (per vertex, the value's place among them) stays none between graphs.
  std::vector<uint32_t> sources, source_dep, source_index, source_seed_begin, source_seeds;
  std::vector<weighted_edge> carry;  // the cycle search's edges between them
};

void make_pass_walk(const graph& g, pass_walk& w) {
  w.g = &g;
  w.visited = 0;
  w.exact_only = false;
  w.touched.clear();
  const uint32_t vertices = uint32_t(g.vertex_node.size());
  // Each source's list in edge order.
  w.out_begin.assign(vertices + 1, 0);
  for (const edge& e : g.edges)
    if (!e.carried) ++w.out_begin[e.from + 1];
  for (uint32_t v = 0; v < vertices; ++v) w.out_begin[v + 1] += w.out_begin[v];
  w.out_edges.resize(w.out_begin[vertices]);
  w.fill.assign(w.out_begin.begin(), w.out_begin.end() - 1);
  std::vector<uint32_t>& fill = w.fill;
  for (uint32_t e = 0; e < g.edges.size(); ++e)
    if (!g.edges[e].carried) w.out_edges[fill[g.edges[e].from]++] = e;
  w.value.assign(vertices, unreached);
  w.pred.assign(vertices, none);
  w.pred_edge.assign(vertices, none);
  w.waiting.assign((size_t(vertices) + 63) / 64, 0);
  w.lowest_waiting = none;
  w.highest_waiting = 0;
}

int64_t walk_latency(const pass_walk& w, const edge& x) {
  return w.exact_only && x.at_most ? 0 : x.latency;
}

void reach(pass_walk& w, uint32_t v) {
  if (w.value[v] == unreached) w.touched.push_back(v);
  w.waiting[v / 64] |= uint64_t{1} << (v % 64);
  w.lowest_waiting = std::min(w.lowest_waiting, v);
  w.highest_waiting = std::max(w.highest_waiting, v);
}

// A carried edge's consumer, ready at the edge's latency.
void seed(pass_walk& w, const edge& x) {
  reach(w, x.to);
  w.value[x.to] = std::max(w.value[x.to], walk_latency(w, x));
}

// Follows the seeds into the nodes [first_node, last_node].
void run_pass(pass_walk& w, size_t first_node, size_t last_node) {
  const graph& g = *w.g;
  if (w.lowest_waiting == none) return;
  // The vertices of those nodes: vertex_node does not fall along the vertices.
  const uint32_t vertices = uint32_t(g.vertex_node.size());
  const uint32_t first_vertex =
      first_node < g.first_vertex.size() ? g.first_vertex[first_node] : vertices;
  const uint32_t end_vertex =
      last_node + 1 < g.first_vertex.size() ? g.first_vertex[last_node + 1] : vertices;
  // A vertex outside them is `to - first_vertex >= span`, in one comparison.
  const uint32_t span = end_vertex > first_vertex ? end_vertex - first_vertex : 0;
  // Held here, not reloaded through the walk after every store: none of
  // these vectors changes size in a pass (only `touched` grows).
  int64_t* const value = w.value.data();
  uint32_t* const pred = w.pred.data();
  uint32_t* const pred_edge = w.pred_edge.data();
  uint64_t* const waiting = w.waiting.data();
  const uint32_t* const out_begin = w.out_begin.data();
  const uint32_t* const out_edges = w.out_edges.data();
  const edge* const edges = g.edges.data();
  const bool exact_only = w.exact_only;
  uint32_t highest = w.highest_waiting;
  size_t visited = w.visited;
  size_t word = w.lowest_waiting / 64;
  while (word <= highest / 64) {
    const uint64_t bits = waiting[word];
    if (bits == 0) {
      ++word;
      continue;
    }
    // Edges lead only to later vertices, so nothing below v is reached from
    // here, and v's value stays as it is while its edges are followed.
    const uint32_t v = uint32_t(word * 64 + size_t(std::countr_zero(bits)));
    waiting[word] = bits & (bits - 1);
    const int64_t from_value = value[v];
    const uint32_t begin = out_begin[v], end = out_begin[v + 1];
    visited += end - begin;
    for (uint32_t i = begin; i < end; ++i) {
      const uint32_t ei = out_edges[i];
      const edge& x = edges[ei];
      const uint32_t to = x.to;
      if (to - first_vertex >= span) continue;
      const int64_t nv = from_value + (exact_only && x.at_most ? 0 : x.latency);
      const int64_t old = value[to];
      const bool fresh = old == unreached;
      if (fresh || nv > old || (nv == old && ei < pred_edge[to])) {
        // reach(), but for the lowest waiting vertex: nothing below v waits now.
        if (fresh) w.touched.push_back(to);
        waiting[to / 64] |= uint64_t{1} << (to % 64);
        highest = std::max(highest, to);
        value[to] = nv;
        pred[to] = v;
        pred_edge[to] = ei;
      }
    }
  }
  w.visited = visited;
  w.lowest_waiting = none;
  w.highest_waiting = 0;
}

void reset_pass(pass_walk& w) {
  for (uint32_t v : w.touched) {
    w.value[v] = unreached;
    w.pred[v] = none;
    w.pred_edge[v] = none;
  }
  w.touched.clear();
}

// A hostile loop whose seeds all reach far could make the recurrence
// quadratic: past this many visited edges the remaining seeds are left out,
// which can only make the recurrence (a lower bound) smaller.
constexpr size_t visit_budget = size_t{1} << 26;

// Recurrence: seed each carried edge's source and follow one pass, up to
// the producer of the carried value, which is the path's last writer, at or
// after the seeded node.
void find_recurrence(const path_nodes& pn, const graph& g, std::span<const dep> deps,
                     pass_walk& walk, dep_chain& out) {
  const size_t count = pn.nodes.size();
  for (size_t k = 0; k < count && walk.visited < visit_budget; ++k) {
    llvm::SmallVector<uint32_t, 4> seeds_done;
    for (uint32_t e = g.edge_begin[k]; e < g.edge_begin[k + 1]; ++e) {
      if (!g.edges[e].carried) continue;
      const uint32_t s = g.edges[e].from;
      if (std::find(seeds_done.begin(), seeds_done.end(), s) != seeds_done.end()) continue;
      seeds_done.push_back(s);
      for (uint32_t e2 = g.edge_begin[k]; e2 < g.edge_begin[k + 1]; ++e2)
        if (g.edges[e2].carried && g.edges[e2].from == s) seed(walk, g.edges[e2]);
      run_pass(walk, k + 1, g.vertex_node[s]);
      if (walk.value[s] != unreached && double(walk.value[s]) > out.cycles) {
        out.cycles = double(walk.value[s]);
        out.chain = chain_of(g, pn, walk.pred, s);
        out.reg = deps[g.edges[e].dep].reg;
        out.reg_known = true;
      }
      reset_pass(walk);
    }
  }
}

// More carried values than this and a loop keeps the recurrence of one
// iteration (a lower bound still): the cycle search is quadratic in them.
constexpr size_t rotating_limit = 64;

// A value can come back to its register only after several iterations,
// passing through others on the way (registers that trade places, as in
// `xchg rax, rdx`): the steady rate is then the cycle of greatest mean among
// the carried values, each edge one iteration, from a carried value to what
// it reaches by the end of a pass. When such a cycle over two or more
// iterations beats the recurrence of one, its mean is the recurrence and
// its chain runs through every iteration of it, from the value first read.
// A rotation often takes a value out of its register class and back (a
// move to a general register and back, each timed in the measurements only
// as the round trip's upper bound): latencies measured only as upper bounds
// count nothing in it, so that a round trip is not charged twice.
void find_rotating_recurrence(const path_nodes& pn, const graph& g, std::span<const dep> deps,
                              pass_walk& walk, dep_chain& out) {
  // The carried values in the order first read, and each one's carried
  // edges in edge order: a pass seeds them without a look at every edge.
  std::vector<uint32_t>& sources = walk.sources;
  std::vector<uint32_t>& source_dep = walk.source_dep;
  std::vector<uint32_t>& index = walk.source_index;
  std::vector<uint32_t>& seed_begin = walk.source_seed_begin;
  sources.clear();
  source_dep.clear();
  seed_begin.assign(1, 0);
  if (index.size() < g.vertex_node.size()) index.resize(g.vertex_node.size(), none);
  for (const edge& e : g.edges)
    if (e.carried) {
      if (index[e.from] == none) {
        index[e.from] = uint32_t(sources.size());
        sources.push_back(e.from);
        source_dep.push_back(e.dep);
        seed_begin.push_back(0);
      }
      ++seed_begin[index[e.from] + 1];
    }
  const bool rotates = sources.size() >= 2 && sources.size() <= rotating_limit;
  if (rotates) {
    for (size_t i = 0; i < sources.size(); ++i) seed_begin[i + 1] += seed_begin[i];
    walk.source_seeds.resize(seed_begin.back());
    walk.fill.assign(seed_begin.begin(), seed_begin.end() - 1);
    for (uint32_t e = 0; e < g.edges.size(); ++e)
      if (g.edges[e].carried) walk.source_seeds[walk.fill[index[g.edges[e].from]]++] = e;
  }
  // Left at none for the next graph.
  for (uint32_t v : sources) index[v] = none;
  if (!rotates) return;
  walk.exact_only = true;

  const size_t last_node = pn.nodes.size() - 1;
  auto walk_from = [&](uint32_t i) {
    for (uint32_t k = seed_begin[i]; k < seed_begin[i + 1]; ++k)
      seed(walk, g.edges[walk.source_seeds[k]]);
    run_pass(walk, 0, last_node);
  };
  std::vector<weighted_edge>& carry = walk.carry;
  carry.clear();
  for (uint32_t i = 0; i < sources.size(); ++i) {
    if (walk.visited >= visit_budget) return;
    walk_from(i);
    for (uint32_t j = 0; j < sources.size(); ++j)
      if (walk.value[sources[j]] != unreached) carry.push_back({i, j, walk.value[sources[j]]});
    reset_pass(walk);
  }
  const std::optional<mean_cycle> best = max_mean_cycle(uint32_t(sources.size()), carry);
  if (!best || best->edges.size() < 2 || !(best->mean > out.cycles)) return;

  // Start from the carried value read first.
  std::vector<uint32_t> cycle = best->edges;
  std::rotate(cycle.begin(),
              std::min_element(cycle.begin(), cycle.end(),
                               [&](uint32_t a, uint32_t b) { return carry[a].from < carry[b].from; }),
              cycle.end());
  out.chain.clear();
  for (uint32_t e : cycle) {
    walk_from(carry[e].from);
    out.chain.append(chain_of(g, pn, walk.pred, sources[carry[e].to]));
    reset_pass(walk);
  }
  out.cycles = best->mean;
  out.reg = deps[source_dep[carry[cycle.front()].from]].reg;
  out.reg_known = true;
  out.iterations = uint16_t(cycle.size());
}

// What one path's latency works in. Each worker keeps one from path to path,
// so that its vectors keep their room; every phase sizes and fills what it
// reads before it reads it.
struct latency_scratch {
  dep_graph_shape shape;  // for a path whose caller brings none
  graph g;
  std::vector<int64_t> value;  // per vertex, for the critical path
  std::vector<uint32_t> pred;
  pass_walk walk;
  std::vector<dep> deps;  // the path's dependencies, their ends nodes
  // What the graph, its dependencies and the critical path's values were
  // made for: the nodes' build (path_nodes::serial; 0 when nothing is
  // kept), the CPU and its costs. Outside loops the next build of those
  // nodes on the same CPU takes over what its kept nodes give.
  uint64_t nodes_serial = 0;
  const cpu_model* cpu = nullptr;
  std::span<const sched_info> sched;
};

thread_local latency_scratch scratch;
// The graphs a worker keeps for the paths of a unit, one per CPU.
thread_local std::vector<latency_scratch> cpu_scratches;

// How many leading nodes of `pn` the scratch's graph holds as they stand.
size_t kept_graph_nodes(const latency_scratch& ls, const cpu_model& cpu,
                        std::span<const sched_info> sched, bool loop, const path_nodes& pn,
                        const dep_graph_shape& shape) {
  if (loop || ls.nodes_serial == 0 || ls.nodes_serial != pn.kept_from || ls.cpu != &cpu ||
      ls.sched.data() != sched.data() || ls.sched.size() != sched.size() ||
      shape.nodes_serial != pn.serial)
    return 0;
  const size_t old_count = ls.g.edge_begin.empty() ? 0 : ls.g.edge_begin.size() - 1;
  return std::min({pn.kept, old_count, pn.nodes.size()});
}

}  // namespace

path_estimate path_latency(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                           bool loop, std::span<const uint32_t> path_insns) {
  if (path_insns.empty() || f.binary == nullptr || !f.binary->target)
    return latency_of_nodes(f, cpu, sched, loop, path_nodes{});
  return latency_of_nodes(f, cpu, sched, loop, build_latency_nodes(f, cpu, sched, path_insns, loop));
}

path_estimate latency_of_nodes(const func& f, const cpu_model& cpu,
                               std::span<const sched_info> sched, bool loop, const path_nodes& pn) {
  if (pn.nodes.empty() || f.binary == nullptr || !f.binary->target)
    return latency_of_nodes(f, cpu, sched, loop, pn, dep_graph_shape{});
  dep_graph_shape& shape = scratch.shape;
  build_dep_graph_shape(pn, loop, shape);
  return latency_of_nodes(f, cpu, sched, loop, pn, shape);
}

void build_dep_graph_shape(const path_nodes& pn, bool loop, dep_graph_shape& out) {
  const size_t count = pn.nodes.size();
  // Outside loops a node's inputs are those of the nodes before it: the
  // nodes kept from the path the shape was made for keep theirs.
  const size_t old_count = out.first_vertex.size();
  const size_t keep =
      !loop && !out.loop && out.nodes_serial != 0 && out.nodes_serial == pn.kept_from &&
              out.input_begin.size() == old_count + 1
          ? std::min({pn.kept, old_count, count})
          : 0;
  uint32_t vertices = keep == 0 ? 0
                      : keep < old_count ? out.first_vertex[keep]
                                         : uint32_t(out.vertex_node.size());
  out.first_vertex.resize(count);
  for (size_t n = keep; n < count; ++n) {
    out.first_vertex[n] = vertices;
    vertices += uint32_t(pn.nodes[n].outputs.size());
  }
  out.vertex_node.resize(vertices);
  for (size_t n = keep; n < count; ++n)
    for (size_t k = 0; k < pn.nodes[n].outputs.size(); ++k)
      out.vertex_node[out.first_vertex[n] + k] = uint32_t(n);

  // Each resource's producer: the writer so far in this pass, or in a loop
  // the path's last writer (a carried input).
  std::vector<uint32_t>& previous = out.previous;  // last writer in the path
  std::vector<uint32_t>& current = out.current;    // writer so far in this pass
  previous.assign(pn.resources, none);
  current.assign(pn.resources, none);
  if (loop)
    for (size_t n = 0; n < count; ++n) {
      for (int16_t u : pn.nodes[n].defs)
        if (uint32_t(u) < pn.resources) previous[uint32_t(u)] = uint32_t(n);
      if (pn.nodes[n].store_loc) previous[*pn.nodes[n].store_loc] = uint32_t(n);
    }
  auto write = [&](const latency_node& c, size_t n) {
    for (int16_t u : c.defs)
      if (uint32_t(u) < pn.resources) current[uint32_t(u)] = uint32_t(n);
    if (c.store_loc) current[*c.store_loc] = uint32_t(n);
  };
  for (size_t n = 0; n < keep; ++n) write(pn.nodes[n], n);
  out.inputs.resize(keep == 0 ? 0 : out.input_begin[keep]);
  out.input_begin.resize(count + 1);
  for (size_t n = keep; n < count; ++n) {
    out.input_begin[n] = uint32_t(out.inputs.size());
    const latency_node& c = pn.nodes[n];
    auto add = [&](uint32_t r, int16_t reg) {
      if (r >= pn.resources) return;
      bool carried = false;
      uint32_t producer = current[r];
      if (producer == none) {
        producer = previous[r];
        carried = true;
      }
      if (producer == none) return;
      const uint32_t from = vertex_of(out, pn.nodes[producer], producer, r);
      if (from == none) return;
      out.inputs.push_back({producer, from, r, reg, carried});
    };
    if (!c.call_or_ret) {
      for (int16_t u : c.uses) add(uint32_t(u), u);
      if (c.load_loc) add(*c.load_loc, -1);
    }
    write(c, n);
  }
  out.input_begin[count] = uint32_t(out.inputs.size());
  out.nodes_serial = pn.serial;
  out.loop = loop;
}

namespace {

// A path's estimate before its latencies are found: `pe` as constructed,
// both chains naming their register.
void start_estimate(path_estimate& pe) {
  pe.recurrence.reg_known = true;
  pe.critical_path.reg_known = true;
}

// Whether the path has a graph to find its latencies on.
bool has_graph(const func& f, const path_nodes& pn) {
  return !pn.nodes.empty() && f.binary != nullptr && f.binary->target;
}

// The latencies of the path on the graph `ls` keeps, its first `keep`
// nodes' edges and values made already, into `pe` (start_estimate).
void latency_on_graph(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                      bool loop, const path_nodes& pn, const dep_graph_shape& shape,
                      latency_scratch& ls, size_t keep, path_estimate& pe) {
  ls.nodes_serial = 0;
  graph& g = ls.g;
  make_graph(shape, keep, g);
  std::vector<dep>& deps = ls.deps;
  // Dependencies are found in the order of their reading nodes.
  if (keep == 0)
    deps.clear();
  else
    deps.erase(std::find_if(deps.begin(), deps.end(), [&](const dep& d) { return d.to >= keep; }),
               deps.end());
  for (size_t n = 0; n < keep; ++n)
    if (pn.nodes[n].outputs.empty())
      for (uint32_t i = shape.input_begin[n]; i < shape.input_begin[n + 1]; ++i)
        g.read[shape.inputs[i].from] = true;
  add_dependency_edges(f, cpu, pn, shape, g, deps, keep);
  set_dep_latencies(g, deps);
  find_critical_path(f, cpu, pn, g, keep, ls.value, ls.pred, pe.critical_path);
  if (loop) {
    pass_walk& walk = ls.walk;
    make_pass_walk(g, walk);
    find_recurrence(pn, g, deps, walk, pe.recurrence);
    find_rotating_recurrence(pn, g, deps, walk, pe.recurrence);
  }

  // Instructions without cost data add no cycles: a chain of them alone is
  // none.
  if (cpu.has_sched_model)
    for (dep_chain* c : {&pe.critical_path, &pe.recurrence})
      if (std::all_of(c->chain.begin(), c->chain.end(),
                      [&](uint32_t k) { return k >= sched.size() || !sched[k].valid; }))
        c->chain.clear();

  // Kept for the reports, once per path of every unit on every CPU: in a
  // vector of exactly their number.
  pe.deps.assign(deps.begin(), deps.end());
  for (dep& d : pe.deps) {
    d.from = pn.nodes[d.from].insn;
    d.to = pn.nodes[d.to].insn;
  }
  if (!loop) {
    ls.nodes_serial = pn.serial;
    ls.cpu = &cpu;
    ls.sched = sched;
  }
}

}  // namespace

path_estimate latency_of_nodes(const func& f, const cpu_model& cpu,
                               std::span<const sched_info> sched, bool loop, const path_nodes& pn,
                               const dep_graph_shape& shape) {
  path_estimate pe;
  start_estimate(pe);
  if (has_graph(f, pn)) latency_on_graph(f, cpu, sched, loop, pn, shape, scratch, 0, pe);
  return pe;
}

void latency_of_nodes(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                      bool loop, const path_nodes& pn, const dep_graph_shape& shape, size_t lane,
                      path_estimate& out) {
  start_estimate(out);
  if (!has_graph(f, pn)) return;
  if (cpu_scratches.size() <= lane) cpu_scratches.resize(lane + 1);
  latency_scratch& ls = cpu_scratches[lane];
  latency_on_graph(f, cpu, sched, loop, pn, shape, ls,
                   kept_graph_nodes(ls, cpu, sched, loop, pn, shape), out);
}

namespace {

// insn_name of instruction `k` of the function, made into `room` only where
// a prefix word stands before the mnemonic (else the mnemonic itself, as
// insn_name gives it); none outside the function.
std::optional<std::string_view> chain_name(const func& f, uint32_t k, std::string& room) {
  if (k >= f.insns.size()) return std::nullopt;
  const insn& in = f.insns[k];
  const std::string_view m = in.mnemonic();
  if (!is_prefix_word(m)) return m;
  room = insn_name(in);
  return std::string_view(room);
}

}  // namespace

std::string chain_text(const func& f, const dep_chain& c) {
  std::string out;
  // Two rooms for the names of a run and of the one after it; the name that
  // ended the last run opens the next one, so each is made once.
  std::string rooms[2];
  int at = 0;
  std::optional<std::string_view> next =
      c.chain.empty() ? std::nullopt : chain_name(f, c.chain[0], rooms[at]);
  size_t i = 0;
  while (i < c.chain.size()) {
    const std::optional<std::string_view> m = next;
    at ^= 1;  // `m` may live in the other room
    next.reset();
    size_t j = i + 1;
    for (; j < c.chain.size(); ++j) {
      next = chain_name(f, c.chain[j], rooms[at]);
      if (!m || next != m) break;
    }
    if (j >= c.chain.size()) next.reset();
    if (!out.empty()) out += " → ";
    if (m)
      out += *m;
    else
      out += '?';
    if (j - i >= 2) {
      out += "×";
      out += std::to_string(j - i);
    }
    i = j;
  }
  if (!out.empty() && c.reg_known) {
    out += " via ";
    if (c.reg < 0)
      out += "memory";
    else if (f.binary && f.binary->target)
      out += accessed_reg_name(f, c.chain, c.reg);
    else
      out += "?";
  }
  if (!out.empty() && c.iterations > 1) {
    out += " over ";
    out += std::to_string(c.iterations);
    out += " iterations";
  }
  return out;
}

llvm::SmallVector<uint16_t, 16> regs_of(const reg_set& s) {
  llvm::SmallVector<uint16_t, 16> out;
  for (unsigned u : s) out.push_back(uint16_t(u));
  return out;
}

}  // namespace qelt
