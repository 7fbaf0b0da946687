// Which paths of two paired units take corresponding branches, for units
// whose paths were capped: each build then keeps a different eight, and only
// paths through the same branch choices compare like with like.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qelt {

struct dwarf_reader;
struct func;
struct unit;

// Per path of the unit, its branch choices in path order: for each block
// that branches to two blocks of the unit and is followed on the path, the
// source line of its branch and that of the first instruction the path runs
// next that does more than jump ("file:line>file:line"; a loop's path runs
// on into its head). Lines do not depend on the block layout or on which way
// round a compiler wrote a condition. In a unit without any source line, the
// blocks' ranks in address order stand in for the lines (the order of the
// branches).
using path_signature = std::vector<std::string>;
std::vector<path_signature> path_signatures(const dwarf_reader* dw, const func& f,
                                            const unit& u);

// Each path of A with the first path of B, not yet taken, of the same
// signature; ascending by A's path index.
std::vector<std::pair<uint64_t, uint64_t>> match_same_branches(std::span<const path_signature> a,
                                                               std::span<const path_signature> b);

}  // namespace qelt
