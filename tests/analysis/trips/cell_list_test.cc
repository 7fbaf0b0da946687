#include "analysis/trips/cell_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "analysis/trips/form_ops.h"
#include "analysis/trips/forms_testing.h"

namespace qelt {
namespace {

using test::cst;
using test::lin;

// The list as a plain vector, with every operation written the obvious way.
struct model {
  std::vector<mem_cell> cells;

  // Whether cell x may overlap the w bytes at constant c over a's terms. Different terms never
  // meet here; an unknown width (0) or a constant that is not one integer meets whatever shares
  // the terms. Otherwise the half-open ranges are compared: a cell at -8 of width 8 meets 4 bytes
  // at -4 (-8 < 0 and -4 < 0) but not 8 bytes at 0 (0 < 0 fails).
  static bool meets(const mem_cell& x, const sym_form& a, int64_t c, uint8_t w) {
    if (!(x.address.terms == a.terms)) return false;
    const bool exact = x.address.lo == x.address.hi && x.address.lo.den == 1;
    if (w == 0 || x.width == 0 || !exact) return true;
    const __int128 a0 = x.address.lo.num;
    return a0 < __int128(c) + w && __int128(c) < a0 + x.width;
  }
  // An exact match on address, range included, and on width; overlap is not enough.
  std::optional<uint32_t> find(const sym_form& a, uint8_t w) const {
    for (uint32_t i = 0; i < cells.size(); ++i)
      if (cells[i].width == w && cells[i].address == a) return i;
    return std::nullopt;
  }
  std::vector<uint32_t> meeting(const sym_form& a, int64_t c, uint8_t w) const {
    std::vector<uint32_t> r;
    for (uint32_t i = 0; i < cells.size(); ++i)
      if (meets(cells[i], a, c, w)) r.push_back(i);
    return r;
  }
  void erase_at(const std::vector<uint32_t>& at) {
    // Goes from the last position to the first, so that an erasure does not shift those still to
    // come; the positions must be ascending.
    for (size_t k = at.size(); k-- > 0;) cells.erase(cells.begin() + at[k]);
  }
  // Keeps a's cells in a's order, then appends those only b has, in b's order. A cell known on one
  // side alone stays in the list with an unknown value, as the other path says nothing of it. The
  // pairing relies on an address and width occurring at most once in a list.
  static model join(const model& a, const model& b) {
    model r;
    std::vector<bool> paired(b.cells.size(), false);
    for (const mem_cell& x : a.cells) {
      bool found = false;
      for (size_t j = 0; j < b.cells.size(); ++j)
        if (b.cells[j].width == x.width && b.cells[j].address == x.address) {
          r.cells.push_back({x.address, x.width, join_forms(x.value, b.cells[j].value)});
          paired[j] = found = true;
        }
      if (!found) r.cells.push_back({x.address, x.width, std::nullopt});
    }
    for (size_t j = 0; j < b.cells.size(); ++j)
      if (!paired[j]) r.cells.push_back({b.cells[j].address, b.cells[j].width, std::nullopt});
    return r;
  }
};

void expect_same(const cell_list& l, const model& m, const char* where) {
  // A fatal assertion leaves only this helper, not the test that called it; it keeps the loop
  // below from reading past the shorter side.
  ASSERT_EQ(l.size(), m.cells.size()) << where;
  size_t valued = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(l[i].address, m.cells[i].address) << where << " cell " << i;
    EXPECT_EQ(int(l[i].width), int(m.cells[i].width)) << where << " cell " << i;
    EXPECT_EQ(l[i].value, m.cells[i].value) << where << " cell " << i;
    valued += m.cells[i].value.has_value();
  }
  // Every cell that holds a value is visited once.
  size_t visits = 0;
  cell_list copy = l;
  copy.for_each_valued([&](uint32_t i) {
    ++visits;
    EXPECT_TRUE(copy[i].value.has_value()) << where;
  });
  EXPECT_EQ(visits, valued) << where;
}

// Random cells over a few term lists, mostly frame-like offsets, some of
// no exact constant or unknown width.
struct gen {
  std::mt19937 rng;
  explicit gen(unsigned seed) : rng(seed) {}
  int pick(int n) { return int(rng() % unsigned(n)); }

  sym_form address() {
    const int k = pick(4);
    // Multiples of 4 from -96 to 92, so that the wider cells often overlap their neighbours in
    // part.
    const int64_t off = int64_t(pick(48)) * 4 - 96;
    if (pick(16) == 0) return lin({{uint32_t(k), 1}}, off, off + 8);  // no exact constant
    switch (k) {
      case 0: return lin({{0, 1}}, off);
      case 1: return lin({{1, 1}}, off);
      case 2: return lin({{0, 1}, {3, -1}}, off);
      default: return cst(off);
    }
  }
  uint8_t width() {
    static const uint8_t widths[] = {1, 2, 4, 8, 8, 8, 16, 0};
    return widths[pick(8)];
  }
  opt_form value() {
    if (pick(3) == 0) return std::nullopt;
    return cst(pick(5));
  }
};

// Long runs of random operations on the list and on the model, compared
// after each; lists long enough to be indexed, and copies that go their
// own ways, so that shared cells and indexes must stay apart.
TEST(CellList, MatchesPlainListThroughRandomOperations) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    gen g(seed);
    std::vector<std::pair<cell_list, model>> lists(1);
    for (int step = 0; step < 3000; ++step) {
      // With few operations to choose from, an operation whose condition fails falls through to
      // the lookups at the end, as an erasure does on an empty list.
      auto& [l, m] = lists[size_t(g.pick(int(lists.size())))];
      const int op = g.pick(20);
      if (op < 8) {
        mem_cell c{g.address(), g.width(), g.value()};
        // Pairs of address and width stay unique, so find has one possible answer and join pairs
        // cells one to one.
        if (!m.find(c.address, c.width)) {
          l.push_back(c);
          m.cells.push_back(c);
        }
      } else if (op < 10 && !m.cells.empty()) {
        const uint32_t i = uint32_t(g.pick(int(m.cells.size())));
        opt_form v = g.value();
        l.set_value(i, v);
        m.cells[i].value = v;
      } else if (op < 12 && !m.cells.empty()) {
        std::vector<uint32_t> at;
        for (uint32_t i = 0; i < m.cells.size(); ++i)
          if (g.pick(8) == 0) at.push_back(i);
        if (g.pick(2)) {
          l.erase_at(at);
          m.erase_at(at);
        } else {
          // Taken cells come back in front, as a loop's exit puts them.
          cell_list taken = l.take(at);
          // The model's copy is made before the erasure, while the positions still hold. With
          // cells A B C D and positions 1 and 3, B D is taken, A C remains, and the list ends as B
          // D A C.
          model mt;
          for (uint32_t i : at) mt.cells.push_back(m.cells[i]);
          m.erase_at(at);
          expect_same(taken, mt, "taken");
          l.prepend(std::move(taken));
          m.cells.insert(m.cells.begin(), mt.cells.begin(), mt.cells.end());
        }
      } else if (op == 12 && lists.size() < 4) {
        // Growing the vector may move its elements and leave l and m dangling; nothing later in
        // this step uses them.
        lists.push_back(lists[size_t(g.pick(int(lists.size())))]);
      } else if (op == 13 && lists.size() > 1) {
        const size_t a = size_t(g.pick(int(lists.size()))), b = size_t(g.pick(int(lists.size())));
        // Computed first, since joining in place overwrites a's list. When a and b are the same
        // list, only the join that returns a new one is used.
        model mj = model::join(lists[a].second, lists[b].second);
        if (a != b && g.pick(2)) {
          // In a's place, as a pending state takes a second path.
          cell_list::join_into(lists[a].first, lists[b].first, join_forms);
          expect_same(lists[a].first, mj, "join in place");
          lists[a].second = std::move(mj);
        } else {
          cell_list j = cell_list::join(lists[a].first, lists[b].first, join_forms);
          expect_same(j, mj, "join");
          lists[a] = {std::move(j), std::move(mj)};
        }
      } else if (op == 14 && g.pick(8) == 0) {
        l.reset_values();
        for (mem_cell& c : m.cells) c.value.reset();
      } else if (op == 15 && g.pick(8) == 0) {
        // Drops the cells whose address has input 1 as its sole term, whether their constant is
        // exact or a range.
        l.retain_terms([](std::span<const sym_term> t) { return t.size() != 1 || t[0].input != 1; });
        std::vector<uint32_t> at;
        for (uint32_t i = 0; i < m.cells.size(); ++i)
          if (m.cells[i].address.terms.size() == 1 && m.cells[i].address.terms[0].input == 1)
            at.push_back(i);
        m.erase_at(at);
      } else if (op == 16) {
        // Has no counterpart in the model: asking for the index must leave the contents as they
        // are.
        l.indexed(0);
      } else {
        // Lookups.
        const sym_form a = g.address();
        const uint8_t w = g.width();
        EXPECT_EQ(l.find(a, w), m.find(a, w));
        if (a.lo == a.hi && a.lo.den == 1) {
          llvm::SmallVector<uint32_t, 8> got;
          l.meeting(a, a.lo.num, w, got);
          EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), m.meeting(a, a.lo.num, w));
          std::vector<uint32_t> between, want;
          // Both bounds are inclusive and concern where a cell starts, not the bytes it covers.
          // Cells of unknown width or without an exact constant are left out.
          l.placed_between(a, a.lo.num - 16, a.lo.num + 16, between);
          for (uint32_t i = 0; i < m.cells.size(); ++i) {
            const mem_cell& c = m.cells[i];
            if (c.width != 0 && c.address.lo == c.address.hi && c.address.lo.den == 1 &&
                c.address.terms == a.terms && c.address.lo.num >= a.lo.num - 16 &&
                c.address.lo.num <= a.lo.num + 16)
              want.push_back(i);
          }
          EXPECT_EQ(between, want);
          const sym_form* forms[] = {&a};
          std::vector<uint32_t> rest;
          want.clear();
          // The complement over a's terms: cells on other terms, and those on the same terms that
          // have no exact place or width.
          l.all_but_placed(forms, rest);
          for (uint32_t i = 0; i < m.cells.size(); ++i) {
            const mem_cell& c = m.cells[i];
            const bool placed = c.width != 0 && c.address.lo == c.address.hi &&
                                c.address.lo.den == 1 && c.address.terms == a.terms;
            if (!placed) want.push_back(i);
          }
          EXPECT_EQ(rest, want);
        }
      }
      // All lists are compared, not just the one changed, so a write that leaks through shared
      // cells into another copy shows up.
      if (step % 50 == 0)
        for (auto& [ll, mm] : lists) expect_same(ll, mm, "step");
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(CellList, CopiesShareCellsUntilOneChanges) {
  cell_list a;
  for (int k = 0; k < 40; ++k) a.push_back({lin({{0, 1}}, -8 * k), 8, cst(k)});
  a.indexed(0);
  cell_list b = a;
  b.set_value(3, cst(100));
  // Lands at position 40, after the 40 cells copied from a.
  b.push_back({lin({{1, 1}}, 0), 4, std::nullopt});
  EXPECT_EQ(a[3].value, cst(3));
  EXPECT_EQ(b[3].value, cst(100));
  EXPECT_EQ(a.size(), 40u);
  EXPECT_FALSE(a.find(lin({{1, 1}}, 0), 4));
  EXPECT_EQ(b.find(lin({{1, 1}}, 0), 4), 40u);
  // A copy shares the additions since the index was made until it adds
  // cells of its own; its source does not see them.
  cell_list c = b, d = b;
  // c and d each add a cell at position 41 on top of the same shared cells, so either would find
  // the other's if the additions were not kept apart.
  c.push_back({lin({{1, 1}}, 8), 4, cst(7)});
  d.push_back({lin({{1, 1}}, 16), 2, std::nullopt});
  EXPECT_FALSE(b.find(lin({{1, 1}}, 8), 4));
  EXPECT_FALSE(b.find(lin({{1, 1}}, 16), 2));
  EXPECT_EQ(c.find(lin({{1, 1}}, 8), 4), 41u);
  EXPECT_FALSE(c.find(lin({{1, 1}}, 16), 2));
  EXPECT_EQ(c.find(lin({{1, 1}}, 0), 4), 40u);
  EXPECT_EQ(d.find(lin({{1, 1}}, 16), 2), 41u);
  EXPECT_FALSE(d.find(lin({{1, 1}}, 8), 4));
  // A join of the two: the changed cell widens, the added one is unknown.
  cell_list j = cell_list::join(a, b, join_forms);
  ASSERT_EQ(j.size(), 41u);
  EXPECT_EQ(j[3].value, cst(3, 100));
  EXPECT_EQ(j[4].value, cst(4));
  EXPECT_EQ(j[40].value, std::nullopt);
}

// A list reused for another state, cleared or copied over, keeps its room
// but nothing else: no cell, value flag or index of what it held before.
TEST(CellList, ClearedOrCopiedOverListHoldsOnlyItsNewCells) {
  auto long_list = [] {
    cell_list l;
    for (int k = 0; k < 40; ++k) l.push_back({lin({{0, 1}}, -8 * k), 8, cst(k)});
    l.indexed(0);
    // Erasing after indexing moves the later cells: the one at -312 goes from position 39 to 37,
    // and 38 cells remain.
    l.erase_at(std::vector<uint32_t>{2, 5});
    return l;
  };
  model fresh;
  // -8 is also in the long list, with another value, while -16 was erased from it. -24 is only in
  // the long list, so finding it later would mean a stale entry.
  fresh.cells = {{lin({{0, 1}}, -8), 8, cst(50)}, {lin({{1, 1}}, 0), 4, std::nullopt},
                 {lin({{0, 1}}, -16), 8, cst(51)}};

  cell_list cleared = long_list();
  cleared.clear();
  expect_same(cleared, model{}, "cleared");
  EXPECT_FALSE(cleared.find(lin({{0, 1}}, -8), 8));
  for (const mem_cell& c : fresh.cells) cleared.push_back(c);
  expect_same(cleared, fresh, "refilled");
  EXPECT_EQ(cleared.find(lin({{0, 1}}, -16), 8), 2u);
  EXPECT_FALSE(cleared.find(lin({{0, 1}}, -24), 8));

  cell_list src;
  for (const mem_cell& c : fresh.cells) src.push_back(c);
  cell_list over = long_list();
  over = src;
  expect_same(over, fresh, "copied over");
  EXPECT_FALSE(over.find(lin({{0, 1}}, -24), 8));
  over.set_value(0, cst(9));
  // Adds the very address that the overwritten list once held; it must get position 3, behind the
  // three copied cells.
  over.push_back({lin({{0, 1}}, -24), 8, cst(1)});
  EXPECT_EQ(over.find(lin({{0, 1}}, -24), 8), 3u);
  expect_same(src, fresh, "source after the copy changed");
  // And a long indexed list copied over a short one.
  cell_list big = long_list();
  cell_list onto = src;
  onto = big;
  EXPECT_EQ(onto.size(), 38u);
  EXPECT_EQ(onto.find(lin({{0, 1}}, -8 * 39), 8), 37u);
  EXPECT_FALSE(onto.find(lin({{1, 1}}, 0), 4));
}

}  // namespace
}  // namespace qelt
