// What every block graph and loop list must satisfy, checked on any function.
#pragma once

#include "binary/decode/func.h"

namespace qelt::test {

// Checks what every block graph and loop list must satisfy: blocks
// partition the instructions, edges mirror each other, loops span their
// instructions.
void check_cfg_invariants(const func& f);

}  // namespace qelt::test
