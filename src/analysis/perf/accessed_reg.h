// The name of a register unit as instructions access it: the widest of their
// registers on that unit (xmm0 for scalar or 128-bit operations, eax for
// 32-bit ones), not the full register the unit is named after (zmm0, which a
// CPU without AVX-512 lacks). Messages that name a register use it; data
// identifiers (JSON) keep the unit names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "binary/decode/func.h"

namespace qelt {

// The widest register on `unit` that the instructions `insns` of `f` name as
// operands or as implicit uses or definitions, in lower case; the unit's own
// name when none does, and always for the flags.
std::string accessed_reg_name(const func& f, std::span<const uint32_t> insns, int16_t unit);

}  // namespace qelt
