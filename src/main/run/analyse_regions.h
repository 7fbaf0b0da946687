// Decoding and analysing the regions of one build: every distinct function
// once, on worker pools, then one region analysis per region.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "analysis/region_analysis.h"
#include "binary/region/region.h"
#include "main/run/assume.h"
#include "core/pool.h"

namespace qelt {

struct analysis_caches;
struct dwarf_reader;
struct func;
struct func_plan;
struct param;

// Returns one region analysis per region, in region order; regions with the
// same decode range share one decoded and analysed function. With `trips`
// (regions were named) the functions' parameters are read and the trip
// analysis runs, and every assumption that named an input of some function
// gets its `used` entry set. `att` picks AT&T instruction text; without
// `texts` the instructions are decoded without it (decode_func). `width`
// bounds the workers of each pool.
std::vector<region_analysis> analyse_regions(const analysis_caches& caches,
                                             std::span<const region> regions,
                                             bool att, bool trips,
                                             std::span<const assumption> assumptions,
                                             std::vector<bool>& used,
                                             unsigned width = default_pool_width(),
                                             bool texts = true);

// Decodes and analyses function i of `plan` into `f` (with instruction texts
// when `texts` is set, with branch-target labels when `labels` is, see
// decode_func) and returns the records of the regions `mine`
// (regions_of) in it, in that order, with units when `with_units` is set: the
// region's instruction lists depend only on the analysed function (the trip
// analysis, which runs later, adds nothing they read).
std::vector<region_analysis> analyse_planned(const analysis_caches& caches, const func_plan& plan,
                                             size_t i,
                                             std::span<const region> regions,
                                             std::span<const uint32_t> mine, bool att,
                                             bool texts, bool with_units,
                                             std::shared_ptr<func>& f, bool labels = true);

// The trip analysis of the analysed `f` with its parameters: per
// assumption, whether it named an input of `f` (analyse_trips).
std::vector<bool> analyse_func_trips(func& f, std::span<const param> params,
                                     std::span<const assumption> assumptions);

// Reads the DWARF of a binary (`dw`, its reader) ahead of the pools that
// decode the functions of `plan` (prepare_dwarf). Call on the calling thread
// while no pool runs.
void prepare_plan_dwarf(const dwarf_reader& dw, const func_plan& plan);

}  // namespace qelt
