// Text names for code addresses and mangled function names, for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "binary/object/binary.h"
#include "binary/object/demangle.h"

namespace qelt {

// Names address `address` of section `section`: the demangled name of the
// nearest function symbol at or below it when that function contains it, with
// "+0x.." when the address is not its start ("main+0x1f"); otherwise the bare
// address ("0x4a2c"), or "name@plt" for the start of a PLT stub. Names of 61
// characters or more are replaced by their short form.
std::string address_label(const binary& bin, uint32_t section, uint64_t address);

// Appends address_label's text to `out`, without a string of its own.
void append_address_label(std::string& out, const binary& bin, uint32_t section,
                          uint64_t address);

// The first part of address_label: the name of the function symbol that
// contains the address ("main", "main+0x1f"), or nullopt.
std::optional<std::string> function_label(const binary& bin, uint32_t section, uint64_t address);

// The reference text of the relocation `rel` of `bin.relocation_names`,
// whose field lies in an instruction that ends at `insn_end`: its name, or
// for a relocation through a section symbol the place it points at: the
// function there (as function_label names it), else the section's name with
// the offset ("section+0x40"; the name alone at offset 0).
std::string relocation_label(const binary& bin, const relocation_map::value_type& rel,
                             uint64_t insn_end);

// The short form of a raw (mangled or plain) symbol name: (qualified name
// without template arguments, parameters or clone suffix, base name), such as
// ("std::vector::_M_realloc_append", "_M_realloc_append").
std::pair<std::string, std::string> short_name(std::string_view name);

// The same for a caller that has parsed the name's stem already:
// `stem_parts` is itanium_function_parts of `name` cut at stem_cut, which
// is the costly part of the work.
std::pair<std::string, std::string> short_name(std::string_view name,
                                               std::optional<function_parts> stem_parts);

}  // namespace qelt
