#include "report/region_section.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/perf/path_latency.h"
#include "analysis/region_analysis.h"
#include "analysis/trips/trip_poly.h"
#include "analysis/trips/trip_text.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "binary/decode/insn_name.h"
#include "core/absl_view.h"
#include "core/fmt.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/raw_ostream.h"
#include "report/cycle_texts.h"
#include "report/listing.h"
#include "report/report_options.h"
#include "report/text.h"

namespace qelt {

namespace {

using colours = llvm::raw_ostream::Colors;

void grey(llvm::raw_ostream& out, std::string_view text) {
  write_coloured(out, colours::BRIGHT_BLACK, false, text);
}

template <class... Args>
void grey(llvm::raw_ostream& out, fmt::format_string<Args...> format, Args&&... args) {
  write_formatted(out, colours::BRIGHT_BLACK, false, format, std::forward<Args>(args)...);
}

// The nonzero lowering classes as "move 3 · narrowing 1", appended to `buf`;
// whether there was one.
bool append_class_list(fmt::memory_buffer& buf, const region_summary& s) {
  bool any = false;
  for (size_t c = 1; c < s.classes.size(); ++c) {
    if (s.classes[c] == 0) continue;
    if (any) append(buf, " · ");
    fmt::format_to(fmt::appender(buf), "{} {}", lowering_class_names[c], s.classes[c]);
    any = true;
  }
  return any;
}

// A line of texts and counts put together: what a format of "{}" fields
// over them gives, without reading a format on every region.
struct pieces {
  fmt::memory_buffer buf;
  pieces& operator()(std::string_view text) {
    append(buf, text);
    return *this;
  }
  pieces& operator()(std::integral auto n) {
    const fmt::format_int digits(n);
    append(buf, std::string_view(digits.data(), digits.size()));
    return *this;
  }
  // "{:#x}" of `v`.
  pieces& hex(uint64_t v) {
    append(buf, "0x");
    append_digits(buf, v, 16);
    return *this;
  }
  std::string_view text() const { return view(buf); }
};

void print_title(llvm::raw_ostream& out, const region_analysis& ra, const func& f,
                 const region_summary& s) {
  out << "\n";
  write_title(out, title_rule, visible(ra.name));
  out << "\n   ";
  const llvm::StringRef file =
      f.binary ? llvm::sys::path::filename(f.binary->file_path) : llvm::StringRef();
  const std::string_view section = f.binary && f.section < f.binary->sections.size()
                                       ? std::string_view(f.binary->sections[f.section].name)
                                       : std::string_view();
  pieces line;
  line(visible(std::string_view(file)))("  ")(visible(section))("  ").hex(f.lo)("..").hex(f.hi);
  line("  ")(s.bytes)(" B  ")(s.insns)(" insns");
  grey(out, line.text());
  if (ra.name != f.demangled) {
    line.buf.clear();
    line("  in ")(visible_elided(f.demangled, 80));
    grey(out, line.text());
  }
}

void print_counters(llvm::raw_ostream& out, const func& f, const region_summary& s) {
  pieces frame;
  frame(f.frame_size)(" B");
  if (f.frame_pointer) frame(" +fp");
  if (f.realign) frame(" align ")(f.realign);
  if (f.pushes) frame(" pushes ")(f.pushes);
  // Cycles that are no loop are named only where there are some: their
  // code repeats without a loop, unit or trip count of its own.
  pieces line;
  line("\n   uops ")(s.uops)("  loops ")(s.loops);
  if (s.irreducible) line("  irreducible ")(s.irreducible);
  line("  calls ")(s.calls)("  frame ")(frame.text());
  line("\n   regs used gpr ")(s.regs_used.gpr)(" vec ")(s.regs_used.vec)(" k ")(s.regs_used.mask);
  line(" · peak live gpr ")(s.peak_live.gpr)("/")(f.gpr_avail)(" vec ")(s.peak_live.vec)("/");
  line(f.vec_avail)(" k ")(s.peak_live.mask)("/")(f.mask_avail);
  line(" · width xmm ")(s.xmm)(" ymm ")(s.ymm)(" zmm ")(s.zmm)("\n   ");
  out << line.text();
  const bool spills = s.spill_stores + s.spill_reloads + s.spill_folded != 0;
  pieces spill;
  spill("spills: ")(s.spill_stores)(" stores, ")(s.spill_reloads)(" reloads, ")(s.spill_folded);
  spill(" folded (")(s.spill_in_loops)(" in loops, ")(s.spill_in_registers)(" in registers)");
  write_coloured(out, spills ? colours::YELLOW : colours::GREEN, false, spill.text());
  pieces loads;
  loads("  · invariant loads in loops ")(s.invariant_loads_in_loops)(" · callee-saved saves ");
  loads(s.callee_saved_saves)(", restores ")(s.callee_saved_restores);
  grey(out, loads.text());
  pieces branches;
  branches("\n   branches ")(s.branches)(" (cond ")(s.cond_branches)(", ")(s.cond_branches_in_loops);
  branches(" in loops) · stack refs ")(s.stack_refs)(" (")(s.stack_refs_in_loops);
  branches(" in loops) · dead defs ")(s.dead_defs)(" · probes ")(s.probes)("\n");
  out << branches.text();
  fmt::memory_buffer classes;
  append(classes, "   classes: ");
  if (append_class_list(classes, s)) {
    append(classes, "\n");
    grey(out, view(classes));
  }
  if (f.cfg_approximate) grey(out, "   indirect jumps present: CFG/liveness approximate\n");
}

void print_cpu_line(llvm::raw_ostream& out, const region_analysis& ra, const cpu_result& cr) {
  static const cpu_model no_cpu;
  const cpu_model& cpu = cr.cpu ? *cr.cpu : no_cpu;
  out << "\n ";
  pieces name;
  name("▸ ")(cpu.name);
  write_coloured(out, colours::MAGENTA, true, name.text());
  if (!cpu.model_of.empty()) grey(out, "  (sched model of {})", cpu.model_of);
  if (cpu.dispatch_override) grey(out, "  dispatch {}", cpu.dispatch_width);
  if (cpu.forms) {
    const double n = ra.insns.empty() ? 1.0 : static_cast<double>(ra.insns.size());
    // Measured forms may still take their ports or latency from LLVM (a
    // table without them): the share of the region that does is named.
    auto share = [&](uint64_t count) { return 100.0 * static_cast<double>(count) / n; };
    pieces line;
    auto percent = [&](uint64_t count) {
      append_fixed(line.buf, share(count), 0);
      line("%");
    };
    line("  costs: tavlo ")(cpu.traits ? cpu.traits->tavlo_arch : std::string_view())(" ");
    percent(cr.coverage.measured - cr.coverage.borrowed);
    // Forms the CPU's own table lacks may come from the table of the CPU
    // whose scheduling model it shares.
    if (cr.coverage.borrowed != 0 && cpu.borrows_from) {
      line(", ")(cpu.borrows_from->tavlo_arch)(" ");
      percent(cr.coverage.borrowed);
    }
    if (cr.coverage.llvm_ports != 0 || cr.coverage.llvm_latency != 0) {
      line(" (");
      if (cr.coverage.llvm_ports != 0) {
        line("ports from llvm ");
        percent(cr.coverage.llvm_ports);
      }
      if (cr.coverage.llvm_latency != 0) {
        line(cr.coverage.llvm_ports != 0 ? ", " : "")("latency from llvm ");
        percent(cr.coverage.llvm_latency);
      }
      line(")");
    }
    line(", llvm ");
    percent(cr.coverage.modelled);
    grey(out, line.text());
  }
  out << "\n";
}

// Whether unit `k` is left out of the growth only because its count per call
// is unknown: its loop (for the region unit, the loop around its entry) has
// a count per entry (one that names values an enclosing loop changes, or
// one inside a loop without a count) and the unit a bound, but either
// polynomial per call is missing.
bool only_per_call_unknown(const region_analysis& ra, const cpu_result& cr, uint64_t k) {
  if (!ra.func || k >= ra.units.size()) return false;
  if (!ra.func->trips.note.empty()) return false;
  if (k >= cr.estimates.size() || !cr.estimates[k].status.ok() || cr.estimates[k].paths.empty())
    return false;
  const std::optional<uint32_t> l = counting_loop(*ra.func, ra.units[k]);
  if (!l) return false;
  const loop_trip& t = trip_of(ra.func->trips, *l);
  return (t.kind == trip_kind::scaling || t.kind == trip_kind::bounded) &&
         !(t.per_call_least && t.per_call_most);
}

void print_growth_line(llvm::raw_ostream& out, const region_analysis& ra, const cpu_result& cr) {
  const growth& g = cr.total_growth;
  if (!g.rate && g.unknown_units.empty() && !g.per_call) return;
  out << "   growth ";
  if (g.rate)
    write_coloured(out, colours::YELLOW, true, visible(cycles_range(*g.rate)));
  else if (g.per_call)
    write_coloured(out, colours::YELLOW, true, cycles_per_call(*g.per_call));
  else
    out << "unknown";
  std::vector<uint64_t> uncounted, per_call;
  for (uint64_t k : g.unknown_units)
    (only_per_call_unknown(ra, cr, k) ? per_call : uncounted).push_back(k);
  std::string excluded;
  if (!uncounted.empty()) excluded = join_excluded(ra, uncounted) + " (iterations unknown)";
  if (!per_call.empty())
    excluded += (excluded.empty() ? "" : ", ") + join_excluded(ra, per_call) +
                " (iterations per call unknown)";
  if (!excluded.empty()) grey(out, "  excludes " + excluded);
  out << "\n";
}

// The trip line of unit `k`: its trips (or why there are none) and its
// growth; empty when there is nothing to say.
std::string trip_line(const region_analysis& ra, const cpu_result& cr, size_t k) {
  const func& f = *ra.func;
  const unit& u = ra.units[k];
  if (!f.trips.note.empty()) return "trips: " + f.trips.note;
  std::string s;
  if (u.is_loop()) {
    const loop_trip& t = trip_of(f.trips, *u.loop_index);
    if (t.kind == trip_kind::unreached) return loop_trip_words(f.trips, t);
    s = loop_trip_words(f.trips, t);
    const bool nested = *u.loop_index < f.loops.size() && f.loops[*u.loop_index].parent;
    if (nested && t.per_call_most)
      s += " per entry, " + poly_text(f.trips, *t.per_call_most) + " per call";
  } else if (!u.entries.empty() && u.entries.front() < f.blocks.size()) {
    const uint32_t first = f.blocks[u.entries.front()].first;
    if (first < f.insns.size() && f.insns[first].innermost_loop) {
      const loop_trip& t = trip_of(f.trips, *f.insns[first].innermost_loop);
      if (t.per_call_most) s = "runs " + poly_text(f.trips, *t.per_call_most) + " per call";
    }
  }
  if (const std::optional<growth_rate>& r = cr.unit_growths[k].rate)
    s += (s.empty() ? "" : " · ") + cycles_range(*r);
  else if (const std::optional<cycle_total>& t = cr.unit_growths[k].per_call)
    s += (s.empty() ? "" : " · ") + cycles_per_call(*t);
  return s;
}

// The first `words` words of the instructions' texts (prefix and mnemonic,
// or the mnemonic), once each, joined by ", ". An instruction decoded without
// its text gives its mnemonic, the text's first word.
std::string insn_words(const func& f, const std::vector<uint32_t>& insns, int words) {
  std::vector<std::string> names;
  for (uint32_t k : insns) {
    if (k >= f.insns.size()) continue;
    const insn& in = f.insns[k];
    std::string_view text = in.text().empty() ? in.mnemonic() : in.text();
    std::string name;
    for (int word = 0; word < words && !text.empty(); ++word) {
      const size_t end = std::min(text.find(' '), text.size());
      if (!name.empty()) name += ' ';
      name += text.substr(0, end);
      text.remove_prefix(end);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (size_t n = 0; n < names.size(); ++n) out += (n ? ", " : "") + names[n];
  return out;
}

// What a path's bound leaves out: " + " and the rep string instructions
// (prefix and mnemonic, once each) whose every count adds to it.
std::string per_count_text(const func& f, const std::vector<uint32_t>& reps) {
  return " + " + insn_words(f, reps, 2) + " per count";
}

// What a path's bound rests on that is no floor: LLVM's single latency of
// divisions and square roots, whose real cost follows their operands.
std::string data_dependent_text(const func& f, const std::vector<uint32_t>& insns) {
  return " on LLVM's latency of " + insn_words(f, insns, 1) + " (data-dependent)";
}

// What a path's bound, and so the growth, leaves out for want of cost data:
// the instructions' names, once each, as the no-sched-data findings name
// them.
std::string no_cost_text(const func& f, const std::vector<uint32_t>& insns) {
  std::vector<std::string> names;
  for (uint32_t k : insns)
    if (k < f.insns.size())
      if (std::string name = insn_name(f.insns[k]);
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(std::move(name));
  std::string out;
  for (size_t n = 0; n < names.size(); ++n) out += (n ? ", " : "") + names[n];
  return " (bound and growth leave out " + out + ": no cost data)";
}

// The chain texts of one CPU model's paths, in the order its units and
// paths are written, kept for the next model: the models of a region mostly
// find the same chains, whose texts are then made once.
struct chain_texts {
  struct made {
    const dep_chain* chain = nullptr;
    std::string text;
  };
  std::vector<made> before, now;
  size_t next = 0;  // the index in `before` of the path being written

  void next_model(const cpu_result& cr) {
    std::swap(before, now);
    now.clear();
    size_t paths = 0;
    for (const unit_estimate& e : cr.estimates) paths += e.paths.size();
    now.reserve(paths);
    next = 0;
  }

  // chain_text of `c`, taken from the previous model's path at the same
  // place when that path has the same chain.
  const std::string& text_of(const func& f, const dep_chain& c) {
    const size_t at = next++;
    if (at < before.size() && before[at].chain != nullptr && same_chain(*before[at].chain, c)) {
      now.push_back({&c, std::move(before[at].text)});
    } else {
      now.push_back({&c, chain_text(f, c)});
    }
    return now.back().text;
  }

  static bool same_chain(const dep_chain& a, const dep_chain& b) {
    return a.reg == b.reg && a.reg_known == b.reg_known && a.iterations == b.iterations &&
           a.chain.size() == b.chain.size() &&
           std::equal(a.chain.begin(), a.chain.end(), b.chain.begin());
  }
};

void print_unit(llvm::raw_ostream& out, const region_analysis& ra, const cpu_result& cr,
                size_t k, chain_texts& chains) {
  const func& f = *ra.func;
  const unit& u = ra.units[k];
  const size_t n = u.paths.size();
  out << "   ";
  write_coloured(out, colours::WHITE, true, u.label);
  pieces line;
  fmt::memory_buffer& text = line.buf;
  if (u.is_loop() && *u.loop_index < f.loops.size()) {
    const loop& l = f.loops[*u.loop_index];
    const region_summary& ls = ra.loop_summaries[*u.loop_index];
    line("  depth ")(l.depth)("  ")(ls.insns)(" insns  ")(l.hi - l.lo)(" B  ")(ls.cond_branches);
    line(" cond branches");
    if (ls.calls) append(text, "  calls");
    if (ls.branches >= 2) append(text, "  internal branches");
    const size_t before = text.size();
    append(text, "  ");
    if (!append_class_list(text, ls)) text.resize(before);
  } else {
    line("  ")(u.insns.size())(" insns");
  }
  line("  ")(n)(u.paths_capped ? "+" : "")(" path")(n != 1 || u.paths_capped ? "s" : "");
  line("  cycles/")(u.is_loop() ? "iter" : "pass");
  grey(out, view(text));
  out << "\n";

  // Trip and growth texts name the function's inputs, whose names come from
  // the binary.
  if (std::string s = trip_line(ra, cr, k); !s.empty()) {
    line.buf.clear();
    line("     ")(visible(s))("\n");
    grey(out, line.text());
  }

  const unit_estimate& e = cr.estimates[k];
  if (!e.status.ok()) {
    write_formatted(out, colours::RED, false, "     no bounds: {}\n",
                    from_absl(e.status.message()));
    return;
  }
  for (size_t j = 0; j < e.paths.size(); ++j) {
    const path_estimate& p = e.paths[j];
    line.buf.clear();
    line("     path ")(j + 1)("  bound ");
    out << line.text();
    fmt::memory_buffer figures;
    append_fixed(figures, p.bound, 2);
    write_coloured(out, colours::YELLOW, true, view(figures));
    if (!p.per_count_excluded.empty()) grey(out, per_count_text(f, p.per_count_excluded));
    if (!p.llvm_data_dependent.empty()) grey(out, data_dependent_text(f, p.llvm_data_dependent));
    if (!p.no_cost_excluded.empty()) grey(out, visible(no_cost_text(f, p.no_cost_excluded)));
    out << " → ";
    write_coloured(out, colours::YELLOW, true, limiter_name(p.limiter));
    const std::string& chain = chains.text_of(f, u.is_loop() ? p.recurrence : p.critical_path);
    line.buf.clear();
    if (!chain.empty()) line(" ")(chain);
    cost_cell(out, p, limiter::latency, line.text(), p.latency);
    const std::string_view ports = ports_unit(p);
    line.buf.clear();
    if (!ports.empty()) line(" (")(ports)(")");
    cost_cell(out, p, limiter::ports, line.text(), p.ports);
    cost_cell(out, p, limiter::dispatch, "", p.dispatch);
    figures.clear();
    append(figures, "  uops ");
    append_fixed(figures, p.uops_per_iter, 1);
    append(figures, " macro-fused ");
    append_fixed(figures, p.fused_per_iter, 0);
    append(figures, "\n");
    grey(out, view(figures));
  }
  if (u.paths_capped) grey(out, "     + more paths, not listed (at most {})\n", max_paths);
}

// `text` and blanks up to `width` bytes, in `buf` (emptied first): "{:<N}"
// of an ASCII text.
std::string_view left_justified(fmt::memory_buffer& buf, std::string_view text, size_t width) {
  buf.clear();
  append(buf, text);
  if (buf.size() < width) append_blanks(buf, width - buf.size());
  return view(buf);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return (unsigned char)ch < 0x80; });
}

void print_findings(llvm::raw_ostream& out, const cpu_result& cr) {
  fmt::memory_buffer buf;
  for (const finding& fd : cr.findings) {
    out << "   ";
    const colours c = severity_colour(fd.severity);
    write_coloured(out, c, true, left_justified(buf, severity_name(fd.severity), 6));
    grey(out, address_cell(buf, fd.addr));
    // An id that fills its 18 columns still keeps a blank before the message.
    if (is_ascii(fd.id)) {
      const std::string_view id = fd.id.size() > 18 ? fd.id.substr(0, 17) : fd.id;
      left_justified(buf, id, 0);
      if (fd.id.size() > 18) append(buf, "~");
      if (buf.size() < 17) append_blanks(buf, 17 - buf.size());
      buf.push_back(' ');
      write_coloured(out, c, false, view(buf));
    } else {
      write_formatted(out, c, false, "{:<17} ", elide(fd.id, 18));
    }
    if (is_visible(fd.message))
      out << fd.message << "\n";
    else
      out << visible(fd.message) << "\n";
  }
}

}  // namespace

void cost_cell(llvm::raw_ostream& out, const path_estimate& p, limiter kind,
               std::string_view suffix, double value) {
  out << "  ";
  fmt::memory_buffer text;
  append(text, limiter_name(kind));
  append(text, " ");
  append_fixed(text, value, 2);
  append(text, suffix);
  if (p.limiter == kind)
    write_coloured(out, colours::YELLOW, true, view(text));
  else
    write_coloured(out, colours::WHITE, false, view(text));
}

void print_region(llvm::raw_ostream& out, const region_analysis& ra,
                  const report_options& options) {
  if (!ra.func) return;
  const func& f = *ra.func;
  const region_summary& s = ra.summary;
  print_title(out, ra, f, s);
  print_counters(out, f, s);
  chain_texts chains;
  for (const cpu_result& cr : ra.cpus) {
    print_cpu_line(out, ra, cr);
    print_growth_line(out, ra, cr);
    chains.next_model(cr);
    for (size_t k = 0; k < ra.units.size(); ++k) print_unit(out, ra, cr, k, chains);
    print_findings(out, cr);
  }
  if (options.listing) print_listing(out, ra, options);
}

}  // namespace qelt
