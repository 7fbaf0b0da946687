// The --list mode: per binary its path, then the function symbols that the
// collected regions refer to.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace llvm {
class raw_ostream;
}

namespace qelt {

struct build_caches;
struct symbol;

// One listing line: address, size, demangled name and the suffix tag.
std::string list_line(const symbol& sym);

// Writes the listing of every binary, in order, to `out`. Without specs every
// function symbol is listed; a failing spec prints its warning and the run
// goes on. Returns the exit status (0).
int run_list_mode(std::span<const std::unique_ptr<build_caches>> builds,
                  const std::vector<std::string>& specs, llvm::raw_ostream& out);

}  // namespace qelt
