// The remembered stores of a walk state, in store order. Generated code can
// leave thousands of cells in one state (a local per statement at -O0), so
// the list is made to cost what changes rather than what it holds: copies
// share the cells neither side changed, a long list keeps an index by
// address so that a load or store looks only at the cells it may meet, and
// a loop's walk can set the cells it never touches aside and put them back
// without touching them one by one.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/trips/sym_form.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/SmallVector.h"

namespace qelt {

// One remembered store. An absent value still stands for that memory: it
// hides the memory's earlier contents.
struct mem_cell {
  sym_form address;
  uint8_t width = 0;
  opt_form value;
};

// Whether two addresses are the same form (terms and both interval ends).
bool same_address(const sym_form& a, const sym_form& b);
// A hash of an address that same addresses share.
size_t address_hash(const sym_form& a);

// A cell shared by the copies of a list, counted by hand: a walk and its
// states belong to one thread.
struct cell_node {
  mem_cell cell;
  uint32_t refs = 1;
};

struct cell_ref {
  cell_node* node = nullptr;

  cell_ref() = default;
  explicit cell_ref(mem_cell c) : node(new cell_node{std::move(c), 1}) {}
  cell_ref(const cell_ref& o) : node(o.node) {
    if (node) ++node->refs;
  }
  cell_ref(cell_ref&& o) noexcept : node(std::exchange(o.node, nullptr)) {}
  cell_ref& operator=(cell_ref o) noexcept {
    std::swap(node, o.node);
    return *this;
  }
  ~cell_ref() {
    if (node && --node->refs == 0) delete node;
  }
  const mem_cell& operator*() const { return node->cell; }
  const mem_cell* operator->() const { return &node->cell; }
  // The cell to change, this reference's own first.
  mem_cell& own() {
    if (node->refs > 1) {
      --node->refs;
      node = new cell_node{node->cell, 1};
    }
    return node->cell;
  }
};

struct cell_index;

// The cells in order, read by position. A cell's value is changed through
// set_value, its address and width only by removing the cell. No two cells
// of a list have the same address and width. The list knows which cells
// hold a value, so that forgetting values (at every call of -O0 code, whose
// frame has escaped) costs what was stored since.
struct cell_list {
  // Slot numbers and flags per slot. Most states hold a few cells, and a
  // state is copied at every edge of the walk: that many live inline, so
  // copying a short list allocates nothing but its new cells.
  static constexpr unsigned inline_cells = 8;
  using slot_numbers = llvm::SmallVector<uint32_t, inline_cells>;

  cell_list();
  cell_list(const cell_list& other);
  cell_list(cell_list&& other) noexcept;
  cell_list& operator=(const cell_list& other);
  cell_list& operator=(cell_list&& other) noexcept;
  ~cell_list();

  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const mem_cell& operator[](size_t i) const { return *slots_[order_[i]]; }

  struct const_iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = mem_cell;
    using difference_type = std::ptrdiff_t;
    using pointer = const mem_cell*;
    using reference = const mem_cell&;
    const cell_list* list = nullptr;
    size_t i = 0;
    reference operator*() const { return (*list)[i]; }
    pointer operator->() const { return &(*list)[i]; }
    const_iterator& operator++() {
      ++i;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++i;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i == b.i; }
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void set_value(size_t i, opt_form v);
  void reset_values();
  // Calls f(i) for every cell (by position) that holds a value, in no fixed
  // order; f may change values (set_value) but not add or remove cells.
  template <class F>
  void for_each_valued(F f) {
    slot_numbers list = std::move(valued_);
    valued_.clear();
    for (uint32_t s : list) listed_[s] = 0;
    for (uint32_t s : list) {
      if (pos_[s] == free_slot || !slots_[s]->value) continue;
      f(pos_[s]);
      note_valued(s);
    }
  }

  void reserve(size_t n);
  // Lets every cell go, keeping the room.
  void clear();
  void push_back(mem_cell c);
  void append(const cell_list& more);
  // Puts the cells of `front`, in their order, before this list's cells.
  void prepend(cell_list&& front);
  // Removes the cells at these positions (ascending); the others keep
  // their order.
  void erase_at(std::span<const uint32_t> positions);
  // The cells at these positions (ascending) as a list of their own, in
  // order; they leave this one.
  cell_list take(std::span<const uint32_t> positions);
  // Removes the cells whose address terms fail keep(terms); with an index
  // this costs the term lists and the cells removed.
  void retain_terms(llvm::function_ref<bool(std::span<const sym_term>)> keep);

  // Where two paths meet: a's cells in a's order, each with the join of its
  // value and that of b's cell of the same address and width (absent when
  // b has none), then b's cells that a lacks, with absent values, in b's
  // order. Cells both lists share cost nothing.
  static cell_list join(const cell_list& a, const cell_list& b,
                        llvm::function_ref<opt_form(const opt_form&, const opt_form&)> join_values);
  // The same join made in a's place.
  static void join_into(cell_list& a, const cell_list& b,
                        llvm::function_ref<opt_form(const opt_form&, const opt_form&)> join_values);

  // The first cell whose address is this form and whose width is `width`.
  std::optional<uint32_t> find(const sym_form& address, uint8_t width) const;
  // The cells, ascending, that may share a byte with the `width` bytes at
  // `address` (whose constant is the exact c): those whose address has the
  // same terms and either no exact constant, or an unknown width (0), or a
  // byte range that meets [c, c + width). A width of 0 meets every cell of
  // the same terms.
  void meeting(const sym_form& address, int64_t c, uint8_t width,
               llvm::SmallVectorImpl<uint32_t>& out) const;
  // The cells, ascending, except those with an exact constant, a known width
  // and the terms of one of `forms`.
  void all_but_placed(std::span<const sym_form* const> forms, std::vector<uint32_t>& out) const;
  // The cells, ascending, with an exact constant in [from, to], a known
  // width and the terms of `form`.
  void placed_between(const sym_form& form, __int128 from, __int128 to,
                      std::vector<uint32_t>& out) const;
  // Whether the lookups above go through an index, made now when the list
  // has at least `from` cells: they then cost what they find, not the list.
  bool indexed(size_t from) const;

 private:
  static constexpr uint32_t free_slot = ~uint32_t{0};

  // The index parts to ask: a shared base made from all cells at one time
  // and the additions since; either may name slots whose cells went, which
  // every lookup checks.
  llvm::SmallVector<const cell_index*, 2> indexes() const;
  uint32_t new_slot(cell_ref c);
  void free_slots_of(std::span<const uint32_t> positions);
  void note_valued(uint32_t s) {
    if (slots_[s]->value && !listed_[s]) {
      listed_[s] = 1;
      valued_.push_back(s);
    }
  }
  void changed();

  // Cells live in slots that keep their number while the list changes
  // around them and in its copies; order_ lists the slots in store order
  // and pos_ gives each slot's position (free_slot for a free one).
  llvm::SmallVector<cell_ref, inline_cells> slots_;
  slot_numbers order_, pos_, free_;
  // The slots that may hold a value, each listed once (flagged in listed_);
  // one whose value went is dropped at the next visit.
  slot_numbers valued_;
  llvm::SmallVector<uint8_t, inline_cells> listed_;
  // Made once lookups have scanned the list several times over. The base is
  // shared with copies, and so are the additions until one side adds
  // more (it then takes a copy of its own); the base is made anew once
  // additions and removals outgrow a share of it.
  mutable std::shared_ptr<const cell_index> base_;
  mutable std::shared_ptr<cell_index> delta_;
  mutable size_t changes_ = 0;
  mutable size_t scanned_ = 0;
};

}  // namespace qelt
