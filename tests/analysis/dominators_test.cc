// Reverse post-order, immediate dominators and natural loops of random small
// graphs, checked against a plain recursive walk and set-intersection
// dominators.
#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "analysis/loops.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

struct graph {
  std::vector<block> blocks;
  std::vector<uint8_t> no_walk_start;
};

// One block a node, each with these successors; every block may start a walk.
graph graph_of(const std::vector<std::vector<uint32_t>>& succ) {
  graph g;
  g.blocks.resize(succ.size());
  g.no_walk_start.assign(succ.size(), 0);
  for (uint32_t b = 0; b < succ.size(); ++b) {
    g.blocks[b].first = g.blocks[b].last = b;
    g.blocks[b].succs.assign(succ[b].begin(), succ[b].end());
  }
  for (uint32_t b = 0; b < succ.size(); ++b)
    for (uint32_t s : succ[b]) g.blocks[s].preds.push_back(b);
  return g;
}

graph random_graph(std::mt19937& rng) {
  graph g;
  const uint32_t n = 1 + rng() % 12;
  g.blocks.resize(n);
  g.no_walk_start.resize(n);
  for (uint32_t b = 0; b < n; ++b) {
    g.blocks[b].first = g.blocks[b].last = b;
    std::set<uint32_t> succs;
    uint32_t k = rng() % 3;
    for (uint32_t i = 0; i < k; ++i) {
      // Mostly forward edges with some backward ones and self loops, the
      // shape compiled code has.
      uint32_t r = rng() % 10;
      if (r < 6 && b + 1 < n) succs.insert(b + 1 + rng() % (n - b - 1));
      else succs.insert(rng() % n);
    }
    g.blocks[b].succs.assign(succs.begin(), succs.end());
    g.no_walk_start[b] = rng() % 8 == 0;
  }
  for (uint32_t b = 0; b < n; ++b)
    for (uint32_t s : g.blocks[b].succs) g.blocks[s].preds.push_back(b);
  return g;
}

// The oracle: recursive walks with the same choice of roots, then
// dominators as the greatest fixed point of set intersections over the
// graph in which a virtual root leads to every block that nothing earlier in
// reverse post-order enters (its own edge not counted).
struct oracle {
  std::vector<uint32_t> rpo;   // 0 virtual root, no_index unreached
  std::vector<uint32_t> idom;  // n = virtual root
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> loops;  // head, blocks
  // Cycles that are no loop: blocks, entries.
  std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> irreducible;
};

oracle compute_oracle(const graph& g) {
  const uint32_t n = g.blocks.size();
  std::vector<bool> seen(n);
  std::vector<uint32_t> post;
  std::function<void(uint32_t)> walk = [&](uint32_t b) {
    seen[b] = true;
    for (uint32_t s : g.blocks[b].succs)
      if (!seen[s]) walk(s);
    post.push_back(b);
  };
  walk(0);
  for (uint32_t b = 1; b < n; ++b)
    if (!seen[b] && g.blocks[b].preds.empty() && !g.no_walk_start[b]) walk(b);
  for (uint32_t b = 1; b < n; ++b)
    if (!seen[b] && !g.no_walk_start[b]) walk(b);
  oracle o;
  o.rpo.assign(n, no_index);
  for (size_t k = 0; k < post.size(); ++k) o.rpo[post[post.size() - 1 - k]] = k + 1;

  const uint32_t root = n;
  std::vector<std::vector<uint32_t>> preds(n + 1);
  for (uint32_t b = 0; b < n; ++b) {
    if (o.rpo[b] == no_index) continue;
    for (uint32_t p : g.blocks[b].preds)
      if (o.rpo[p] != no_index) preds[b].push_back(p);
    bool earlier = false;
    for (uint32_t p : preds[b]) earlier |= p != b && o.rpo[p] <= o.rpo[b];
    if (b == 0 || !earlier) preds[b].push_back(root);
  }
  // Nodes reachable from the virtual root.
  std::vector<std::vector<uint32_t>> succs(n + 1);
  for (uint32_t b = 0; b <= n; ++b)
    for (uint32_t p : preds[b]) succs[p].push_back(b);
  std::vector<bool> reach(n + 1);
  std::vector<uint32_t> stack{root};
  reach[root] = true;
  while (!stack.empty()) {
    uint32_t x = stack.back();
    stack.pop_back();
    for (uint32_t s : succs[x])
      if (!reach[s]) reach[s] = true, stack.push_back(s);
  }
  std::set<uint32_t> all;
  for (uint32_t b = 0; b <= n; ++b) all.insert(b);
  std::vector<std::set<uint32_t>> dom(n + 1, all);
  dom[root] = {root};
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t b = 0; b < n; ++b) {
      if (!reach[b]) continue;
      std::set<uint32_t> d = all;
      for (uint32_t p : preds[b]) {
        if (!reach[p]) continue;
        std::set<uint32_t> x;
        std::set_intersection(d.begin(), d.end(), dom[p].begin(), dom[p].end(),
                              std::inserter(x, x.end()));
        d = std::move(x);
      }
      d.insert(b);
      if (d != dom[b]) dom[b] = std::move(d), changed = true;
    }
  }
  o.idom.assign(n + 1, no_index);
  o.idom[root] = root;
  for (uint32_t b = 0; b < n; ++b) {
    if (!reach[b]) continue;
    for (uint32_t d : dom[b])
      if (d != b && dom[d].size() + 1 == dom[b].size()) o.idom[b] = d;
  }

  // Natural loops: edges into a block that dominates the source.
  std::map<uint32_t, std::set<uint32_t>> bodies;
  for (uint32_t b = 0; b < n; ++b) {
    for (uint32_t s : g.blocks[b].succs) {
      if (!(s == b || (reach[b] && dom[b].count(s)))) continue;
      auto& body = bodies[s];
      body.insert(s);
      std::vector<uint32_t> work{b};
      while (!work.empty()) {
        uint32_t x = work.back();
        work.pop_back();
        if (!body.insert(x).second) continue;
        for (uint32_t p : g.blocks[x].preds)
          if (reach[p]) work.push_back(p);
      }
    }
  }
  for (auto& [h, body] : bodies) o.loops.push_back({h, {body.begin(), body.end()}});

  // Cycles that are no loop: blocks that reach each other over the edges
  // that are not back edges, as a closure of reachability.
  std::vector<std::vector<bool>> reaches(n, std::vector<bool>(n));
  for (uint32_t b = 0; b < n; ++b)
    for (uint32_t s : g.blocks[b].succs)
      if (reach[b] && reach[s] && s != b && !dom[b].count(s)) reaches[b][s] = true;
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t a = 0; a < n; ++a)
      for (uint32_t b = 0; b < n; ++b)
        if (reaches[a][k] && reaches[k][b]) reaches[a][b] = true;
  std::vector<bool> placed(n);
  for (uint32_t a = 0; a < n; ++a) {
    if (placed[a] || !reaches[a][a]) continue;
    std::vector<uint32_t> members, entries;
    for (uint32_t b = 0; b < n; ++b)
      if (b == a || (reaches[a][b] && reaches[b][a])) members.push_back(b), placed[b] = true;
    for (uint32_t b : members) {
      bool entered = false;  // preds hold the virtual root for a walk start
      for (uint32_t p : preds[b])
        if (reach[p] && !std::binary_search(members.begin(), members.end(), p)) entered = true;
      if (entered) entries.push_back(b);
    }
    o.irreducible.push_back({members, entries});
  }
  return o;
}

TEST(Dominators, MatchSetIntersectionOracleOnRandomGraphs) {
  std::mt19937 rng(12345);
  size_t cycles = 0;
  for (int iter = 0; iter < 600; ++iter) {
    graph g = random_graph(rng);
    block_structure s = analyse_structure(g.blocks, g.no_walk_start);
    oracle o = compute_oracle(g);
    SCOPED_TRACE(::testing::Message() << "graph " << iter);
    ASSERT_EQ(s.rpo, o.rpo);
    ASSERT_EQ(s.idom, o.idom);
    ASSERT_EQ(s.loops.size(), o.loops.size());
    for (size_t l = 0; l < o.loops.size(); ++l) {
      EXPECT_EQ(s.loops[l].head, o.loops[l].first);
      EXPECT_EQ(s.loops[l].blocks, o.loops[l].second);
    }
    const uint32_t n = g.blocks.size();
    for (uint32_t b = 0; b < n; ++b)
      EXPECT_EQ(s.block_order[b], o.rpo[b] == no_index ? n + b : o.rpo[b] - 1);
    ASSERT_EQ(s.irreducible.size(), o.irreducible.size());
    cycles += s.irreducible.size();
    for (size_t c = 0; c < o.irreducible.size(); ++c) {
      EXPECT_EQ(s.irreducible[c].blocks, o.irreducible[c].first);
      EXPECT_EQ(s.irreducible[c].entries, o.irreducible[c].second);
      EXPECT_GE(s.irreducible[c].entries.size(), 2u);
      EXPECT_EQ(s.irreducible[c].insns, s.irreducible[c].blocks);  // one insn per block
    }
  }
  EXPECT_GT(cycles, 20u);  // the graphs do hold cycles that are no loop
}

// find_loops keeps its lists from function to function in the thread: over
// graphs of every size in turn, each function gets what a fresh analysis of
// its own blocks gives, with nothing left from the one before.
TEST(Dominators, FindLoopsInTurnMatchesFreshAnalysis) {
  std::mt19937 rng(777);
  size_t loops = 0, cycles = 0;
  for (int iter = 0; iter < 300; ++iter) {
    graph g = random_graph(rng);
    const uint32_t n = g.blocks.size();
    func f;
    f.blocks = g.blocks;
    f.insns.resize(n);
    for (uint32_t b = 0; b < n; ++b) {
      f.insns[b].address = 0x1000 + 4 * b;
      f.insns[b].length = 4;
      f.insns[b].block = b;
    }
    find_loops(f);
    const block_structure s = analyse_structure(g.blocks, std::vector<uint8_t>(n, 0));
    SCOPED_TRACE(::testing::Message() << "graph " << iter);
    EXPECT_EQ(f.block_order, s.block_order);
    ASSERT_EQ(f.loops.size(), s.loops.size());
    for (size_t l = 0; l < s.loops.size(); ++l) {
      EXPECT_EQ(f.loops[l].head, s.loops[l].head);
      EXPECT_EQ(f.loops[l].blocks, s.loops[l].blocks);
      EXPECT_EQ(f.loops[l].insns, s.loops[l].insns);
      EXPECT_EQ(f.loops[l].parent, s.loops[l].parent);
      EXPECT_EQ(f.loops[l].lo, 0x1000 + 4 * s.loops[l].insns.front());
    }
    ASSERT_EQ(f.irreducible.size(), s.irreducible.size());
    for (size_t c = 0; c < s.irreducible.size(); ++c) {
      EXPECT_EQ(f.irreducible[c].blocks, s.irreducible[c].blocks);
      EXPECT_EQ(f.irreducible[c].entries, s.irreducible[c].entries);
    }
    loops += s.loops.size();
    cycles += s.irreducible.size();
  }
  EXPECT_GT(loops, 100u);
  EXPECT_GT(cycles, 10u);
}

// A remainder loop entered at its top (3) from the entry and at its second
// block (4) from the vector loop's exit (2, a loop of its own): a cycle with
// two entries, no loop, beside the one natural loop.
TEST(Dominators, RemainderEnteredTwiceIsACycleNotALoop) {
  graph g = graph_of({{1, 3}, {2}, {2, 4}, {4}, {3, 5}, {}});
  block_structure s = analyse_structure(g.blocks, g.no_walk_start);
  ASSERT_EQ(s.loops.size(), 1u);
  EXPECT_EQ(s.loops[0].blocks, std::vector<uint32_t>{2});
  ASSERT_EQ(s.irreducible.size(), 1u);
  EXPECT_EQ(s.irreducible[0].blocks, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(s.irreducible[0].entries, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(s.irreducible[0].insns, (std::vector<uint32_t>{3, 4}));
}

// Loop tree on a hand-made graph: an outer loop 1..5 holding two sibling
// loops {2} (a self loop) and {3,4}.
TEST(Dominators, LoopTreeParentsDepthsInnermost) {
  graph g = graph_of({{1}, {2}, {2, 3}, {4}, {3, 5}, {1, 6}, {}});
  block_structure s = analyse_structure(g.blocks, g.no_walk_start);
  ASSERT_EQ(s.loops.size(), 3u);
  EXPECT_EQ(s.loops[0].head, 1u);
  EXPECT_EQ(s.loops[0].blocks, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(s.loops[0].parent);
  EXPECT_EQ(s.loops[0].depth, 1u);
  EXPECT_FALSE(s.loops[0].innermost);
  for (int l : {1, 2}) {
    EXPECT_EQ(s.loops[l].parent, 0u);
    EXPECT_EQ(s.loops[l].depth, 2u);
    EXPECT_TRUE(s.loops[l].innermost);
  }
  EXPECT_EQ(s.loops[1].blocks, (std::vector<uint32_t>{2}));
  EXPECT_EQ(s.loops[2].blocks, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(s.loops[2].insns, (std::vector<uint32_t>{3, 4}));
  EXPECT_TRUE(s.irreducible.empty());  // every cycle of a nest is a loop
}

}  // namespace
}  // namespace qelt
