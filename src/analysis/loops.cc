#include "analysis/loops.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "llvm/ADT/SmallVector.h"

namespace qelt {

namespace {

// The working lists of one structure analysis. Each thread keeps its own
// from function to function, so that they keep their room: every function
// would otherwise make and free some twenty lists of its block count.
// A block of a depth-first walk and the next of its successors (or
// children) to visit.
struct walk_frame {
  uint32_t b;
  uint32_t next;
};

struct structure_scratch {
  std::vector<uint8_t> visited, below_root, on_stack;
  std::vector<uint32_t> post, order, mark, work;
  std::vector<uint32_t> child_start, children, fill, tree_pre, tree_post;
  std::vector<uint32_t> index, low, component, scc_stack;
  std::vector<std::pair<uint32_t, uint32_t>> back;
  std::vector<walk_frame> calls, tree_stack;
  std::vector<uint32_t> loop_blocks, members, by_size, headed;
  std::vector<uint8_t> no_walk_start;
};

thread_local structure_scratch structure_lists;

// Iterative depth-first walk from `start`: every block reachable from it that
// is not yet visited is marked and appended to `post` once all its
// successors are done.
void dfs_postorder(std::span<const block> blocks, uint32_t start, std::vector<uint8_t>& visited,
                   std::vector<uint32_t>& post) {
  if (start >= blocks.size() || visited[start]) return;
  struct frame {
    uint32_t b;
    uint32_t next;
  };
  llvm::SmallVector<frame, 16> stack;
  visited[start] = 1;
  stack.push_back({start, 0});
  while (!stack.empty()) {
    frame& top = stack.back();
    const auto& succs = blocks[top.b].succs;
    if (top.next < succs.size()) {
      uint32_t s = succs[top.next++];
      if (s < blocks.size() && !visited[s]) {
        visited[s] = 1;
        stack.push_back({s, 0});
      }
      continue;
    }
    post.push_back(top.b);
    stack.pop_back();
  }
}

// Immediate dominators by the iterative method of Cooper, Harvey and
// Kennedy, with a virtual root (node n) above every walk root.
void immediate_dominators(std::span<const block> blocks, const std::vector<uint32_t>& order,
                          const std::vector<uint32_t>& rpo, std::vector<uint32_t>& idom) {
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  const uint32_t root = n;
  idom.assign(n + 1, no_index);
  idom[root] = root;
  auto number = [&](uint32_t x) { return x == root ? 0u : rpo[x]; };

  // A block hangs below the virtual root when nothing reached earlier in
  // reverse post-order leads into it. Its own edge does not count: a walk
  // root that only jumps to itself (a spin loop) must still get a
  // dominator, or nothing reached through it would.
  std::vector<uint8_t>& below_root = structure_lists.below_root;
  below_root.assign(n, 0);
  for (uint32_t b : order) {
    bool earlier_pred = false;
    for (uint32_t p : blocks[b].preds)
      if (p != b && rpo[p] != no_index && rpo[p] <= rpo[b]) earlier_pred = true;
    below_root[b] = b == 0 || blocks[b].preds.empty() || !earlier_pred;
  }

  // The fingers climb at most n + 1 steps on a well-formed tree; a longer
  // climb could only come from a cycle among the working entries, and the
  // virtual root is the safe answer then.
  const uint64_t max_steps = uint64_t{2} * (n + 2);
  auto intersect = [&](uint32_t x, uint32_t y) {
    uint64_t steps = 0;
    while (x != y) {
      while (number(y) > number(x)) {
        y = idom[y];
        if (y == no_index || ++steps > max_steps) return root;
      }
      while (number(x) > number(y)) {
        x = idom[x];
        if (x == no_index || ++steps > max_steps) return root;
      }
    }
    return x;
  };

  // Sweeps in reverse post-order converge in a few passes; the cap, far
  // above what any real graph needs, only bounds the work on hostile input.
  const uint64_t max_sweeps = uint64_t{4} * (n + 2);
  bool changed = true;
  for (uint64_t sweep = 0; changed && sweep < max_sweeps; ++sweep) {
    changed = false;
    for (uint32_t b : order) {
      uint32_t nw = no_index;
      for (uint32_t p : blocks[b].preds) {
        if (idom[p] == no_index) continue;
        nw = nw == no_index ? p : intersect(nw, p);
      }
      if (below_root[b]) nw = root;
      if (nw != idom[b]) {
        idom[b] = nw;
        changed = true;
      }
    }
  }
}

// Pre- and post-order numbers of the dominator tree, so that "a dominates
// b" is an interval test instead of a climb up b's chain.
struct dom_tree_numbers {
  const std::vector<uint32_t>& pre;  // no_index for nodes outside the tree
  const std::vector<uint32_t>& post;
};

// The numbers live in the thread's working lists until its next call.
dom_tree_numbers number_dom_tree(const std::vector<uint32_t>& idom) {
  const uint32_t root = static_cast<uint32_t>(idom.size() - 1);
  std::vector<uint32_t>& child_start = structure_lists.child_start;
  std::vector<uint32_t>& children = structure_lists.children;
  child_start.assign(idom.size() + 1, 0);
  children.assign(idom.size(), 0);
  for (uint32_t b = 0; b < root; ++b)
    if (idom[b] != no_index && idom[b] != b) ++child_start[idom[b] + 1];
  std::partial_sum(child_start.begin(), child_start.end(), child_start.begin());
  std::vector<uint32_t>& fill = structure_lists.fill;
  fill.assign(child_start.begin(), child_start.end() - 1);
  for (uint32_t b = 0; b < root; ++b)
    if (idom[b] != no_index && idom[b] != b) children[fill[idom[b]]++] = b;

  structure_lists.tree_pre.assign(idom.size(), no_index);
  structure_lists.tree_post.assign(idom.size(), no_index);
  dom_tree_numbers t{structure_lists.tree_pre, structure_lists.tree_post};
  std::vector<uint32_t>& t_pre = structure_lists.tree_pre;
  std::vector<uint32_t>& t_post = structure_lists.tree_post;
  uint32_t pre = 0, post = 0;
  std::vector<walk_frame>& stack = structure_lists.tree_stack;
  stack.assign(1, {root, child_start[root]});
  t_pre[root] = pre++;
  while (!stack.empty()) {
    walk_frame& f = stack.back();
    if (f.next < child_start[f.b + 1]) {
      uint32_t c = children[f.next++];
      if (t_pre[c] != no_index) continue;
      t_pre[c] = pre++;
      stack.push_back({c, child_start[c]});
      continue;
    }
    t_post[f.b] = post++;
    stack.pop_back();
  }
  return t;
}

// The cycles left once the back edges are gone: the strongly connected
// components of more than one block (a block's edge to itself is a back
// edge) of the reached blocks, by Tarjan's method without recursion. A
// component's entries are its blocks that a block outside it leads into, or
// that a walk starts at.
std::vector<irreducible_cycle> irreducible_cycles(std::span<const block> blocks,
                                                  const std::vector<uint32_t>& rpo,
                                                  auto is_back_edge) {
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  auto forward = [&](uint32_t b, uint32_t s) {
    return s < n && rpo[s] != no_index && !is_back_edge(b, s);
  };
  std::vector<uint32_t>& index = structure_lists.index;
  std::vector<uint32_t>& low = structure_lists.low;
  std::vector<uint32_t>& component = structure_lists.component;
  std::vector<uint8_t>& on_stack = structure_lists.on_stack;
  std::vector<uint32_t>& stack = structure_lists.scc_stack;
  index.assign(n, no_index);
  low.assign(n, 0);
  component.assign(n, no_index);
  on_stack.assign(n, 0);
  stack.clear();
  std::vector<walk_frame>& calls = structure_lists.calls;
  calls.clear();
  std::vector<irreducible_cycle> out;
  uint32_t counter = 0;
  for (uint32_t start = 0; start < n; ++start) {
    if (rpo[start] == no_index || index[start] != no_index) continue;
    calls.push_back({start, 0});
    index[start] = low[start] = counter++;
    stack.push_back(start);
    on_stack[start] = 1;
    while (!calls.empty()) {
      walk_frame& top = calls.back();
      const uint32_t b = top.b;
      if (top.next < blocks[b].succs.size()) {
        const uint32_t s = blocks[b].succs[top.next++];
        if (!forward(b, s)) continue;
        if (index[s] == no_index) {
          index[s] = low[s] = counter++;
          stack.push_back(s);
          on_stack[s] = 1;
          calls.push_back({s, 0});
        } else if (on_stack[s]) {
          low[b] = std::min(low[b], index[s]);
        }
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) low[calls.back().b] = std::min(low[calls.back().b], low[b]);
      if (low[b] != index[b]) continue;
      // Nearly every component is one block: its blocks are gathered in
      // the working list, and a cycle is made only of a larger one.
      std::vector<uint32_t>& members = structure_lists.members;
      members.clear();
      uint32_t x;
      do {
        x = stack.back();
        stack.pop_back();
        on_stack[x] = 0;
        members.push_back(x);
      } while (x != b);
      if (members.size() < 2) continue;
      irreducible_cycle c;
      c.blocks.assign(members.begin(), members.end());
      const uint32_t id = static_cast<uint32_t>(out.size());
      for (uint32_t y : c.blocks) component[y] = id;
      out.push_back(std::move(c));
    }
  }
  for (uint32_t id = 0; id < out.size(); ++id) {
    irreducible_cycle& c = out[id];
    std::sort(c.blocks.begin(), c.blocks.end());
    for (uint32_t b : c.blocks) {
      // A walk starts at the entry and at every block that nothing earlier
      // in reverse post-order leads into.
      bool entered = b == 0, earlier_pred = false;
      for (uint32_t p : blocks[b].preds) {
        if (p >= n || rpo[p] == no_index) continue;
        if (component[p] != id) entered = true;
        if (p != b && rpo[p] <= rpo[b]) earlier_pred = true;
      }
      if (entered || !earlier_pred) c.entries.push_back(b);
    }
    for (uint32_t b : c.blocks)
      for (uint32_t k = blocks[b].first; k <= blocks[b].last; ++k) c.insns.push_back(k);
  }
  std::sort(out.begin(), out.end(), [](const irreducible_cycle& a, const irreducible_cycle& b) {
    return a.blocks.front() < b.blocks.front();
  });
  return out;
}

// Fills r, whose lists are empty but may hold room from an earlier call.
void fill_structure(std::span<const block> blocks, std::span<const uint8_t> no_walk_start,
                    block_structure& r) {
  const uint32_t n = static_cast<uint32_t>(blocks.size());
  if (n == 0) return;
  auto skip = [&](uint32_t b) { return b < no_walk_start.size() && no_walk_start[b]; };

  // Walks: the entry, then blocks nothing leads to, then whatever is left.
  std::vector<uint8_t>& visited = structure_lists.visited;
  std::vector<uint32_t>& post = structure_lists.post;
  visited.assign(n, 0);
  post.clear();
  post.reserve(n);
  dfs_postorder(blocks, 0, visited, post);
  for (uint32_t b = 1; b < n; ++b)
    if (blocks[b].preds.empty() && !skip(b)) dfs_postorder(blocks, b, visited, post);
  for (uint32_t b = 1; b < n; ++b)
    if (!visited[b] && !skip(b)) dfs_postorder(blocks, b, visited, post);

  std::vector<uint32_t>& order = structure_lists.order;
  order.assign(post.rbegin(), post.rend());
  r.rpo.assign(n, no_index);
  for (uint32_t k = 0; k < order.size(); ++k) r.rpo[order[k]] = k + 1;
  r.block_order.resize(n);
  for (uint32_t b = 0; b < n; ++b)
    r.block_order[b] = r.rpo[b] != no_index ? r.rpo[b] - 1 : n + b;

  immediate_dominators(blocks, order, r.rpo, r.idom);
  const dom_tree_numbers tree = number_dom_tree(r.idom);
  auto strictly_dominates = [&](uint32_t a, uint32_t b) {
    return a != b && tree.pre[a] != no_index && tree.pre[b] != no_index &&
           tree.pre[a] < tree.pre[b] && tree.post[b] < tree.post[a];
  };

  // Back edges, grouped by head.
  std::vector<std::pair<uint32_t, uint32_t>>& back = structure_lists.back;  // (head, source)
  back.clear();
  for (uint32_t b = 0; b < n; ++b)
    for (uint32_t s : blocks[b].succs)
      if (s < n && (s == b || strictly_dominates(s, b))) back.push_back({s, b});
  std::sort(back.begin(), back.end());
  size_t heads = 0;
  for (size_t i = 0; i < back.size(); ++i) heads += i == 0 || back[i].first != back[i - 1].first;
  r.loops.reserve(heads);

  // One natural loop per head: the head plus everything that reaches a
  // back edge's source without passing the head.
  std::vector<uint32_t>& mark = structure_lists.mark;
  std::vector<uint32_t>& work = structure_lists.work;
  mark.assign(n, no_index);
  for (size_t i = 0; i < back.size();) {
    const uint32_t head = back[i].first;
    const uint32_t id = static_cast<uint32_t>(r.loops.size());
    loop l;
    l.head = head;
    mark[head] = id;
    // Gathered in the working list, so that the loop's own lists are made
    // once at their final size.
    std::vector<uint32_t>& found = structure_lists.loop_blocks;
    found.assign(1, head);
    work.clear();
    for (; i < back.size() && back[i].first == head; ++i) work.push_back(back[i].second);
    while (!work.empty()) {
      uint32_t x = work.back();
      work.pop_back();
      if (mark[x] == id) continue;
      mark[x] = id;
      found.push_back(x);
      for (uint32_t p : blocks[x].preds)
        if (p < n && r.idom[p] != no_index) work.push_back(p);
    }
    // Ascending: a loop laid out in one stretch (as nests are) reads its
    // marks over that stretch; a scattered one sorts.
    const auto [lo, hi] = std::minmax_element(found.begin(), found.end());
    const uint32_t first = *lo, last = *hi;
    if (size_t(last - first) < 4 * found.size()) {
      l.blocks.reserve(found.size());
      for (uint32_t b = first; b <= last; ++b)
        if (mark[b] == id) l.blocks.push_back(b);
    } else {
      l.blocks.assign(found.begin(), found.end());
      std::sort(l.blocks.begin(), l.blocks.end());
    }
    size_t insn_count = 0;
    for (uint32_t b : l.blocks)
      if (blocks[b].first <= blocks[b].last) insn_count += blocks[b].last - blocks[b].first + 1;
    l.insns.reserve(insn_count);
    for (uint32_t b : l.blocks)
      for (uint32_t k = blocks[b].first; k <= blocks[b].last; ++k) l.insns.push_back(k);
    r.loops.push_back(std::move(l));
  }

  r.irreducible = irreducible_cycles(blocks, r.rpo, [&](uint32_t b, uint32_t s) {
    return s == b || strictly_dominates(s, b);
  });

  // Parents: the smallest strictly larger loop that holds the head.
  const uint32_t nl = static_cast<uint32_t>(r.loops.size());
  if (nl > 1) {
    // Loops from the smallest up (the earliest first among equals): the
    // first one strictly larger to hold a head is that head's loop's
    // parent. A block heads at most one loop, so this costs the blocks of
    // the loops, not a list of loops per block.
    std::vector<uint32_t>& by_size = structure_lists.by_size;
    by_size.resize(nl);
    std::iota(by_size.begin(), by_size.end(), 0u);
    std::sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
      const size_t sa = r.loops[a].blocks.size(), sb = r.loops[b].blocks.size();
      return sa != sb ? sa < sb : a < b;
    });
    std::vector<uint32_t>& headed = structure_lists.headed;
    headed.assign(n, no_index);
    for (uint32_t l = 0; l < nl; ++l) headed[r.loops[l].head] = l;
    for (uint32_t m : by_size) {
      const size_t msize = r.loops[m].blocks.size();
      for (uint32_t b : r.loops[m].blocks) {
        const uint32_t l = headed[b];
        if (l == no_index || r.loops[l].parent || r.loops[l].blocks.size() >= msize) continue;
        r.loops[l].parent = m;
      }
    }
    // Depths from the largest loops down: parents come first.
    std::reverse(by_size.begin(), by_size.end());
    for (uint32_t l : by_size) {
      loop& x = r.loops[l];
      if (!x.parent) continue;
      x.depth = r.loops[*x.parent].depth + 1;
      r.loops[*x.parent].innermost = false;
    }
  }
}

// The structure find_loops works in: its reverse post-order and dominators
// stay with the thread for the next function, the rest moves to the
// function.
thread_local block_structure kept_structure;

}  // namespace

block_structure analyse_structure(std::span<const block> blocks,
                                  std::span<const uint8_t> no_walk_start) {
  block_structure r;
  fill_structure(blocks, no_walk_start, r);
  return r;
}

void find_loops(func& f) {
  const uint32_t n = static_cast<uint32_t>(f.blocks.size());
  if (n == 0) return;
  std::vector<uint8_t>& no_walk_start = structure_lists.no_walk_start;
  no_walk_start.assign(n, 1);
  for (uint32_t b = 0; b < n; ++b) {
    const block& bl = f.blocks[b];
    for (uint32_t k = bl.first; k <= bl.last && k < f.insns.size(); ++k) {
      if (!f.insns[k].has(insn_flag::nop | insn_flag::trap)) {
        no_walk_start[b] = 0;
        break;
      }
    }
  }
  block_structure& s = kept_structure;
  s.block_order.clear();
  s.rpo.clear();
  s.idom.clear();
  s.loops.clear();
  s.irreducible.clear();
  fill_structure(f.blocks, no_walk_start, s);
  f.block_order = std::move(s.block_order);
  f.loops = std::move(s.loops);
  f.irreducible = std::move(s.irreducible);
  s.block_order = {};
  s.loops = {};
  s.irreducible = {};
  for (uint32_t l = 0; l < f.loops.size(); ++l) {
    loop& lp = f.loops[l];
    if (lp.insns.empty()) continue;
    const insn& first = f.insns[lp.insns.front()];
    const insn& last = f.insns[lp.insns.back()];
    lp.lo = first.address;
    lp.hi = last.address + last.length;
    for (uint32_t k : lp.insns) {
      auto& cur = f.insns[k].innermost_loop;
      if (!cur || f.loops[*cur].insns.size() > lp.insns.size()) cur = l;
    }
  }
}

}  // namespace qelt
