// The orderings of a tested value under which a branch edge is taken, as a
// set of bits: the level walk records them per exit edge, the branch ranges
// narrow a value by them.
#pragma once

#include <cstdint>

namespace qelt {

// Orderings of the tested value d: less (d < 0), equal, greater.
namespace ordering {
inline constexpr uint8_t less = 1;
inline constexpr uint8_t equal = 2;
inline constexpr uint8_t greater = 4;
inline constexpr uint8_t all = 7;
}  // namespace ordering

}  // namespace qelt
