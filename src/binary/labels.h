// Text names for code addresses and mangled function names, for people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "binary/binary.h"

namespace qelt {

// Names address `address` of section `section`: the demangled name of the
// nearest function symbol at or below it when that function contains it, with
// "+0x.." when the address is not its start ("main+0x1f"); otherwise the bare
// address ("0x4a2c"), or "name@plt" for the start of a PLT stub. Names of 61
// characters or more are replaced by their short form.
std::string address_label(const binary& bin, uint32_t section, uint64_t address);

// The short form of a raw (mangled or plain) symbol name: (qualified name
// without template arguments, parameters or clone suffix, base name), such as
// ("std::vector::_M_realloc_append", "_M_realloc_append").
std::pair<std::string, std::string> short_name(std::string_view name);

}  // namespace qelt
