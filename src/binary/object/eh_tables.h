// The exception tables of an ELF file: the frame descriptions of .eh_frame
// with the language-specific data (.gcc_except_table) they point at, read
// for their call-site tables. A call inside a call-site range that names a
// landing pad continues there when what it calls throws: the values that
// the pad reads live across the call although no branch leads to the pad.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qelt {

struct binary;

// One call-site range of a function, with the landing pad its calls unwind
// to, all in the section of the function's code.
struct unwind_site {
  uint64_t lo = 0;   // first byte of the range
  uint64_t hi = 0;   // end of the range, exclusive
  uint64_t pad = 0;  // address of the landing pad
};

// The frame descriptions of a binary that carry language-specific data: per
// description the code range it covers and where its data lies.
struct eh_frame_index;

// The call-site ranges with a landing pad of every frame description that
// covers part of [lo, hi) of code section `section`, in address order. Empty
// for files other than ELF, without exception tables, or where a table is
// malformed (the rest of the file's tables still count). `index` is
// read_eh_frames of `bin`; safe on many threads at once.
std::vector<unwind_site> landing_pad_sites(const eh_frame_index& index, const binary& bin,
                                           uint32_t section, uint64_t lo, uint64_t hi);

// The index of the frame descriptions of `bin` (empty for files other than
// ELF).
std::shared_ptr<const eh_frame_index> read_eh_frames(const binary& bin);

}  // namespace qelt
