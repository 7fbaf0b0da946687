#include "report/report.h"

#include <string>

#include "analysis/region_analysis.h"
#include "analysis/compare/region_comparison.h"
#include "binary/machine/cpu.h"
#include "core/fmt.h"
#include "llvm/Support/raw_ostream.h"
#include "report/diff_section.h"
#include "report/json_analysis.h"
#include "report/json_document.h"
#include "report/overview.h"
#include "analysis/compare/pair_regions.h"
#include "report/region_section.h"
#include "report/report_options.h"
#include "report/sections.h"
#include "report/text.h"
#include "report/two_build_overview.h"

namespace qelt {

namespace {

void print_cpu_header(llvm::raw_ostream& out, const cpu_model& cpu) {
  out << "   cpu ";
  write_coloured(out, llvm::raw_ostream::MAGENTA, true, cpu.name);
  if (!cpu.model_of.empty())
    write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                   "  sched model shared with " + cpu.model_of + " (no dedicated LLVM model)");
  if (cpu.dispatch_override)
    write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                   qelt::format("  dispatch width {} (overrides model)", cpu.dispatch_width));
  // A CPU with a measured architecture whose block the build left out.
  if (!cpu.forms && cpu.traits && !cpu.traits->tavlo_arch.empty())
    write_coloured(out, llvm::raw_ostream::BRIGHT_BLACK, false,
                   "  no measurements built in (LLVM's scheduling model)");
  out << "\n";
}

// About what the text section of `ra` takes: a line per listed instruction
// (of some 150 bytes without the optional lanes and notes) and the lines of
// its units, paths and findings. A section that outgrows it grows its string.
size_t section_bytes_guess(const region_analysis& ra, const report_options& options) {
  size_t bytes = 1024;
  for (const cpu_result& cr : ra.cpus) {
    bytes += 256 + 160 * cr.findings.size();
    for (const unit_estimate& e : cr.estimates) bytes += 128 + 200 * e.paths.size();
  }
  if (options.listing) bytes += 160 * ra.insns.size();
  return bytes;
}

}  // namespace

void print_report(llvm::raw_ostream& out, const report_input& in) {
  for (const cpu_model* cpu : in.cpus)
    if (cpu) print_cpu_header(out, *cpu);
  if (in.overview && in.two_builds) {
    if (in.ranked != nullptr) print_two_build_overview(out, *in.ranked, in.options);
    return;
  }
  if (in.overview) {
    if (!in.rows.empty())
      print_overview(out, in.rows, in.order, in.options);
    else
      print_overview(out, in.a, in.order, in.options);
    return;
  }
  const bool colours = out.colors_enabled();
  auto text_of = [&](auto print, size_t expected_bytes) {
    // Each thread keeps its stream from section to section. It writes into
    // the section's string, made with room for what the section is expected
    // to hold, through a small buffer of its own: a section is written in
    // many short pieces (a cell, a blank, a colour), which the buffer takes
    // inline, where an unbuffered stream passes each one through two calls
    // to the string.
    thread_local std::string text;
    thread_local llvm::raw_string_ostream buffer(text);
    if (buffer.GetBufferSize() == 0) buffer.SetBufferSize(4096);
    buffer.enable_colors(colours);
    text.reserve(expected_bytes);
    print(buffer);
    buffer.flush();
    std::string section = std::move(text);
    text = std::string();
    return section;
  };
  auto write = [&](std::string& text) { out << text; };
  if (in.two_builds) {
    write_sections(
        in, in.pairs.size(),
        [&](size_t k) {
          // The driver keeps only two-sided pairs here; any other entry has
          // nothing to compare and is passed over.
          if (!pair_compared(in, k)) return std::string();
          const region_pair& p = in.pairs[k];
          return text_of(
              [&](llvm::raw_ostream& buffer) {
                print_region_diff(buffer, in.a[*p.a], in.b[*p.b], in.comparisons[k], in.options,
                                  p.by_position);
              },
              section_bytes_guess(in.a[*p.a], in.options) +
                  section_bytes_guess(in.b[*p.b], in.options));
        },
        write);
    return;
  }
  write_region_sections(
      in,
      [&](const region_analysis& ra) {
        return text_of([&](llvm::raw_ostream& buffer) { print_region(buffer, ra, in.options); },
                       section_bytes_guess(ra, in.options));
      },
      write);
}

void write_json_report(llvm::raw_ostream& out, const report_input& in) {
  write_json_document(out, [&](llvm::json::OStream& json) { json_analysis_body(in, json); });
}

}  // namespace qelt
