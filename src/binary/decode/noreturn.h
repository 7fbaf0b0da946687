// Functions that never return to their caller, and the calls that go to
// them: the basic blocks end at such a call, since the code after it (often
// a landing pad or the next function's cold part) is not its successor.
#pragma once

#include <string_view>

#include "binary/object/binary.h"
#include "binary/decode/func.h"

namespace qelt {

// `name` (raw, as symbol tables and PLT entries give it, or demangled, as
// relocation texts give it) is a function that never returns: it throws,
// resumes unwinding, jumps away or ends the process or thread.
bool noreturn_function(std::string_view name);

// The decoded call `call` of section `section`, whose relocation (when one
// lies in it) is `rel`, goes to a function that never returns, named by that
// relocation, by the PLT stub at its target, or by a function symbol that
// starts at its target.
bool call_never_returns(const binary& bin, uint32_t section, const insn& call,
                        const relocation_map::value_type* rel);

}  // namespace qelt
