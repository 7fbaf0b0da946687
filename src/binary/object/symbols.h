// The symbol table of a binary: which symbols enter it and in what form, its
// order, the removal of repeated function symbols at one address, and the
// sizes given to function symbols that have none.
#pragma once

#include <compare>
#include <memory>
#include <string_view>
#include <vector>

#include "binary/object/symbol.h"

namespace llvm::object {
class ObjectFile;
class SymbolRef;
}

namespace qelt {

// Appends at most one record for `sym` to `out`: a function symbol of a code
// section, or a marker symbol ("qelt.begin.", "qelt.end.", "qelt.opaque.",
// "qelt.ec.") in one, of `object` whose sections are `sections`; both are
// only read, so several threads may add the symbols of one file to lists of
// their own. Symbols that cannot be read are left out without a
// word. The record's name and suffix are set; its demangled name and stem are
// left to demangle_symbols.
void add_symbol(const llvm::object::ObjectFile& object, const std::vector<section>& sections,
                const llvm::object::SymbolRef& sym, std::vector<symbol>& out);

// Gives every function symbol its demangled name and stem, on `width`
// threads: the names of a large binary cost more to demangle than the rest
// of its loading. The texts are kept in blocks appended to `texts` (one per
// slice of the table, of just their size), or are views of the name itself
// where demangling leaves it as it is.
void demangle_symbols(std::vector<symbol>& symbols, std::vector<std::unique_ptr<char[]>>& texts,
                      unsigned width);

// The table order: section, address, functions before markers, suffix, name.
std::strong_ordering symbol_order(const symbol& a, const symbol& b);

// The records of `parts` joined in order, sorted by symbol_order, with one
// function symbol per (section, address) kept, the first one (smallest
// suffix, then name), and every marker symbol: a list of exactly their size.
// The order is found on small keys and each record is moved once, where
// sorting the records themselves moves each of them many times.
std::vector<symbol> sorted_unique_symbols(std::vector<std::vector<symbol>> parts);

// The index of a finished table's function symbols by name that
// function_by_name (binary/object/function_names.h) searches: positions in
// `syms`, in order of name, then of the table.
std::vector<uint32_t> function_name_index(const std::vector<symbol>& syms);

// The position in `syms` of the first function symbol named exactly `name`,
// searched through `index` (function_name_index's); UINT32_MAX for none.
uint32_t function_named(const std::vector<symbol>& syms, const std::vector<uint32_t>& index,
                        std::string_view name);

// On a sorted, de-duplicated table: gives every function symbol of size 0 the
// distance to the next function of its section that starts after it, or to
// the end of its section. Sizes never reach past the section's end.
void size_functions(std::vector<symbol>& symbols, const std::vector<section>& sections);

// A symbol name as the tables keep it: without the leading "_" of Mach-O
// files, and cut before its first "@" (an ELF symbol version) unless it is
// an MSVC-mangled name (which begins with "?"). A view into `name`.
std::string_view clean_symbol_name(const llvm::object::ObjectFile& object, std::string_view name);

// What `object` writes before the names of C-level symbols and cleaning
// drops: "_" for Mach-O files, else nothing.
std::string_view dropped_name_prefix(const llvm::object::ObjectFile& object);

// Position of the stem/suffix cut of a name: the first "." at position 1 or
// later, or the name's length when there is none.
size_t stem_cut(std::string_view name);

}  // namespace qelt
