#include "analysis/trips/trip_poly.h"

#include "analysis/units.h"

namespace qelt {

namespace {

std::optional<trip_poly> per_call(const func& f, uint32_t loop_index, bool most) {
  if (loop_index >= f.trips.loops.size()) return std::nullopt;
  const loop_trip& t = f.trips.loops[loop_index];
  return most ? t.per_call_most : t.per_call_least;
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

std::optional<trip_poly> loop_trip_poly(const func& f, const unit& u, bool most) {
  if (!f.trips.note.empty()) return std::nullopt;
  if (u.is_loop()) return per_call(f, *u.loop_index, most);
  if (u.entries.empty()) return std::nullopt;
  const uint32_t b = u.entries.front();
  if (b >= f.blocks.size()) return std::nullopt;
  if (b < f.trips.block_reached.size() && f.trips.block_reached[b] == 0) return trip_poly{};
  const uint32_t first = f.blocks[b].first;
  if (first < f.insns.size() && f.insns[first].innermost_loop)
    return per_call(f, *f.insns[first].innermost_loop, most);
  return trip_poly{trip_term{{}, rational{1, 1}}};
}

}  // namespace qelt
