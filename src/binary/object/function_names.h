// Function symbols looked up by name, through an index of the binary's
// symbol table by name made when it is loaded, and by start address.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelt {

struct binary;
struct symbol;

// The first function symbol of the table named exactly `name`; null when
// there is none.
const symbol* function_by_name(const binary& bin, std::string_view name);

// The first function symbol (in table order) that starts exactly at
// `address` of section `section`; null when there is none.
const symbol* function_starting_at(const binary& bin, uint32_t section, uint64_t address);

}  // namespace qelt
