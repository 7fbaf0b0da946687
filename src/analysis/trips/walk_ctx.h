// The context of the symbolic walk of one function: the function, its target
// and register model, its trip record, and the trip inputs made so far.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <span>

#include "absl/container/flat_hash_map.h"
#include "analysis/trips/sym_form.h"
#include "binary/machine/reg_model.h"
#include "binary/decode/trip_records.h"

namespace qelt {

struct func;
struct func_trips;
struct target;

// One trip input. Inputs are ordered by (order_class, order_pos,
// order_offset, id).
struct sym_input {
  std::string key;   // "rsp", a register name, "rsp.align", "[addr]"; empty per iteration
  std::string name;  // display name: the parameter's name, else the key
  int32_t order_class = 0;
  int32_t order_pos = 0;
  int64_t order_offset = 0;
  uint32_t loop = 0;  // per-iteration inputs: the loop whose iterations change it
  bool per_iteration = false;
  // A register whose parameter type is not known: its place in the order
  // follows only its ABI position, so no order between it and another
  // input may decide anything.
  bool unordered = false;
  // Seen written whole into a 32-bit register (clang's mov eax, esi of an
  // unsigned count): where the walk uses it, it is that zero-extended value,
  // so however large, it stays below 2^32.
  bool below_2_32 = false;
  // A residue x mod g of a value x that the walk holds as a form, g a power
  // of two. It stands in both x & (g - 1) and x & -g (x minus it), so that
  // what a vector loop leaves and what its remainder takes add up to x
  // again. It is made per iteration of no loop, and decisions read it as
  // the range [residue_lo, residue_hi]: [0, g - 1], or less on a path that a
  // branch on it narrowed.
  bool residue = false;
  int64_t residue_lo = 0;
  int64_t residue_hi = 0;
  // A value loaded at 1, 2 or 4 bytes: a length, index, step or flag of a
  // structure, whose size against a pointer or a size the input order does
  // not know.
  bool narrow_field = false;
  // A per-iteration value loaded through an address that changes with its
  // loop: any memory, the frame too once its address escaped.
  bool loaded = false;
  // An integer parameter of 1 or 2 bytes, read from its register's own
  // bytes: the largest value it holds (255 or 65535, or 127 or 32767 for a
  // signed one, taken positive as every input is); 0 for any other input.
  // Decisions read it as the range [0, bound]; counts keep it symbolic.
  int64_t bound = 0;
};

// Whether the form names a value loaded through a per-iteration address.
bool names_loaded(std::span<const sym_input> inputs, const sym_form& f);

// The orders between inputs that decisions took while it was listening,
// each pair once, in the order first taken.
struct order_log {
  std::vector<input_order> taken;
  // A decision took the large-input view of a form with terms (an input
  // above a constant, or inputs positive), with or without an order.
  bool large = false;
};

// Adds the order to the log (when there is one) unless it holds it.
void note_order(order_log* log, const input_order& o);
// Adds every order of `from` to `to`.
void merge_orders(std::vector<input_order>& to, std::span<const input_order> from);

// Whether one of the orders puts a narrow field above a value that is none
// (srcSize < [ms+0x104]:4): the order of inputs places every load above
// every integer parameter, which says nothing of a step or index field
// against a size, so no branch may be decided, nor a way pruned, on it.
bool puts_field_above_value(std::span<const sym_input> inputs, std::span<const input_order> orders);

// Created by the caller around one call of analyse_trips, with func, target,
// reg_model and trips set and everything else empty.
struct walk_ctx {
  ::qelt::func* func = nullptr;
  const ::qelt::target* target = nullptr;
  const ::qelt::reg_model* reg_model = nullptr;
  func_trips* trips = nullptr;
  std::vector<sym_input> inputs;  // id = index
  absl::flat_hash_map<std::string, uint32_t> input_by_key;
  uint32_t rsp_input = 0;
  uint32_t align_input = ~uint32_t{0};  // none yet
  std::vector<reg_set> retreat_defs;    // per block
  // Per block: whether a retreating edge may bring back stores or calls.
  std::vector<uint8_t> retreat_memory;
  // Per loop: whether the loop is entered only on some of its parent's
  // iterations (or some calls), behind a condition the walk cannot decide.
  std::vector<uint8_t> loop_guarded;
  // Per loop: whether its record, or the way to its head, rests on a
  // decision that took the large-input view.
  std::vector<uint8_t> loop_large;
  // Whether --assume fixed one of the function's registers.
  bool assumed = false;
  // Where the decisions of large-input comparisons are noted while the walk
  // listens for them; none otherwise.
  order_log* log = nullptr;
  // The residues made so far: of which value, modulo what, which input.
  struct residue {
    sym_form of;
    uint64_t modulus = 0;
    uint32_t input = 0;
  };
  std::vector<residue> residues;
};

// Appends the input and returns its id; never looks for one with the same key.
inline uint32_t add_input(walk_ctx& ctx, sym_input input) {
  ctx.inputs.push_back(std::move(input));
  return uint32_t(ctx.inputs.size() - 1);
}

// The form 1*input + [0, 0].
inline opt_form input_value(uint32_t id) {
  opt_form f(std::in_place);
  f->terms.push_back({id, rational{1, 1}});
  return f;
}

// Whether input a comes after input b in the input order.
bool input_later(std::span<const sym_input> inputs, uint32_t a, uint32_t b);

}  // namespace qelt
