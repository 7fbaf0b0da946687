#include "analysis/perf/path_latency.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <queue>

#include "analysis/perf/accessed_reg.h"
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
};

struct graph {
  std::vector<uint32_t> first_vertex;  // per node
  std::vector<uint32_t> vertex_node;   // per vertex
  std::vector<edge> edges;             // grouped by consuming node
  std::vector<uint32_t> edge_begin;    // per node, plus one
  std::vector<bool> read;              // per vertex: its value travels on
};

uint32_t vertex_of(const graph& g, const latency_node& n, uint32_t node, uint32_t resource) {
  for (size_t k = 0; k < n.outputs.size(); ++k)
    if (n.outputs[k] == resource) return g.first_vertex[node] + uint32_t(k);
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

// One vertex per output of every node, in node order; no edges yet.
graph make_vertices(const path_nodes& pn) {
  const size_t count = pn.nodes.size();
  graph g;
  g.first_vertex.resize(count);
  uint32_t vertices = 0;
  for (size_t n = 0; n < count; ++n) {
    g.first_vertex[n] = vertices;
    vertices += uint32_t(pn.nodes[n].outputs.size());
  }
  g.vertex_node.resize(vertices);
  for (size_t n = 0; n < count; ++n)
    for (size_t k = 0; k < pn.nodes[n].outputs.size(); ++k)
      g.vertex_node[g.first_vertex[n] + k] = uint32_t(n);
  g.read.assign(vertices, false);
  g.edge_begin.assign(count + 1, 0);
  return g;
}

// The edges from each resource's producer to the node that reads it: the
// writer so far in this pass, or in a loop the path's last writer (a
// carried edge). Every dependency found joins `deps`, its ends node
// indices, its latency still 0.
void add_dependency_edges(const func& f, const cpu_model& cpu, const path_nodes& pn, bool loop,
                          graph& g, std::vector<dep>& deps) {
  const size_t count = pn.nodes.size();
  std::vector<uint32_t> previous(pn.resources, none);  // last writer in the path
  std::vector<uint32_t> current(pn.resources, none);   // writer so far in this pass
  if (loop)
    for (size_t n = 0; n < count; ++n) {
      for (int16_t u : pn.nodes[n].defs)
        if (uint32_t(u) < pn.resources) previous[uint32_t(u)] = uint32_t(n);
      if (pn.nodes[n].store_loc) previous[*pn.nodes[n].store_loc] = uint32_t(n);
    }

  for (size_t n = 0; n < count; ++n) {
    g.edge_begin[n] = uint32_t(g.edges.size());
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
      const latency_node& p = pn.nodes[producer];
      const uint32_t from = vertex_of(g, p, producer, r);
      if (from == none) return;
      const uint32_t dep_index = uint32_t(deps.size());
      bool added = false;
      for (size_t k = 0; k < c.outputs.size(); ++k) {
        std::optional<int64_t> lat = operand_latency(f, cpu, c, r, c.outputs[k], &p);
        if (!lat) continue;
        g.edges.push_back({from, g.first_vertex[n] + uint32_t(k), dep_index, *lat, carried});
        added = true;
      }
      if (!c.outputs.empty() && !added) return;
      g.read[from] = true;
      deps.push_back({producer, uint32_t(n), 0, carried, reg});
    };
    if (!c.call_or_ret) {
      for (int16_t u : c.uses) add(uint32_t(u), u);
      if (c.load_loc) add(*c.load_loc, -1);
    }
    for (int16_t u : c.defs)
      if (uint32_t(u) < pn.resources) current[uint32_t(u)] = uint32_t(n);
    if (c.store_loc) current[*c.store_loc] = uint32_t(n);
  }
  g.edge_begin[count] = uint32_t(g.edges.size());
}

// Dependency latencies: what travels on, else the largest of its edges.
void set_dep_latencies(const graph& g, std::vector<dep>& deps) {
  std::vector<std::optional<int64_t>> travelling(deps.size()), any(deps.size());
  for (const edge& e : g.edges) {
    auto& a = any[e.dep];
    a = a ? std::max(*a, e.latency) : e.latency;
    if (g.read[e.to]) {
      auto& t = travelling[e.dep];
      t = t ? std::max(*t, e.latency) : e.latency;
    }
  }
  for (size_t d = 0; d < deps.size(); ++d)
    deps[d].latency = int32_t(std::clamp<int64_t>(
        travelling[d] ? *travelling[d] : any[d].value_or(0), INT32_MIN, INT32_MAX));
}

// Critical path: each vertex as if all its inputs were ready at 0, then the
// non-carried edges relaxed in node order; the first largest vertex ends it.
void find_critical_path(const func& f, const cpu_model& cpu, const path_nodes& pn, const graph& g,
                        dep_chain& out) {
  const size_t count = pn.nodes.size();
  const size_t vertices = g.vertex_node.size();
  std::vector<int64_t> value(vertices, 0);
  std::vector<uint32_t> pred(vertices, none);
  for (size_t n = 0; n < count; ++n) {
    const latency_node& c = pn.nodes[n];
    for (size_t k = 0; k < c.outputs.size(); ++k) {
      const uint32_t w = c.outputs[k];
      const bool store = c.store_loc && w == *c.store_loc;
      int64_t v;
      if (!c.measured) {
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
  }
  relax(g, 0, count, value, pred);
  if (vertices > 0) {
    uint32_t best = 0;
    for (uint32_t v = 1; v < vertices; ++v)
      if (value[v] > value[best]) best = v;
    out.cycles = double(value[best]);
    out.chain = chain_of(g, pn, pred, best);
  }
  out.reg_known = false;
}

// Recurrence: seed each carried edge's source and follow one pass. Only
// what the seed reaches is visited, in vertex order (edges run forward, so
// this is node order), and only up to the producer of the carried value,
// which is the path's last writer, at or after the seeded node. Of equal
// arrivals the earliest edge wins, as a relaxation in node order would
// have it. A hostile loop whose seeds all reach far could still make this
// quadratic: past a budget of visited edges the remaining seeds are left
// out, which can only make the recurrence (a lower bound) smaller.
void find_recurrence(const path_nodes& pn, const graph& g, std::span<const dep> deps,
                     dep_chain& out) {
  const size_t count = pn.nodes.size();
  const uint32_t vertices = uint32_t(g.vertex_node.size());
  constexpr size_t visit_budget = size_t{1} << 26;
  size_t visited = 0;
  // Non-carried edges by source vertex, each list in edge order.
  std::vector<uint32_t> out_begin(vertices + 1, 0), out_edges;
  for (const edge& e : g.edges)
    if (!e.carried) ++out_begin[e.from + 1];
  for (uint32_t v = 0; v < vertices; ++v) out_begin[v + 1] += out_begin[v];
  out_edges.resize(out_begin[vertices]);
  {
    std::vector<uint32_t> fill(out_begin.begin(), out_begin.end() - 1);
    for (uint32_t e = 0; e < g.edges.size(); ++e)
      if (!g.edges[e].carried) out_edges[fill[g.edges[e].from]++] = e;
  }
  std::vector<int64_t> value(vertices, unreached);
  std::vector<uint32_t> pred(vertices, none);
  std::vector<uint32_t> pred_edge(vertices, none);
  std::vector<uint32_t> touched;
  std::vector<bool> queued(vertices, false);
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ready;
  auto reach = [&](uint32_t v) {
    if (value[v] == unreached) touched.push_back(v);
    if (!queued[v]) {
      queued[v] = true;
      ready.push(v);
    }
  };
  for (size_t k = 0; k < count && visited < visit_budget; ++k) {
    llvm::SmallVector<uint32_t, 4> seeds_done;
    for (uint32_t e = g.edge_begin[k]; e < g.edge_begin[k + 1]; ++e) {
      if (!g.edges[e].carried) continue;
      const uint32_t s = g.edges[e].from;
      if (std::find(seeds_done.begin(), seeds_done.end(), s) != seeds_done.end()) continue;
      seeds_done.push_back(s);
      for (uint32_t e2 = g.edge_begin[k]; e2 < g.edge_begin[k + 1]; ++e2) {
        const edge& x = g.edges[e2];
        if (!x.carried || x.from != s) continue;
        reach(x.to);
        value[x.to] = std::max(value[x.to], x.latency);
      }
      const uint32_t last_node = g.vertex_node[s];
      while (!ready.empty()) {
        const uint32_t v = ready.top();
        ready.pop();
        for (uint32_t i = out_begin[v]; i < out_begin[v + 1]; ++i) {
          const uint32_t ei = out_edges[i];
          const edge& x = g.edges[ei];
          ++visited;
          if (g.vertex_node[x.to] > last_node || g.vertex_node[x.to] <= k) continue;
          const int64_t nv = value[v] + x.latency;
          const bool fresh = value[x.to] == unreached;
          if (fresh || nv > value[x.to] || (nv == value[x.to] && ei < pred_edge[x.to])) {
            reach(x.to);
            value[x.to] = nv;
            pred[x.to] = v;
            pred_edge[x.to] = ei;
          }
        }
      }
      if (value[s] != unreached && double(value[s]) > out.cycles) {
        out.cycles = double(value[s]);
        out.chain = chain_of(g, pn, pred, s);
        out.reg = deps[g.edges[e].dep].reg;
        out.reg_known = true;
      }
      for (uint32_t v : touched) {
        value[v] = unreached;
        pred[v] = none;
        pred_edge[v] = none;
        queued[v] = false;
      }
      touched.clear();
    }
  }
}

}  // namespace

path_estimate path_latency(const func& f, const cpu_model& cpu, std::span<const sched_info> sched,
                           bool loop, std::span<const uint32_t> path_insns) {
  path_estimate pe;
  pe.recurrence.reg_known = true;
  pe.critical_path.reg_known = true;
  if (path_insns.empty() || f.binary == nullptr || !f.binary->target) return pe;

  path_nodes pn = build_latency_nodes(f, cpu, sched, path_insns, loop);
  graph g = make_vertices(pn);
  add_dependency_edges(f, cpu, pn, loop, g, pe.deps);
  set_dep_latencies(g, pe.deps);
  find_critical_path(f, cpu, pn, g, pe.critical_path);
  if (loop) find_recurrence(pn, g, pe.deps, pe.recurrence);

  for (dep& d : pe.deps) {
    d.from = pn.nodes[d.from].insn;
    d.to = pn.nodes[d.to].insn;
  }
  // Kept for the reports, once per path of every unit on every CPU.
  pe.deps.shrink_to_fit();
  return pe;
}

std::string chain_text(const func& f, const dep_chain& c) {
  std::string out;
  size_t i = 0;
  while (i < c.chain.size()) {
    auto name_at = [&](size_t q) -> std::optional<std::string> {
      if (c.chain[q] >= f.insns.size()) return std::nullopt;
      return insn_name(f.insns[c.chain[q]]);
    };
    const std::optional<std::string> m = name_at(i);
    size_t j = i + 1;
    while (j < c.chain.size() && m && name_at(j) == m) ++j;
    if (!out.empty()) out += " → ";
    out += m ? *m : std::string("?");
    if (j - i >= 2) out += "×" + std::to_string(j - i);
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
  return out;
}

llvm::SmallVector<uint16_t, 16> regs_of(const reg_set& s) {
  llvm::SmallVector<uint16_t, 16> out;
  for (unsigned u : s) out.push_back(uint16_t(u));
  return out;
}

}  // namespace qelt
