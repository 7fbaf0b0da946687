#include "analysis/trips/cell_list.h"

#include <algorithm>
#include <map>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "analysis/trips/rational.h"

namespace qelt {

bool same_address(const sym_form& a, const sym_form& b) { return a == b; }

namespace {

size_t terms_hash(const sym_form& a) {
  size_t h = absl::HashOf(a.terms.size());
  for (const sym_term& t : a.terms) h = absl::HashOf(h, t.input, t.coef.num, t.coef.den);
  return h;
}

bool exact_constant(const sym_form& f) {
  return f.lo.num == f.hi.num && f.lo.den == 1 && f.hi.den == 1;
}

// A cell of unknown width, or of no exact constant, may meet any access of
// the same terms.
bool odd_cell(const mem_cell& c) { return c.width == 0 || !exact_constant(c.address); }

bool cell_meets(const mem_cell& x, const sym_form& address, int64_t c, uint8_t width) {
  if (!(x.address.terms == address.terms)) return false;
  if (width == 0 || odd_cell(x)) return true;
  const int128 a0 = x.address.lo.num, a1 = a0 + x.width, b0 = c, b1 = int128(c) + width;
  return a0 < b1 && b0 < a1;
}

// Lists shorter than this are always scanned; longer ones once the scans
// since the list was made have read it this many times over.
constexpr size_t index_from = 16;
constexpr size_t scans_before_index = 8;

}  // namespace

size_t address_hash(const sym_form& a) {
  return absl::HashOf(terms_hash(a), a.lo.num, a.lo.den, a.hi.num, a.hi.den);
}

// Positions of the cells by address and width, and per term list by the
// constant of the address. Hash collisions only add candidates: every
// lookup checks the cells themselves.
struct cell_index {
  struct group {
    std::multimap<int64_t, uint32_t> by_offset;  // exact constant and known width
    std::vector<uint32_t> odd;
    uint8_t max_width = 0;
  };
  absl::flat_hash_map<size_t, llvm::SmallVector<uint32_t, 1>> exact;
  absl::flat_hash_map<size_t, group> groups;

  static size_t exact_key(const sym_form& address, uint8_t width) {
    return absl::HashOf(address_hash(address), width);
  }

  void add(const mem_cell& c, uint32_t pos) {
    exact[exact_key(c.address, c.width)].push_back(pos);
    group& g = groups[terms_hash(c.address)];
    if (odd_cell(c)) {
      g.odd.push_back(pos);
      return;
    }
    g.by_offset.emplace(c.address.lo.num, pos);
    g.max_width = std::max(g.max_width, c.width);
  }
};

cell_list::cell_list() = default;
cell_list::cell_list(const cell_list& other)
    : cells_(other.cells_), valued_(other.valued_), listed_(other.listed_) {}
cell_list::cell_list(cell_list&& other) noexcept = default;
cell_list::~cell_list() = default;

cell_list& cell_list::operator=(const cell_list& other) {
  if (this != &other) {
    cells_ = other.cells_;
    valued_ = other.valued_;
    listed_ = other.listed_;
    index_.reset();
    scanned_ = 0;
  }
  return *this;
}

cell_list& cell_list::operator=(cell_list&& other) noexcept = default;

void cell_list::renumber() {
  // A list that was busy enough for an index gets a new one on its next
  // lookup.
  scanned_ = index_ ? SIZE_MAX / 2 : 0;
  index_.reset();
  valued_.clear();
  listed_.assign(cells_.size(), 0);
  for (uint32_t i = 0; i < cells_.size(); ++i) note_valued(i);
}

const cell_index* cell_list::index() const {
  if (index_) return index_.get();
  if (cells_.size() < index_from) return nullptr;
  scanned_ = std::min(scanned_ + cells_.size(), SIZE_MAX / 2);
  if (scanned_ > scans_before_index * cells_.size()) {
    index_ = std::make_unique<cell_index>();
    for (uint32_t i = 0; i < cells_.size(); ++i) index_->add(cells_[i], i);
  }
  return index_.get();
}

void cell_list::set_value(size_t i, opt_form v) {
  cells_[i].value = std::move(v);
  note_valued(uint32_t(i));
}

void cell_list::reset_values() {
  for (uint32_t i : valued_) {
    cells_[i].value.reset();
    listed_[i] = 0;
  }
  valued_.clear();
}

void cell_list::push_back(mem_cell c) {
  cells_.push_back(std::move(c));
  listed_.push_back(0);
  const uint32_t i = uint32_t(cells_.size() - 1);
  note_valued(i);
  if (index_) index_->add(cells_.back(), i);
}

void cell_list::append(const std::vector<mem_cell>& more) {
  cells_.reserve(cells_.size() + more.size());
  for (const mem_cell& c : more) push_back(c);
}

void cell_list::append(std::vector<mem_cell>&& more) {
  cells_.reserve(cells_.size() + more.size());
  for (mem_cell& c : more) push_back(std::move(c));
  more.clear();
}

void cell_list::erase_at(const llvm::SmallVectorImpl<uint32_t>& positions) {
  if (positions.empty()) return;
  size_t kept = 0, next = 0;
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) cells_[kept] = std::move(cells_[i]);
    ++kept;
  }
  cells_.resize(kept);
  renumber();
}

std::optional<uint32_t> cell_list::find(const sym_form& address, uint8_t width) const {
  auto same = [&](uint32_t i) {
    return cells_[i].width == width && same_address(cells_[i].address, address);
  };
  if (const cell_index* ix = index()) {
    auto it = ix->exact.find(cell_index::exact_key(address, width));
    if (it != ix->exact.end())
      for (uint32_t i : it->second)
        if (same(i)) return i;
    return std::nullopt;
  }
  for (uint32_t i = 0; i < cells_.size(); ++i)
    if (same(i)) return i;
  return std::nullopt;
}

void cell_list::meeting(const sym_form& address, int64_t c, uint8_t width,
                        llvm::SmallVectorImpl<uint32_t>& out) const {
  out.clear();
  const cell_index* ix = index();
  if (!ix) {
    for (uint32_t i = 0; i < cells_.size(); ++i)
      if (cell_meets(cells_[i], address, c, width)) out.push_back(i);
    return;
  }
  auto g = ix->groups.find(terms_hash(address));
  if (g == ix->groups.end()) return;
  auto take = [&](uint32_t i) {
    if (cell_meets(cells_[i], address, c, width)) out.push_back(i);
  };
  for (uint32_t i : g->second.odd) take(i);
  const std::multimap<int64_t, uint32_t>& by = g->second.by_offset;
  if (width == 0) {
    for (const auto& [off, i] : by) take(i);
  } else {
    // A cell starting more than the widest cell's width below c ends below it.
    const int128 from = int128(c) - g->second.max_width + 1;
    auto it = from < INT64_MIN ? by.begin() : by.lower_bound(int64_t(from));
    for (; it != by.end() && int128(it->first) < int128(c) + width; ++it) take(it->second);
  }
  std::sort(out.begin(), out.end());
}

}  // namespace qelt
