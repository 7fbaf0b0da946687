// Demangling of names read from untrusted files. LLVM's demanglers recurse
// once per nesting level of a name and print back-references in full, so a
// small crafted name can overflow the stack or expand to gigabytes. Every
// name of this system is demangled here, within fixed bounds; a name outside
// them stays as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qelt {

// Names longer than this are not demangled at all.
inline constexpr std::size_t demangle_input_cap = 16384;
// A name whose demangled text would be longer than this stays mangled.
inline constexpr std::size_t demangle_output_cap = 65536;
// Names up to this length are demangled on the calling thread's stack.
inline constexpr std::size_t demangle_direct_length = 1024;

// What llvm::demangle gives for `name` (Itanium, Rust, D or Microsoft
// schemes; `name` itself when it is none of them), or `name` unchanged when
// it lies outside the caps above.
std::string demangle_bounded(std::string_view name);

// The pieces of an Itanium function name that LLVM's partial demangler
// prints: the base name without template arguments, the enclosing scope and
// the return type (empty when there is none).
struct function_parts {
  std::string base;
  std::string scope;
  std::string return_type;
};

// The parts of `name` when the whole of it parses as an Itanium function
// name within the caps; nullopt otherwise (not mangled, not a function, out
// of bounds).
std::optional<function_parts> itanium_function_parts(std::string_view name);

}  // namespace qelt
