// Function symbols looked up by name, through an index of the binary's
// symbol table by name made on the first lookup.
#pragma once

#include <string_view>

namespace qelt {

struct binary;
struct symbol;

// The first function symbol of the table named exactly `name`; null when
// there is none. A sorted index of the names is made on the first call (once,
// also when threads call at the same time); the table must not change after.
const symbol* function_by_name(const binary& bin, std::string_view name);

}  // namespace qelt
