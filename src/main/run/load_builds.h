// Loading the builds a run names: one or two files, side by side.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace qelt {

struct binary;

// Loads every path at once, each on a thread of its own (the first on the
// calling thread; on a single CPU all of them there, in order), and returns
// them in order; the error is that of the first path in order that does not
// load, whatever the others did. A path named twice is mapped once, its
// later builds reading the bytes of its first.
absl::StatusOr<std::vector<std::unique_ptr<binary>>> load_builds(
    std::span<const std::string> paths);

}  // namespace qelt
