// A bound on the bytes one build decodes. Function symbols may overlap (a
// size that runs past the next function, alternate entry points), and each
// distinct range is decoded on its own, so N symbols that all run to the end
// of a section would cost N times its size in instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelt {

struct binary;

// One range to decode: section index, [lo, hi).
struct decode_range {
  std::uint32_t section = 0;
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

// The bytes a build may decode in all: four times its code plus 1 MiB.
std::uint64_t decode_budget(const binary& bin);

// Charges the ranges, in order, with the bytes their decoding reads. Once
// the budget is spent, each later range that runs past the start of the next
// function symbol of its section is cut there, so that the rest costs at
// most one more pass over the code. Returns how many ranges were cut.
std::size_t bound_decode_work(const binary& bin, std::vector<decode_range>& ranges);

}  // namespace qelt
