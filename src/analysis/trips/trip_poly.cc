/*
 * Answers how often one call of the function runs an estimate unit, read from the trip records
 * kept in the function itself. The lookup goes from the unit to a loop index, its own or that of
 * the first instruction in its entry block, and then to that loop's stored upper or lower
 * polynomial. The optional-returning form copies what the view points at, so the two agree.
 */
#include "analysis/trips/trip_poly.h"

#include "analysis/units.h"

namespace qelt {

namespace {

const trip_poly* per_call(const func& f, uint32_t loop_index, bool most) {
  if (loop_index >= f.trips.loops.size()) return nullptr;
  const loop_trip& t = f.trips.loops[loop_index];
  const std::optional<trip_poly>& p = most ? t.per_call_most : t.per_call_least;
  return p ? &*p : nullptr;
}

// The counts of a unit that is not walked (none) and of one that runs once.
const trip_poly& no_passes() {
  // An empty polynomial is a known zero, unlike the null pointer that stands for an unknown count.
  static const trip_poly none;
  return none;
}
const trip_poly& one_pass() {
  static const trip_poly once{trip_term{{}, rational{1, 1}}};
  return once;
}

}  // namespace

std::optional<uint32_t> counting_loop(const func& f, const unit& u) {
  if (u.is_loop()) return u.loop_index;
  if (u.entries.empty() || u.entries.front() >= f.blocks.size()) return std::nullopt;
  const uint32_t first = f.blocks[u.entries.front()].first;
  if (first >= f.insns.size()) return std::nullopt;
  return f.insns[first].innermost_loop;
}

bool unit_count_fixed(const func& f, const unit& u) {
  if (!f.trips.note.empty()) return false;
  if (!u.is_loop() && !u.entries.empty() && u.entries.front() < f.trips.block_reached.size() &&
      f.trips.block_reached[u.entries.front()] == 0)
    return false;
  const std::optional<uint32_t> l = counting_loop(f, u);
  return l && *l < f.trips.loops.size() && f.trips.loops[*l].fixed_inputs;
}

const trip_poly* loop_trip_poly_view(const func& f, const unit& u, bool most) {
  if (!f.trips.note.empty()) return nullptr;
  if (u.is_loop()) return per_call(f, *u.loop_index, most);
  if (u.entries.empty()) return nullptr;
  const uint32_t b = u.entries.front();
  if (b >= f.blocks.size()) return nullptr;
  // Tested before the loop, so an unreached entry gives zero even where the loop around it has no
  // known count. A block past the end of the table counts as reached.
  if (b < f.trips.block_reached.size() && f.trips.block_reached[b] == 0) return &no_passes();
  const uint32_t first = f.blocks[b].first;
  if (first < f.insns.size() && f.insns[first].innermost_loop)
    return per_call(f, *f.insns[first].innermost_loop, most);
  return &one_pass();
}

std::optional<trip_poly> loop_trip_poly(const func& f, const unit& u, bool most) {
  if (const trip_poly* p = loop_trip_poly_view(f, u, most)) return *p;
  return std::nullopt;
}

}  // namespace qelt
