// The remembered stores of a walk state, in store order. Generated code can
// leave thousands of cells in one state (a local per statement at -O0), so a
// long list keeps an index by address: a load or store looks only at the
// cells it may meet instead of at all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/trips/sym_form.h"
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

struct cell_index;

// The cells in order. Reading is by position; a cell's value is changed
// through set_value, its address and width only by removing the cell. The
// list knows which cells hold a value, so that forgetting values (at every
// call of -O0 code, whose frame has escaped) costs what was stored since.
struct cell_list {
  cell_list();
  cell_list(const cell_list& other);
  cell_list(cell_list&& other) noexcept;
  cell_list& operator=(const cell_list& other);
  cell_list& operator=(cell_list&& other) noexcept;
  ~cell_list();

  size_t size() const { return cells_.size(); }
  bool empty() const { return cells_.empty(); }
  const mem_cell& operator[](size_t i) const { return cells_[i]; }
  std::vector<mem_cell>::const_iterator begin() const { return cells_.begin(); }
  std::vector<mem_cell>::const_iterator end() const { return cells_.end(); }

  void set_value(size_t i, opt_form v);
  void reset_values();
  // Calls f(i) for every cell i that holds a value, in no fixed order; f may
  // change values (set_value) but not add or remove cells.
  template <class F>
  void for_each_valued(F f) {
    std::vector<uint32_t> list = std::move(valued_);
    valued_.clear();
    for (uint32_t i : list) listed_[i] = 0;
    for (uint32_t i : list) {
      if (!cells_[i].value) continue;
      f(i);
      note_valued(i);
    }
  }

  void reserve(size_t n) { cells_.reserve(n); }
  void push_back(mem_cell c);
  void append(const std::vector<mem_cell>& more);
  void append(std::vector<mem_cell>&& more);
  // Removes the cells at these positions (ascending); the others keep
  // their order.
  void erase_at(const llvm::SmallVectorImpl<uint32_t>& positions);
  // Removes the cells for which keep(cell) is false, moving them in order
  // to `out` when it is given.
  template <class Keep>
  void retain(Keep keep, std::vector<mem_cell>* out = nullptr) {
    size_t kept = 0;
    for (size_t i = 0; i < cells_.size(); ++i) {
      if (keep(cells_[i])) {
        if (kept != i) cells_[kept] = std::move(cells_[i]);
        ++kept;
      } else if (out) {
        out->push_back(std::move(cells_[i]));
      }
    }
    if (kept != cells_.size()) {
      cells_.resize(kept);
      renumber();
    }
  }

  // The first cell whose address is this form and whose width is `width`.
  std::optional<uint32_t> find(const sym_form& address, uint8_t width) const;
  // The cells, ascending, that may share a byte with the `width` bytes at
  // `address` (whose constant is the exact c): those whose address has the
  // same terms and either no exact constant, or an unknown width (0), or a
  // byte range that meets [c, c + width). A width of 0 meets every cell of
  // the same terms.
  void meeting(const sym_form& address, int64_t c, uint8_t width,
               llvm::SmallVectorImpl<uint32_t>& out) const;

 private:
  const cell_index* index() const;
  // After removals: the index goes, the valued cells are listed anew.
  void renumber();
  void note_valued(uint32_t i) {
    if (cells_[i].value && !listed_[i]) {
      listed_[i] = 1;
      valued_.push_back(i);
    }
  }

  std::vector<mem_cell> cells_;
  // The cells that may hold a value (each listed once, flagged in listed_);
  // a listed cell whose value went is dropped at the next visit.
  std::vector<uint32_t> valued_;
  std::vector<uint8_t> listed_;
  // Made once lookups have scanned the list several times over, kept by
  // appends, dropped by removals and not copied with the list: a state that
  // is copied at every edge and read a few times is never indexed.
  mutable std::unique_ptr<cell_index> index_;
  mutable size_t scanned_ = 0;
};

}  // namespace qelt
