// Function symbols looked up by name, through an index of the binary's
// symbol table by name made when it is loaded, by start address and by an
// address inside them.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelt {

struct binary;
struct plt_entry;
struct symbol;

// The first function symbol of the table named exactly `name`; null when
// there is none.
const symbol* function_by_name(const binary& bin, std::string_view name);

// The first function symbol (in table order) that starts exactly at
// `address` of section `section`; null when there is none.
const symbol* function_starting_at(const binary& bin, uint32_t section, uint64_t address);

// The function symbol of `section` that holds `address`: the last function
// symbol at or before it, when its range covers it (a size of 0 counts as 1).
// Null when there is none.
const symbol* enclosing_function(const binary& bin, uint32_t section, uint64_t address);

// The PLT entry of `bin` that starts exactly at `address`, or null: what
// plt_entry_at(bin.plt_entries, address) finds, through the addresses.
const plt_entry* plt_entry_of(const binary& bin, uint64_t address);

// A call through the PLT stub that starts at `address`: the stub (null when
// none starts there) and the binary's own function of the stub's name (null
// when it defines none, as for a function of another library).
struct stub_call {
  const plt_entry* stub = nullptr;
  const symbol* defined = nullptr;
};
stub_call plt_call_at(const binary& bin, uint64_t address);

}  // namespace qelt
