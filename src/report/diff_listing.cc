/*
 * Prints two instruction streams side by side by walking the alignment steps once. Each step
 * becomes a plain, changed or differing row, and long plain runs are folded in the middle. The
 * cells come from side_cell, which pads them to one width so that the separators line up.
 */
#include "report/diff_listing.h"

#include <vector>

#include "analysis/region_analysis.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/report_options.h"
#include "report/text.h"

namespace qelt {

namespace {

using colours = llvm::raw_ostream::Colors;

// An aligned run longer than this is shortened to its ends.
constexpr size_t max_full_run = 8;
// Twice this must not exceed max_full_run, or the two ends could overlap and the count of hidden
// rows could wrap below zero.
constexpr size_t run_end_rows = 3;

// Holds references only, so it must not outlive the print call that builds it.
struct side_context {
  llvm::raw_ostream& out;
  uint32_t half;
  const region_analysis& a;
  const region_analysis& b;
};

// A record without a function yields a shared empty one, whose lack of instructions makes
// side_cell return blanks.
const func& func_of(const region_analysis& ra) {
  static const func none;
  return ra.func ? *ra.func : none;
}

std::string cell_a(const side_context& c, std::optional<int32_t> p) {
  return side_cell(c.half, func_of(c.a), c.a.insns, p);
}

std::string cell_b(const side_context& c, std::optional<int32_t> p) {
  return side_cell(c.half, func_of(c.b), c.b.insns, p);
}

void separator(llvm::raw_ostream& out) {
  write_coloured(out, colours::BRIGHT_BLACK, false, " │ ");
}

void print_side_rows(const side_context& c, const align_op* first, const align_op* end) {
  for (const align_op* s = first; s != end; ++s) {
    write_coloured(c.out, colours::BRIGHT_BLACK, false, "   ");
    c.out << cell_a(c, s->a);
    separator(c.out);
    c.out << cell_b(c, s->b) << "\n";
  }
}

// A row of an instruction that one build alone has.
void print_change_row(const side_context& c, const align_op& s) {
  // Any step that is neither '=' nor '-' is shown as an addition.
  const bool removed = s.op == '-';
  write_coloured(c.out, removed ? colours::RED : colours::GREEN, true, removed ? " - " : " + ");
  write_coloured(c.out, colours::RED, false, cell_a(c, s.a));
  separator(c.out);
  write_coloured(c.out, colours::GREEN, false, cell_b(c, s.b));
  c.out << "\n";
}

// A row of two aligned instructions of one operation that are different
// code (another register, immediate or target).
void print_differing_row(const side_context& c, const align_op& s) {
  write_coloured(c.out, colours::YELLOW, true, " ~ ");
  write_coloured(c.out, colours::YELLOW, false, cell_a(c, s.a));
  separator(c.out);
  write_coloured(c.out, colours::YELLOW, false, cell_b(c, s.b));
  c.out << "\n";
}

}  // namespace

// A width of 120 gives cells of 56, and a row of 3 + 56 + 3 + 56 = 118 columns with its mark and
// separator. The lower limit also keeps the unsigned subtraction from wrapping.
uint32_t side_half_width(uint32_t width) { return width >= 70 ? (width - 8) / 2 : 30; }

std::string side_cell(uint32_t half, const func& f, std::span<const uint32_t> list,
                      std::optional<int32_t> position) {
  std::string text;
  // Each test guards the next: the position must exist and lie in the list before the list entry
  // can be read and checked against the function's instructions.
  if (position && *position >= 0 && static_cast<size_t>(*position) < list.size() &&
      list[*position] < f.insns.size()) {
    const insn& in = f.insns[list[*position]];
    text = visible_elided(qelt::format("{:8x} {:>2} {}", in.address, in.live_vec, in.text()), half);
  }
  // Padded in display columns, so that the separators stay in line.
  return qelt::format("{:<{}}", text, half);
}

void print_diff_listing(llvm::raw_ostream& out, const region_analysis& a,
                        const region_analysis& b,
                        const std::optional<std::vector<align_op>>& al,
                        const report_options& options, const std::vector<bool>& differs) {
  if (!options.listing) return;
  if (!al) {
    write_coloured(out, colours::BRIGHT_BLACK, false,
                   "   (instruction streams too different to align)\n");
    return;
  }
  out << "\n";
  const side_context c{out, side_half_width(options.width), a, b};
  const std::vector<align_op>& steps = *al;
  // Steps beyond the end of differs count as the same code, so an empty vector turns every '='
  // step into a plain row.
  auto same = [&](size_t k) {
    return steps[k].op == '=' && (k >= differs.size() || !differs[k]);
  };
  for (size_t i = 0; i < steps.size();) {
    if (!same(i)) {
      if (steps[i].op == '=')
        print_differing_row(c, steps[i]);
      else
        print_change_row(c, steps[i]);
      ++i;
      continue;
    }
    // same(i) holds here, so the run has at least one step and the outer loop always advances.
    size_t end = i;
    while (end < steps.size() && same(end)) ++end;
    // A run of 8 prints in full; a run of 20 prints 3 rows, "... 14 aligned ..." and 3 more.
    const size_t n = end - i;
    const align_op* run = steps.data() + i;
    if (n <= max_full_run) {
      print_side_rows(c, run, run + n);
    } else {
      print_side_rows(c, run, run + run_end_rows);
      write_coloured(out, colours::BRIGHT_BLACK, false,
                     qelt::format("     ... {} aligned ...\n", n - 2 * run_end_rows));
      print_side_rows(c, run + n - run_end_rows, run + n);
    }
    i = end;
  }
}

}  // namespace qelt
