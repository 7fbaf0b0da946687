// Helpers of the analysis tests: fixtures loaded once, functions decoded by
// symbol name and analysed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "binary/binary.h"
#include "binary/func.h"
#include "support/loaded.h"

namespace qelt::testing {

// Checks what every block graph and loop list must satisfy: blocks
// partition the instructions, edges mirror each other, loops span their
// instructions.
void check_cfg_invariants(const func& f);

}  // namespace qelt::testing
