/*
 * Keeps cells in numbered slots, with an order vector mapping positions to slots and a position
 * vector mapping back, and answers address lookups by a plain scan or through a hashed index.
 * Every lookup first asks indexes(), which counts the scanning done so far and builds the base
 * index once enough has been spent; an empty answer means scan. Added cells go into a second,
 * smaller index, and removed ones are merely marked free, so index hits are candidates that each
 * lookup checks against the live slots. Enough changes drop both parts, and a later lookup builds
 * a fresh base from the order vector.
 */
#include "analysis/trips/cell_list.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "analysis/trips/rational.h"

namespace qelt {

bool same_address(const sym_form& a, const sym_form& b) { return a == b; }

namespace {

// Leaves the constant out, so that all cells differing only in their offset land in one group.
// Different term lists may share a hash, so users compare the terms themselves afterwards.
size_t terms_hash(const sym_form& a) {
  size_t h = absl::HashOf(a.terms.size());
  for (const sym_term& t : a.terms) h = absl::HashOf(h, t.input, t.coef.num, t.coef.den);
  return h;
}

// True for an interval that is one whole number: [8, 8] passes, while [8, 12] and [3/2, 3/2] do
// not. Only then may lo.num be read as a byte offset.
bool exact_constant(const sym_form& f) {
  return f.lo.num == f.hi.num && f.lo.den == 1 && f.hi.den == 1;
}

// A cell of unknown width, or of no exact constant, may meet any access of
// the same terms.
bool odd_cell(const mem_cell& c) { return c.width == 0 || !exact_constant(c.address); }

bool cell_meets(const mem_cell& x, const sym_form& address, int64_t c, uint8_t width) {
  if (!(x.address.terms == address.terms)) return false;
  if (width == 0 || odd_cell(x)) return true;
  // Both ranges are half-open: a cell at 8 of width 8 covers [8, 16), so it meets 4 bytes at 12
  // but not 4 bytes at 16. The ends are computed in 128 bits because an offset near INT64_MAX plus
  // a width would overflow 64.
  const int128 a0 = x.address.lo.num, a1 = a0 + x.width, b0 = c, b1 = int128(c) + width;
  return a0 < b1 && b0 < a1;
}

// Lists shorter than this are always scanned; longer ones once the scans
// since the list was made have read it this many times over.
constexpr size_t index_from = 16;
constexpr size_t scans_before_index = 8;

// One position can be reported twice, as a slot freed and used again may be named by both the base
// and the additions; the results also have to be ascending.
void sort_unique(std::vector<uint32_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

size_t address_hash(const sym_form& a) {
  return absl::HashOf(terms_hash(a), a.lo.num, a.lo.den, a.hi.num, a.hi.den);
}

// Slots by address and width (hashed), and by term list (numbered exactly:
// groups) and the constant of the address in buckets of 64 bytes. Entries
// are only added: a slot whose cell went, or holds another cell now, stays
// named, so every lookup checks the cells themselves.
struct cell_index {
  // The right shift rounds towards minus infinity, so negative offsets bucket evenly too: -1 and
  // -64 both fall in bucket -1, and 0 to 63 in bucket 0.
  static constexpr int bucket_bits = 6;
  using bucket_key = std::pair<uint32_t, int64_t>;  // group, offset >> bucket_bits

  // Keyed by the hash alone, so the slots under one key may have different addresses or widths.
  absl::flat_hash_map<uint64_t, llvm::SmallVector<uint32_t, 1>> exact;
  std::vector<llvm::SmallVector<sym_term, 2>> group_terms;
  absl::flat_hash_map<uint64_t, llvm::SmallVector<uint32_t, 1>> groups_by_hash;
  // Per group: its slots, those of odd cells, and the lowest and highest
  // offset placed.
  std::vector<std::vector<uint32_t>> members, odd;
  std::vector<std::pair<int64_t, int64_t>> seen;
  absl::flat_hash_map<bucket_key, llvm::SmallVector<std::pair<int64_t, uint32_t>, 2>> buckets;
  // Tells meeting() how far below an access a cell can start and still reach into it. It never
  // shrinks when cells go, which only widens the search.
  uint8_t max_width = 0;  // of any cell placed
  size_t entries = 0;

  static uint64_t exact_key(const sym_form& address, uint8_t width) {
    return absl::HashOf(address_hash(address), width);
  }

  std::optional<uint32_t> group(const sym_form& a) const {
    auto it = groups_by_hash.find(terms_hash(a));
    if (it != groups_by_hash.end())
      for (uint32_t g : it->second)
        if (group_terms[g] == a.terms) return g;
    return std::nullopt;
  }

  // The number returned indexes group_terms, members, odd and seen alike, so all four must grow
  // together.
  uint32_t add_group(const sym_form& a) {
    if (const std::optional<uint32_t> g = group(a)) return *g;
    const uint32_t g = uint32_t(group_terms.size());
    group_terms.push_back(a.terms);
    groups_by_hash[terms_hash(a)].push_back(g);
    members.emplace_back();
    odd.emplace_back();
    // An empty range, lowest above highest, so that placed_in returns at once for a group that has
    // only odd cells.
    seen.emplace_back(INT64_MAX, INT64_MIN);
    return g;
  }

  void add(const mem_cell& c, uint32_t slot) {
    ++entries;
    exact[exact_key(c.address, c.width)].push_back(slot);
    const uint32_t g = add_group(c.address);
    members[g].push_back(slot);
    // An odd cell has no single offset or no known width, so it gets no bucket; lookups by offset
    // have to read the odd list besides the buckets.
    if (odd_cell(c)) {
      odd[g].push_back(slot);
      return;
    }
    const int64_t off = c.address.lo.num;
    buckets[{g, off >> bucket_bits}].push_back({off, slot});
    seen[g] = {std::min(seen[g].first, off), std::max(seen[g].second, off)};
    max_width = std::max(max_width, c.width);
  }

  // Calls f(slot) for the placed cells of group g with an offset in
  // [from, to), and maybe for others of the group.
  template <class F>
  void placed_in(uint32_t g, int128 from, int128 to, F f) const {
    // Clamping to the offsets seen keeps the bucket walk short for very wide ranges, and makes the
    // narrowing to 64 bits below lossless.
    from = std::max(from, int128(seen[g].first));
    to = std::min(to, int128(seen[g].second) + 1);
    if (from >= to) return;
    const int64_t b0 = int64_t(from) >> bucket_bits, b1 = int64_t(to - 1) >> bucket_bits;
    // Beyond 16 buckets of distance, reading the whole group replaces the many hash lookups. This
    // path passes on slots outside the range and odd ones too, so f has to filter.
    if (int128(b1) - b0 > 16) {
      for (uint32_t s : members[g]) f(s);
      return;
    }
    for (int64_t b = b0;; ++b) {
      if (auto it = buckets.find(bucket_key{g, b}); it != buckets.end())
        for (const auto& [off, s] : it->second)
          if (int128(off) >= from && int128(off) < to) f(s);
      if (b == b1) break;
    }
  }
};

cell_list::cell_list() = default;
// Cells, base and additions are shared by count, not duplicated. Slot numbers carry over
// unchanged, which join_into uses to pair the cells of two copies without a lookup.
cell_list::cell_list(const cell_list& other)
    : slots_(other.slots_),
      order_(other.order_),
      pos_(other.pos_),
      free_(other.free_),
      valued_(other.valued_),
      listed_(other.listed_),
      base_(other.base_),
      delta_(other.delta_),
      changes_(other.changes_),
      scanned_(other.scanned_) {}
cell_list::cell_list(cell_list&& other) noexcept = default;
cell_list::~cell_list() = default;

// Member by member, so that a list copied over keeps its room.
cell_list& cell_list::operator=(const cell_list& other) {
  if (this == &other) return *this;
  slots_ = other.slots_;
  order_ = other.order_;
  pos_ = other.pos_;
  free_ = other.free_;
  valued_ = other.valued_;
  listed_ = other.listed_;
  base_ = other.base_;
  delta_ = other.delta_;
  changes_ = other.changes_;
  scanned_ = other.scanned_;
  return *this;
}

void cell_list::clear() {
  slots_.clear();
  order_.clear();
  pos_.clear();
  free_.clear();
  valued_.clear();
  listed_.clear();
  base_.reset();
  delta_.reset();
  changes_ = 0;
  scanned_ = 0;
}

cell_list& cell_list::operator=(cell_list&& other) noexcept = default;

// An empty result tells the caller to scan order_ itself. Although const, this may build the
// index, and the pointers returned last only until the list next changes.
llvm::SmallVector<const cell_index*, 2> cell_list::indexes() const {
  llvm::SmallVector<const cell_index*, 2> r;
  if (!base_) {
    if (order_.size() < index_from) return r;
    // The cap keeps the sum from wrapping around, also after scanned_ was set to SIZE_MAX / 2 to
    // force an index.
    scanned_ = std::min(scanned_ + order_.size(), SIZE_MAX / 2);
    // With 20 cells each lookup adds 20 and the limit is 160, so the first eight lookups scan and
    // the ninth (180) builds the index.
    if (scanned_ <= scans_before_index * order_.size()) return r;
    auto ix = std::make_shared<cell_index>();
    for (uint32_t s : order_) ix->add(*slots_[s], s);
    base_ = std::move(ix);
    delta_.reset();
    changes_ = 0;
  }
  r.push_back(base_.get());
  if (delta_) r.push_back(delta_.get());
  return r;
}

bool cell_list::indexed(size_t from) const {
  // Makes the count pass the limit in the indexes() call below, without waiting for scans. Lists
  // under index_from cells stay unindexed whatever `from` says.
  if (!base_ && order_.size() >= std::max(from, index_from)) scanned_ = SIZE_MAX / 2;
  return !indexes().empty();
}

void cell_list::changed() {
  // Past a share of the list the base is made anew at the next lookup.
  if (base_ && ++changes_ > std::max<size_t>(64, order_.size() / 4)) {
    base_.reset();
    delta_.reset();
    changes_ = 0;
    scanned_ = SIZE_MAX / 2;
  }
}

// Stores the cell but gives it no place in the order: the caller must set pos_ and add the slot to
// order_ before any lookup, or the cell counts as free.
uint32_t cell_list::new_slot(cell_ref c) {
  uint32_t s;
  if (!free_.empty()) {
    s = free_.back();
    free_.pop_back();
    slots_[s] = std::move(c);
  } else {
    s = uint32_t(slots_.size());
    slots_.push_back(std::move(c));
    pos_.push_back(free_slot);
    listed_.push_back(0);
  }
  // Without a base nothing needs recording, since a later one is built from the whole order. The
  // additions are cloned first if another list shares them, because slots added here mean nothing
  // there.
  if (base_) {
    if (!delta_)
      delta_ = std::make_shared<cell_index>();
    else if (delta_.use_count() > 1)
      delta_ = std::make_shared<cell_index>(*delta_);
    delta_->add(*slots_[s], s);
    changed();
  }
  note_valued(s);
  return s;
}

void cell_list::set_value(size_t i, opt_form v) {
  const uint32_t s = order_[i];
  // own() splits off a private cell when copies of the list share it, so they keep the old value.
  // Address and width stay as they are, so the index needs no update.
  slots_[s].own().value = std::move(v);
  note_valued(s);
}

void cell_list::reset_values() {
  for (uint32_t s : valued_) {
    // valued_ may name slots since freed or already without a value. The position is tested first
    // because a free slot holds no cell, and the value before own(), so that a shared cell is not
    // cloned for nothing.
    if (pos_[s] != free_slot && slots_[s]->value) slots_[s].own().value.reset();
    listed_[s] = 0;
  }
  valued_.clear();
}

void cell_list::reserve(size_t n) {
  slots_.reserve(n);
  order_.reserve(n);
  pos_.reserve(n);
  listed_.reserve(n);
}

void cell_list::push_back(mem_cell c) {
  const uint32_t s = new_slot(cell_ref(std::move(c)));
  pos_[s] = uint32_t(order_.size());
  order_.push_back(s);
}

void cell_list::append(const cell_list& more) {
  for (uint32_t s : more.order_) {
    // Shares the cell with `more`, adding a reference instead of copying its contents.
    const uint32_t t = new_slot(more.slots_[s]);
    pos_[t] = uint32_t(order_.size());
    order_.push_back(t);
  }
}

void cell_list::prepend(cell_list&& front) {
  if (front.empty()) return;
  // The longer list keeps its slots and index; the shorter one moves.
  if (front.size() > size()) {
    for (uint32_t s : order_) {
      const uint32_t t = front.new_slot(std::move(slots_[s]));
      front.pos_[t] = uint32_t(front.order_.size());
      front.order_.push_back(t);
    }
    *this = std::move(front);
    // The defaulted move copies the plain counters without clearing them, so front is reset
    // explicitly to a fresh empty list.
    front = cell_list{};
    return;
  }
  slot_numbers order;
  order.reserve(front.size() + order_.size());
  for (uint32_t s : front.order_) order.push_back(new_slot(std::move(front.slots_[s])));
  order.insert(order.end(), order_.begin(), order_.end());
  order_ = std::move(order);
  // Every older cell moved back by the number of cells put in front, so all positions are written
  // again, though slots and index entries stay valid.
  for (uint32_t i = 0; i < order_.size(); ++i) pos_[order_[i]] = i;
  front = cell_list{};
}

// Marks the slots at these positions free and closes the gaps in the order;
// the caller has moved out or dropped their cells.
void cell_list::free_slots_of(std::span<const uint32_t> positions) {
  if (positions.empty()) return;
  // One cursor runs along the positions, hence they must be ascending. With order {5, 2, 7, 1} and
  // positions {1, 3}, slots 2 and 1 become free, 7 moves to position 1 and the order ends as {5,
  // 7}.
  size_t kept = 0, next = 0;
  for (uint32_t i = 0; i < order_.size(); ++i) {
    const uint32_t s = order_[i];
    if (next < positions.size() && positions[next] == i) {
      ++next;
      pos_[s] = free_slot;
      free_.push_back(s);
      changed();
      continue;
    }
    pos_[s] = uint32_t(kept);
    order_[kept++] = s;
  }
  order_.resize(kept);
}

void cell_list::erase_at(std::span<const uint32_t> positions) {
  // Must come before free_slots_of, which renumbers the positions. It releases the references at
  // once, leaving empty slots that may be read only after a check of pos_.
  for (uint32_t i : positions) slots_[order_[i]] = cell_ref{};
  free_slots_of(positions);
}

cell_list cell_list::take(std::span<const uint32_t> positions) {
  cell_list out;
  out.reserve(positions.size());
  for (uint32_t i : positions) {
    // The reference itself moves, so no cell is copied and the slot here is left empty for
    // free_slots_of.
    const uint32_t t = out.new_slot(std::move(slots_[order_[i]]));
    out.pos_[t] = uint32_t(out.order_.size());
    out.order_.push_back(t);
  }
  free_slots_of(positions);
  return out;
}

void cell_list::retain_terms(llvm::function_ref<bool(std::span<const sym_term>)> keep) {
  std::vector<uint32_t> gone;
  const llvm::SmallVector<const cell_index*, 2> ixs = indexes();
  if (ixs.empty()) {
    for (uint32_t i = 0; i < order_.size(); ++i)
      if (!keep((*this)[i].address.terms)) gone.push_back(i);
  } else {
    for (const cell_index* ix : ixs)
      for (uint32_t g = 0; g < ix->members.size(); ++g) {
        if (keep(ix->group_terms[g])) continue;
        // The group's verdict holds only for slots whose present cell still has its terms; a slot
        // used again for another address is judged under its new group.
        for (uint32_t s : ix->members[g])
          if (pos_[s] != free_slot && slots_[s]->address.terms == ix->group_terms[g])
            gone.push_back(pos_[s]);
      }
    sort_unique(gone);
  }
  erase_at(gone);
}

cell_list cell_list::join(const cell_list& a, const cell_list& b,
                          llvm::function_ref<opt_form(const opt_form&, const opt_form&)> join_values) {
  cell_list r = a;
  join_into(r, b, join_values);
  return r;
}

void cell_list::join_into(cell_list& a, const cell_list& b,
                          llvm::function_ref<opt_form(const opt_form&, const opt_form&)> join_values) {
  // Each cell of a is read before its own value changes, and no other
  // cell's: the join can be made in a's place.
  llvm::SmallVector<uint8_t, 64> b_paired(b.size(), 0);
  const size_t a_size = a.order_.size();
  for (uint32_t i = 0; i < a_size; ++i) {
    const uint32_t s = a.order_[i];
    const cell_ref& x = a.slots_[s];
    std::optional<uint32_t> j;
    // Slot numbers agree between copies of one list, so trying the same slot first usually spares
    // the search in b. Lists of other origin fail the comparison and fall through to find().
    if (s < b.slots_.size() && b.pos_[s] != free_slot) {
      const cell_ref& y = b.slots_[s];
      // The same cell on both paths joins to itself.
      if (y.node == x.node) {
        b_paired[b.pos_[s]] = 1;
        continue;
      }
      // Copies of one list keep a cell in its slot when one side stores
      // to it again: no other cell of b can have its address and width.
      if (y->width == x->width && same_address(y->address, x->address)) j = b.pos_[s];
    }
    if (!j) j = b.find(x->address, x->width);
    if (!j) {
      // The path through b knows nothing of this memory, so the value cannot survive, but the cell
      // stays.
      if (x->value) a.set_value(i, std::nullopt);
      continue;
    }
    b_paired[*j] = 1;
    opt_form v = join_values(x->value, b[*j].value);
    // Writing only a changed value avoids cloning a cell that other copies still share.
    if (v != x->value) a.set_value(i, std::move(v));
  }
  for (uint32_t j = 0; j < b.order_.size(); ++j)
    if (!b_paired[j]) a.push_back({b[j].address, b[j].width, std::nullopt});
}

std::optional<uint32_t> cell_list::find(const sym_form& address, uint8_t width) const {
  // Checks the position first because a free slot has no cell to read; the rest rejects hash
  // collisions and outdated index entries.
  auto same = [&](uint32_t s) {
    return pos_[s] != free_slot && slots_[s]->width == width &&
           same_address(slots_[s]->address, address);
  };
  const llvm::SmallVector<const cell_index*, 2> ixs = indexes();
  if (ixs.empty()) {
    for (uint32_t i = 0; i < order_.size(); ++i)
      if (same(order_[i])) return i;
    return std::nullopt;
  }
  std::optional<uint32_t> first;
  const uint64_t key = cell_index::exact_key(address, width);
  for (const cell_index* ix : ixs)
    if (auto it = ix->exact.find(key); it != ix->exact.end())
      for (uint32_t s : it->second)
        if (same(s) && (!first || pos_[s] < *first)) first = pos_[s];
  return first;
}

void cell_list::meeting(const sym_form& address, int64_t c, uint8_t width,
                        llvm::SmallVectorImpl<uint32_t>& out) const {
  out.clear();
  const llvm::SmallVector<const cell_index*, 2> ixs = indexes();
  if (ixs.empty()) {
    for (uint32_t i = 0; i < order_.size(); ++i)
      if (cell_meets(*slots_[order_[i]], address, c, width)) out.push_back(i);
    return;
  }
  auto take_slot = [&](uint32_t s) {
    if (pos_[s] != free_slot && cell_meets(*slots_[s], address, c, width)) out.push_back(pos_[s]);
  };
  for (const cell_index* ix : ixs) {
    const std::optional<uint32_t> g = ix->group(address);
    if (!g) continue;
    if (width == 0) {
      for (uint32_t s : ix->members[*g]) take_slot(s);
      continue;
    }
    // Odd cells are in no bucket, yet may meet an access at any offset, so all of the group's are
    // tried.
    for (uint32_t s : ix->odd[*g]) take_slot(s);
    // A cell starting more than the widest cell's width below c ends below it.
    ix->placed_in(*g, int128(c) - ix->max_width + 1, int128(c) + width, take_slot);
  }
  // Hits arrive by bucket and index part, and an odd cell can come twice when placed_in falls back
  // to the whole group.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

void cell_list::all_but_placed(std::span<const sym_form* const> forms,
                               std::vector<uint32_t>& out) const {
  out.clear();
  auto placed_there = [&](const mem_cell& c) {
    if (odd_cell(c)) return false;
    for (const sym_form* f : forms)
      if (c.address.terms == f->terms) return true;
    return false;
  };
  const llvm::SmallVector<const cell_index*, 2> ixs = indexes();
  if (ixs.empty()) {
    for (uint32_t i = 0; i < order_.size(); ++i)
      if (!placed_there(*slots_[order_[i]])) out.push_back(i);
    return;
  }
  for (const cell_index* ix : ixs) {
    llvm::SmallVector<uint32_t, 2> skip;
    for (const sym_form* f : forms)
      if (const std::optional<uint32_t> g = ix->group(*f)) skip.push_back(*g);
    for (uint32_t g = 0; g < ix->members.size(); ++g) {
      const bool skipped = std::find(skip.begin(), skip.end(), g) != skip.end();
      // A skipped group still yields its odd cells. Passing over its other members loses nothing:
      // a slot that now holds a different cell was also entered under that cell's own group.
      for (uint32_t s : skipped ? ix->odd[g] : ix->members[g])
        if (pos_[s] != free_slot && !placed_there(*slots_[s])) out.push_back(pos_[s]);
    }
  }
  sort_unique(out);
}

void cell_list::placed_between(const sym_form& form, int128 from, int128 to,
                               std::vector<uint32_t>& out) const {
  out.clear();
  auto fits = [&](const mem_cell& c) {
    return !odd_cell(c) && c.address.terms == form.terms && int128(c.address.lo.num) >= from &&
           int128(c.address.lo.num) <= to;
  };
  const llvm::SmallVector<const cell_index*, 2> ixs = indexes();
  if (ixs.empty()) {
    for (uint32_t i = 0; i < order_.size(); ++i)
      if (fits(*slots_[order_[i]])) out.push_back(i);
    return;
  }
  if (from > to) return;
  for (const cell_index* ix : ixs)
    if (const std::optional<uint32_t> g = ix->group(form))
      ix->placed_in(*g, from, to + 1, [&](uint32_t s) {
        if (pos_[s] != free_slot && fits(*slots_[s])) out.push_back(pos_[s]);
      });
  sort_unique(out);
}

}  // namespace qelt
