// The whole analysis of one decoded function, in a fixed order of steps.
#pragma once

#include "binary/decode/func.h"

namespace qelt {

struct analysis_caches;

// Fills every analysis field of `f` and its instructions: blocks and edges,
// liveness, frame facts, touched and available registers, pressure, dead
// results, loops and spill roles. A function without instructions is left
// as it is, and so is one without a binary or target. `caches` are those of
// `f`'s binary, which the steps that look past `f` (at its callees, its
// DWARF, its exception tables) read and fill; they also keep what `f`'s
// own instructions say of the registers it writes, for its callers (so `f`
// is as decode_func made it).
void analyse_func(const analysis_caches& caches, func& f);

// Gives back the room that the growth of `f`'s analysis vectors left (blocks,
// loops and their lists, spill slots and their lists, saves, restores,
// invariant loads). For functions kept for the rest of the run.
void fit_analysis_records(func& f);

}  // namespace qelt
