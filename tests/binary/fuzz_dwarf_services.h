// What the DWARF fuzz targets ask of a loaded binary: source lines and
// inlining at every address of its first functions, their stack variables
// and parameters. The answers are summed only so that no call is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "binary/decode/func.h"
#include "binary/dwarf/dwarf.h"
#include "binary/dwarf/dwarf_context.h"
#include "binary/dwarf/params.h"
#include "binary/dwarf/stack_vars.h"
#include "binary/object/binary.h"

namespace qelt::test {

// Asks about the first `max_functions` function symbols of `bin`, at most
// `max_bytes` of each.
inline size_t ask_dwarf_services(const binary& bin, size_t max_functions, uint64_t max_bytes) {
  size_t sum = 0, functions = 0;
  const dwarf_reader dw(bin);
  for (const symbol& sym : bin.symbols) {
    if (!sym.is_function || ++functions > max_functions) continue;
    func f;
    f.binary = &bin;
    f.name = sym.name;
    f.demangled = sym.demangled;
    f.section = sym.section;
    f.lo = sym.address;
    f.hi = sym.address + std::min<uint64_t>(sym.size, max_bytes);
    for (uint64_t a = f.lo; a < f.hi; ++a)
      if (auto s = source_frames(dw, f, a)) sum += s->file.size() + s->line;
    if (auto fv = stack_variables(dw, f)) sum += fv->vars.size();
    sum += function_params(dw, f).size();
  }
  return sum;
}

}  // namespace qelt::test
