// The steps of an alignment of two instruction streams, as the aligner
// (myers.h) makes them and the comparison of two regions reads them.
#pragma once

#include <cstdint>
#include <optional>

namespace qelt {

// One step of an alignment. Positions index a region's `insns` list.
struct align_op {
  char op = '=';              // '=' aligned, '-' in A alone, '+' in B alone
  std::optional<int32_t> a;   // present for '=' and '-'
  std::optional<int32_t> b;   // present for '=' and '+'

  friend bool operator==(const align_op&, const align_op&) = default;
};

}  // namespace qelt
