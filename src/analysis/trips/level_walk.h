// One level of the trip walk (the whole function, or the body of one loop)
// and how states travel along its edges: into a block of the level, back to
// the level loop's head, or out of the loop as an exit edge with the
// orderings of the tested value under which that edge is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "analysis/trips/ordering.h"
#include "analysis/trips/walk_state.h"

namespace qelt {

struct exit_edge {
  uint32_t exit_block = 0;
  walk_state exit_state;
  // Under which orderings this edge is followed; absent when the branch
  // condition cannot be read. An empty set is present: never followed.
  std::optional<uint8_t> exit_when;
  // The branch compares unsigned (B, AE, BE, A).
  bool unsigned_test = false;
  // The block the edge leaves from (for an exit of a nested loop carried
  // out, that loop's head).
  uint32_t from_block = 0;
};

// What the walk of one loop level hands back to the level above.
struct solve_result {
  std::optional<walk_state> back_edge;  // the join of all states returning to the head
  std::vector<exit_edge> exits;         // in propagation order
};

// The innermost loop holding each block: that of its first instruction, or
// for an empty block the deepest loop whose block list holds it.
std::vector<std::optional<uint32_t>> block_loops(const func& f);

// The function's loop nest as every level of the walk reads it, made once
// per walk so that no level costs more than its own blocks.
struct walk_plan {
  std::vector<std::optional<uint32_t>> block_loop;  // innermost loop of each block
  // The blocks of each level in visiting order: [0] the function, [l + 1]
  // loop l (its own blocks and the heads of the loops nested directly in it).
  std::vector<std::vector<uint32_t>> levels;
  // Each block's position in the list of its innermost loop's level, and for
  // a loop head its position in its parent's level.
  std::vector<uint32_t> own_pos;
  std::vector<uint32_t> parent_pos;
  std::vector<reg_set> loop_defs;  // registers written anywhere in the loop
  std::vector<uint8_t> loop_calls;  // the loop holds a call
  // The loop computes the address of a stack slot into a register.
  std::vector<uint8_t> loop_takes_frame_address;

  // What the walk needs to prove that a loop leaves a frame slot alone: per
  // loop, its interval in a preorder of the loop tree (a loop nested in L
  // has its number within L's), the registers its memory operands use as a
  // base without an index, as a base with one or as the index, and whether
  // it pushes, pops or uses a segment override; and every memory operand
  // with a base and no index, sorted by base and displacement.
  struct access_site {
    int16_t base;
    int64_t disp;
    uint8_t width;
    uint32_t loop_pre;  // preorder number of its innermost loop
  };
  std::vector<uint32_t> loop_pre, loop_post;
  std::vector<reg_set> loop_bases, loop_indexed;
  std::vector<uint8_t> loop_stack_ops;
  std::vector<access_site> sites;
  // The stores a loop's entry looks at: those of its own blocks one by one;
  // those of the loops nested in it by the registers they store through
  // (base without index), whether one has an index, and whether one writes
  // through no register, a segment or of unknown size; and the store sites
  // (as `sites`, stores only) to find the slots they name.
  std::vector<std::vector<uint32_t>> own_stores;
  std::vector<reg_set> nest_store_bases;
  std::vector<uint8_t> nest_store_indexed, nest_store_odd;
  std::vector<access_site> store_sites;
  // Both lists again by base and loop, so that a nest's sites of one base
  // are one run.
  std::vector<access_site> sites_by_loop, store_sites_by_loop;
};

walk_plan make_walk_plan(const walk_ctx& ctx);

// Where an edge the walk followed leads: a block of the level, or one of
// the places beside the level's blocks, which no block number names.
struct edge_target {
  enum class kind : uint8_t {
    block,    // `block`, walked at this level
    back,     // the level loop's head
    exit,     // out of the level loop
    dropped,  // into a nested loop past its head, or out of the function's blocks
  };
  kind to = kind::block;
  uint32_t block = 0;  // only for kind::block

  static edge_target of_block(uint32_t b) { return {kind::block, b}; }
  static edge_target back() { return {kind::back, 0}; }
  static edge_target exit() { return {kind::exit, 0}; }
  static edge_target dropped() { return {kind::dropped, 0}; }

  friend bool operator==(const edge_target&, const edge_target&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const edge_target& e) {
    return H::combine(std::move(h), e.to, e.block);
  }
};

// The walk of one level, as the edge operations need it.
struct level_walk {
  walk_ctx* ctx = nullptr;
  const walk_plan* plan = nullptr;
  std::optional<uint32_t> level;
  solve_result* result = nullptr;
  // Boxed: a state is large, and the map moves its entries when it grows;
  // a visit takes its block's state out by the pointer.
  absl::flat_hash_map<uint32_t, std::unique_ptr<walk_state>> block_states;
  // Progress through the level's block list: the blocks before `pos` have
  // had their turn. A block that had its turn without a state and is
  // reached afterwards (over a retreating edge) is visited late, once.
  size_t pos = 0;
  std::vector<uint8_t> visited;  // per list position: 0 not yet, 1 visited, 2 queued late
  std::vector<uint32_t> late;    // list positions queued for a late visit
  // The source block of the edge being propagated, and every edge followed
  // so far as (source block, target).
  uint32_t from = 0;
  std::vector<std::pair<uint32_t, edge_target>> edges;
  // Boxes whose states went into others where paths met, their cells let go
  // but their room kept: the copy a branch makes goes into one of them
  // (take_state_box) rather than into a box grown anew. Shared by the
  // levels of one walk; absent, boxes are freed.
  std::vector<std::unique_ptr<walk_state>>* spare_boxes = nullptr;
};

// A box holding a copy of `state`: a spare one of the walk's when it has
// one.
std::unique_ptr<walk_state> take_state_box(level_walk& walk, const walk_state& state);

// The cells (positions, ascending) that a site of loop l's nest through
// `base` meets as nest_touches tells, `at` being the base's form (a stack
// address with an exact constant): cells of at's terms with an exact
// constant and a known width whose offset from `at` fits nest_touches.
// `sites` and `by_loop` are one of the plan's site lists in both orders.
// Asks either each cell or, when the nest has far fewer sites than there
// are cells, the cells each site meets.
void nest_met_cells(const walk_plan& plan, const std::vector<walk_plan::access_site>& sites,
                    const std::vector<walk_plan::access_site>& by_loop, uint32_t l, unsigned base,
                    const sym_form& at, const cell_list& cells, std::vector<uint32_t>& out);

// Carries a state along one edge from walk.from to `to_block`; the caller
// moves the state in along its last edge.
void propagate_state(level_walk& walk, uint32_t to_block, walk_state&& state,
                     std::optional<unsigned> cond, bool taken);
// The same for a boxed state: one that becomes a block's pending state is
// kept in its box, rather than moved into a new one (a state is large).
void propagate_state(level_walk& walk, uint32_t to_block, std::unique_ptr<walk_state> state,
                     std::optional<unsigned> cond, bool taken);
// The same for a state that stays the caller's, where the edge needs no
// state of its own: it joins one already waiting at its target (a block
// whose state the branch does not narrow, or the level loop's head), or is
// dropped. False, with nothing done, where the edge needs a state of its own.
bool propagate_shared(level_walk& walk, uint32_t to_block, const walk_state& state,
                      std::optional<unsigned> cond, bool taken);

}  // namespace qelt
