// The whole analysis of one decoded function, in a fixed order of steps.
#pragma once

#include "binary/decode/func.h"

namespace qelt {

// Fills every analysis field of `f` and its instructions: blocks and edges,
// liveness, frame facts, touched and available registers, pressure, dead
// results, loops and spill roles. A function without instructions is left
// as it is. Reads the target of `f`'s binary.
void analyse_func(func& f);

// The same against an explicit target (for functions not tied to a loaded
// binary).
void analyse_func(func& f, const target& t);

// Gives back the room that the growth of `f`'s analysis vectors left (blocks,
// loops and their lists, spill slots and their lists, saves, restores,
// invariant loads). For functions kept for the rest of the run.
void fit_analysis_records(func& f);

}  // namespace qelt
