#include "analysis/trips/trips.h"

#include "binary/trip_records.h"
#include "binary/func.h"
#include "binary/params.h"
#include "binary/reg_model.h"
#include "analysis/trips/assumption.h"

namespace qelt {

// The symbolic walk is not part of this build. Every function gets the record
// of a function that was not walked, so no loop claims a trip count: a note,
// every loop unknown with the note as its reason, no block reached, no input.
// An assumption still counts as used when it names a general-purpose register
// other than the stack pointer, or the parameter that arrives in one.
std::vector<bool> analyse_trips(walk_ctx& ctx, std::span<const param> params,
                                std::span<const assumption> assumptions) {
  func_trips& trips = *ctx.trips;
  trips = func_trips{};
  trips.note = "the trip analysis is not part of this build";
  trips.loops.resize(ctx.func->loops.size());
  for (loop_trip& t : trips.loops) {
    t.kind = trip_kind::unknown;
    t.why = trips.note;
  }
  trips.block_reached.assign(ctx.func->blocks.size(), 0);
  std::vector<bool> used(assumptions.size(), false);
  const reg_model& regs = *ctx.reg_model;
  for (size_t u = 0; u < regs.unit_count(); ++u) {
    if (regs.unit_classes[u] != reg_class::gpr || u == size_t(regs.sp)) continue;
    const std::string& reg_name = regs.unit_names[u];
    const std::string* display = &reg_name;
    for (const param& p : params)
      if (p.reg == int(u)) {
        if (!p.name.empty()) display = &p.name;
        break;
      }
    for (size_t k = 0; k < assumptions.size(); ++k)
      if (assumptions[k].name == reg_name || assumptions[k].name == *display) used[k] = true;
  }
  return used;
}

}  // namespace qelt
