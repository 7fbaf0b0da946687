// The caches a run keeps beside each loaded build: the binary's own
// (binary/region/binary_caches.h) and the analyses' (analysis/analysis_caches.h).
// Made once the builds are loaded and kept until the run ends, after every
// record that points at them.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "analysis/analysis_caches.h"
#include "binary/region/binary_caches.h"

namespace qelt {

struct build_caches {
  explicit build_caches(const binary& bin) : loaded(bin), analysis(loaded) {}

  binary_caches loaded;
  analysis_caches analysis;
};

// One per binary, in order.
std::vector<std::unique_ptr<build_caches>> caches_of(
    std::span<const std::unique_ptr<binary>> binaries);

}  // namespace qelt
