// The machine state of the symbolic walk at one program point: a form per
// register unit (and a byte form per unit, kept while the whole unit is
// unknown), the symbolic flags, the memory the walked code has written, and
// whether a call happened on the way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/trips/cell_list.h"
#include "analysis/trips/residues.h"
#include "analysis/trips/sym_form.h"
#include "analysis/trips/walk_ctx.h"

namespace qelt {

enum class flags_kind : uint8_t { none = 0, compare = 1, logic = 2, arith = 3 };

struct setcc_pair;

// What the last flag-writing instruction left in the flags: compare holds the
// two operands of lhs - rhs, logic and arith the result in lhs.
struct flags_record {
  flags_kind kind = flags_kind::none;
  opt_form lhs;
  opt_form rhs;
  uint8_t width = 8;
  // For arith flags of ADD r, -k (k > 0): k. The carry is then set when r
  // was at least k as an unsigned value (clang's add rax, -1; jb).
  int64_t carry_k = 0;
  // For TEST of two bytes that SETCC made from conditions it could not
  // decide (gcc's i < m && j > 0): the two conditions, so that an exit on
  // a zero result is an exit when either of them fails.
  std::shared_ptr<const setcc_pair> both;
  // Of a compare, or a test of one register with itself, at 1 or 2 bytes:
  // the forms that its operands' bytes are congruent to modulo 2^(8·width)
  // (a loop counter's whole value, whose byte lhs or rhs holds only as the
  // byte's range).
  opt_form low_lhs;
  opt_form low_rhs;

  friend bool operator==(const flags_record&, const flags_record&) = default;
};

// A byte that SETCC wrote from an undecided condition: the unit, the flags
// it read and its condition code.
struct setcc_source {
  unsigned unit = 0;
  flags_record flags;
  unsigned cc = 0;
};

struct setcc_pair {
  std::array<setcc_source, 2> sources;
};

// Set in an origin: the value was lost by an operation on a per-iteration
// value (an enclosing loop's counter times an input, the least of it and a
// bound), so it changes with that loop's iterations too.
constexpr uint32_t origin_varies = uint32_t{1} << 31;
// Set with origin_varies where paths met with values that differ: the
// instruction is the first of the block they met at, which lost nothing.
constexpr uint32_t origin_join = uint32_t{1} << 30;

// The register slots of a walk state: a form per slot, most of them absent
// all along (vector and mask units nearly always). Each slot that may hold
// a form is flagged, so that copying, joining, clobbering and dropping a
// state cost the forms it holds rather than its slots. Reaching a slot for
// writing (edit) flags it; a flagged slot found absent loses its flag at the next
// copy or join. A slot without its flag is absent.
class form_slots {
 public:
  static constexpr size_t max_slots = 2 * reg_set::capacity;

  form_slots() = default;
  form_slots(std::initializer_list<opt_form> forms);
  form_slots(const form_slots& o);
  form_slots(form_slots&& o) noexcept;
  form_slots& operator=(const form_slots& o);
  form_slots& operator=(form_slots&& o) noexcept;
  ~form_slots();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const opt_form& operator[](size_t i) const { return data_[i]; }
  // Slot i to write.
  opt_form& edit(size_t i) {
    flag(i);
    return data_[i];
  }
  const opt_form* begin() const { return data_; }
  const opt_form* end() const { return data_ + size_; }

  // Slots added are absent; slots past n go.
  void resize(size_t n);
  // Makes every slot absent, keeping the slots.
  void reset_all();
  // Writes slot i, flagging it only when v is present.
  void set(size_t i, opt_form&& v) {
    if (v)
      edit(i) = std::move(v);
    else
      reset(i);
  }
  // Makes slot i absent.
  void reset(size_t i) {
    if (held(i)) {
      data_[i].reset();
      held_[i >> 6] &= ~(uint64_t{1} << (i & 63));
    }
  }
  bool held(size_t i) const { return (held_[i >> 6] >> (i & 63)) & 1; }

  // Calls f(i) for each flagged slot, ascending; f may change the slots'
  // forms but not flag others.
  template <class F>
  void for_each_flagged(F f) const {
    for (size_t k = 0; k < words; ++k)
      for (uint64_t w = held_[k]; w != 0; w &= w - 1) f(64 * k + size_t(__builtin_ctzll(w)));
  }
  // The flags, a word per 64 slots.
  static constexpr size_t words = max_slots / 64;
  const uint64_t* flags() const { return held_; }
  // Clears the flags of slots found absent.
  void drop_absent_flags();

  friend bool operator==(const form_slots& a, const form_slots& b);

 private:
  void flag(size_t i) { held_[i >> 6] |= uint64_t{1} << (i & 63); }
  // Lets the forms and the room go.
  void release();
  // Room for n slots, all absent; size n.
  void allocate(size_t n);

  // Every slot of the room holds an optional, absent past size_: those
  // without a flag are absent and need no destructor.
  opt_form* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
  uint64_t held_[words] = {};
};

struct walk_state {
  // Moves promise not to throw (the forms' small vectors do not allocate
  // when they move), so that the vectors of states and exit edges move
  // their states when they grow rather than copying them.
  walk_state() = default;
  walk_state(const walk_state&) = default;
  walk_state(walk_state&&) noexcept = default;
  walk_state& operator=(const walk_state&) = default;
  walk_state& operator=(walk_state&&) noexcept = default;
  ~walk_state() = default;

  // 2*N: whole units, then the low forms: for a unit whose whole form is
  // unknown, what its low bytes are congruent to (its low byte, or its low
  // 2 or 4 bytes where low_word or low_dword says so). A read of no more
  // bytes takes it where it lies within that many bytes' range.
  form_slots regs;
  flags_record flags;
  cell_list cells;             // in store order
  bool clobbered = false;       // a call happened on some path here
  // The address of a stack slot of this frame may have reached code outside
  // the function (a register at a call, or memory), so calls may change the
  // frame's cells.
  bool frame_escaped = false;
  // Why a value is unknown: per unit, for an absent whole form, the index + 1
  // of the instruction that lost it (0: none known); and the same for flags
  // that tell nothing (kind none, or an operand unknown).
  // With origin_varies set, the instruction lost it operating on a value
  // that a loop being walked changes on every iteration.
  std::vector<uint32_t> origin;
  uint32_t flags_origin = 0;
  // The instruction (index + 1) that last wrote the flags, when every path
  // here agrees on it; 0 otherwise.
  uint32_t flags_from = 0;
  // Units last written at 32 bits with a form that may be negative: the
  // form holds for the low half, the whole register is unknown.
  reg_set narrow;
  // Units whose low form stands for their low 2 or 4 bytes (else 1).
  reg_set low_word;
  reg_set low_dword;
  // The orders between inputs that the way here rests on: those of branches
  // the walk decided, and those of values it chose by a decision (a
  // conditional move, a sign taken at a 32-bit write).
  std::vector<input_order> branch_orders;
  std::vector<input_order> value_orders;
  // Whether such a decision, or one that took an input above a constant,
  // was made on the way here: for a branch, and for a chosen value.
  bool branch_large = false;
  bool value_large = false;
  // Bytes of undecided conditions that no instruction has written since;
  // dropped at joins.
  std::vector<setcc_source> conditions;
  // What branches on the way here told of residues (residue_fact); where
  // paths meet, a fact stays where both hold one for the same value.
  std::vector<residue_fact> known_residues;
};

// The state with 2*N absent slots, unknown flags and no cells.
walk_state empty_state(const walk_ctx& ctx);

// Writes unit u's whole form and clears its byte form.
void set_register_form(const walk_ctx& ctx, walk_state& s, unsigned u, opt_form v);

// How many low bytes of unit u its low form stands for: 1, 2 or 4.
unsigned low_width(const walk_state& s, unsigned u);

// Makes unit u's whole form unknown and its low `width` bytes (1, 2 or 4)
// congruent to v.
void set_low_form(const walk_ctx& ctx, walk_state& s, unsigned u, opt_form v, unsigned width);

// The join of the states of two paths meeting at a block; with the walk's
// context, forms that differ in residues alone join to a residue of both
// ranges (join_with_residues). `at` (index + 1 of the block's first
// instruction, 0 for none) is where a value lost by the join was lost.
walk_state join_states(const walk_state& a, const walk_state& b, walk_ctx* ctx = nullptr,
                       uint32_t at = 0);
// The same join made in `a`'s place, for a state pending at a block that a
// second path reaches: its storage is reused rather than made anew.
void join_into(walk_state& a, const walk_state& b, walk_ctx* ctx = nullptr, uint32_t at = 0);

// Makes every unit of the set unknown; the flags unit makes the flags
// unknown. Cells and `clobbered` stay.
void clobber_call(const walk_ctx& ctx, walk_state& s, const reg_set& set);

}  // namespace qelt
