// The unit indexes of a DWARF package (.debug_cu_index, .debug_tu_index),
// checked before LLVM parses them: LLVM's parser trusts their row and unit
// numbers, writing through them out of bounds or through a null pointer, and
// its lookup loops for ever in a table without a free slot.
#pragma once

#include <optional>
#include <string>

namespace llvm::object {
class ObjectFile;
}

namespace qelt {

// What is wrong with the unit indexes of split-DWARF file `object` ("unit
// index: ..."), or nullopt when LLVM may parse them: each one is absent, so
// short or of a version that LLVM sets it aside, or it has a power-of-two
// number of slots with one free at least, every slot names a unit up to the
// unit count, every unit is named by a slot, its tables fit in the section,
// and each unit's contribution to a section lies inside that section.
std::optional<std::string> split_index_problem(const llvm::object::ObjectFile& object);

}  // namespace qelt
