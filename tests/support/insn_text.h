// Instruction facts rendered as text, so that a failing case shows them all.
#pragma once

#include <cstdint>
#include <string>

#include "binary/object/binary.h"
#include "binary/decode/func.h"

namespace qelt::test {

// Flag names, named bits first in table order, then the unnamed ones
// ("cross_class", "fusible", "push_pop", "nop", "opaque", "early_clobber").
std::string flag_text(uint32_t flags);

// The memory operand as "base=rsp index=- scale=1 disp=8 size=8" plus " rip"
// and " seg" when set; "-" without one.
std::string mem_text(const binary& bin, const insn& i);

// Unit name of an optional unit, "-" for none.
std::string unit_text(const binary& bin, int unit);

// Unit names of a register set in ascending order, blank-separated.
std::string units_text(const binary& bin, const reg_set& s);

// Every decoded fact of an instruction on one line.
std::string describe(const binary& bin, const insn& i);

}  // namespace qelt::test
