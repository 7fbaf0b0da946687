// Where a loop of one build comes from in the source, in a form that the
// loop of another build can be compared with: its inlining frames by their
// functions and files, the lines of its head and of the call sites, and the
// lines its head, back edges and exits span.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelt {

struct dwarf_reader;
struct func;
struct loop;

// A source file as two builds of one program both name it: the last two
// components of its path with "." and ".." resolved, so that builds made in
// two directories (or one spelling "lib/./x.c", the other "lib/x.c") agree.
std::string source_file_key(std::string_view path);

// A function name without an ISA suffix ("_sse2", "_avx2", "_avx512", ...):
// functions made from one template for several instruction sets are one
// function's counterparts.
std::string_view isa_free_name(std::string_view name);

// One frame of a loop's place: the function (without ISA suffix), its file
// (source_file_key) and the line in it: the call site of the frame inside
// it, or for the loop's own function the loop's head.
struct place_frame {
  std::string function;
  std::string file;
  uint32_t line = 0;

  friend bool operator==(const place_frame&, const place_frame&) = default;
};

// Lines lo..hi of one frame.
struct line_span {
  uint32_t lo = 0;
  uint32_t hi = 0;

  bool holds(uint32_t line) const { return line >= lo && line <= hi; }
  friend bool operator==(const line_span&, const line_span&) = default;
};

struct source_place {
  // Outermost first; the last is the loop's own function: the innermost
  // frame that its head and back edges share.
  std::vector<place_frame> frames;
  // Per frame, the lines that the loop's head, back edges and exits have in
  // it (those whose frames agree with `frames` down to it).
  std::vector<line_span> spans;
  // The own function's name as the debug information gives it.
  std::string own_function;
  // Per frame, its file as the debug information names it.
  std::vector<std::string> paths;
  // Per frame, how many of the loop's instructions lie in it: their frames
  // are these frames down to it (inlined code of it included).
  std::vector<uint32_t> insns_within;
};

// The loop's place from the debug information of `f` (read through `dw`, its
// binary's reader); none without it, or when its head and back edges share no
// frame.
std::optional<source_place> loop_place(const dwarf_reader* dw, const func& f, const loop& l);

// Two compilers place a loop's head on its condition or on its body, a few
// lines apart for most loops: heads further apart are one loop only when the
// two loops span much the same lines of one function and one head lies
// within the lines the other loop spans (a long do-while headed at its body
// in one build and at its condition in the other).
inline constexpr uint32_t max_head_line_distance = 3;

// How two places compare: whether they may be one loop, and how alike
// their lines are. Frames are compared down to the shorter place's own
// function: a helper inlined at the innermost end of one side only (both
// the head and the back edges in it) does not decide, as long as at least a
// quarter of that side's loop lies outside the helper (a loop of the helper
// itself is another loop than one around its call).
struct place_match {
  bool agree = false;       // may be one loop
  bool same_head = false;   // the heads at one line of the compared own function
  bool same_sites = false;  // every compared call site at the same line
  // The sum of the distances between the compared call sites' lines.
  uint32_t site_distance = 0;
};

// The places of a loop of A and a loop of B: the same functions in the same
// files at every compared frame, and heads close (max_head_line_distance)
// or, at the same depth, one within the other's span of much the same lines;
// loops of two ISA variants of one function agree wherever their heads are.
place_match compare_places(const source_place& a, const source_place& b);

// The frames' functions and files, without lines: the copies of one
// inlined loop at several call sites share it.
std::string chain_key(const source_place& p);

}  // namespace qelt
