// Turning the --region specs of one build into regions.
#pragma once

#include <string>
#include <vector>

#include "binary/region/region.h"

namespace qelt {

struct binary_caches;

// Overview (no --region): one region per function symbol, in symbol-table
// order. Otherwise the regions of each spec in order; a spec that fails costs
// the warning "qelt: PATH: MESSAGE" on standard error and is skipped. The
// result may be empty. Without `names`, a region that lies in a function
// symbol gets no name of its own: a caller that names every function
// through its symbol need not hold a copy of each name.
std::vector<region> collect_regions(bool overview, const std::vector<std::string>& specs,
                                    const binary_caches& caches, bool names = true);

}  // namespace qelt
