#include "report/listing.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "analysis/perf/form_costs.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/machine/cpu.h"
#include "core/fmt.h"
#include "llvm/MC/MCRegisterInfo.h"
#include "llvm/Support/raw_ostream.h"
#include "report/report_options.h"
#include "report/source_lines.h"
#include "report/spill_notes.h"
#include "report/text.h"

namespace qelt {

namespace {

using colours = llvm::raw_ostream::Colors;

constexpr size_t text_width = 52;

// The live counts "gpr/vec/mask" of an instruction, in `buf` (emptied first).
std::string_view live_counts(fmt::memory_buffer& buf, const insn& in) {
  buf.clear();
  append_digits(buf, in.live_gpr, 10);
  buf.push_back('/');
  append_digits(buf, in.live_vec, 10);
  buf.push_back('/');
  append_digits(buf, in.live_mask, 10);
  return view(buf);
}

// `lead`, `text` and a blank, in `buf` (emptied first): a note of the
// listing.
std::string_view spaced(fmt::memory_buffer& buf, std::string_view lead, std::string_view text) {
  buf.clear();
  append(buf, lead);
  append(buf, text);
  buf.push_back(' ');
  return view(buf);
}

// The pieces below are written for every instruction of a listing, spelled
// as "{:#10x}  ", " {:>8}" and "{:>4} {:>4} {:>6.2f}" would spell them.

// A blank, then an ASCII text right-aligned in `width` places.
std::string_view right_aligned(fmt::memory_buffer& buf, std::string_view text, size_t width) {
  buf.clear();
  buf.push_back(' ');
  if (text.size() < width) append_blanks(buf, width - text.size());
  append(buf, text);
  return view(buf);
}

// The cost columns of an instruction: a few hundred different ones cover a
// binary, each formatted once per thread.
std::string_view cost_cell(fmt::memory_buffer& buf, const sched_info& cost) {
  thread_local absl::flat_hash_map<std::tuple<uint16_t, uint16_t, uint32_t>, std::string> cells;
  const auto [it, fresh] = cells.try_emplace(std::tuple(uint16_t(cost.uops), uint16_t(cost.latency),
                                                         std::bit_cast<uint32_t>(cost.rthroughput)));
  if (fresh)
    it->second = qelt::format("{:>4} {:>4} {:>6.2f}", uint16_t(cost.uops), uint16_t(cost.latency),
                              cost.rthroughput);
  buf.clear();
  append(buf, it->second);
  return view(buf);
}

struct live_selection {
  reg_set set;
  bool class_mode = false;
  unsigned lanes = 0;
};

// The run's --live choice over `f`: every touched allocatable register (of
// the class), or the registers listed. The driver refuses unknown names;
// should one reach the listing, it is reported on the report stream.
live_selection select_live(llvm::raw_ostream& out, const func& f, const reg_model& rm,
                           const live_choice& choice) {
  live_selection sel;
  switch (choice.what) {
    case live_choice::kind::none:
      return sel;
    case live_choice::kind::all:
      sel.class_mode = true;
      sel.set = f.allocatable_touched;
      return sel;
    case live_choice::kind::of_class:
      sel.class_mode = true;
      sel.set = f.allocatable_touched & rm.class_units[static_cast<size_t>(choice.cls)];
      return sel;
    case live_choice::kind::listed:
      break;
  }
  for (const std::string& name : choice.unknown)
    write_coloured(out, colours::RED, false,
                   "   --live: unknown register '" + visible(name) + "'\n");
  sel.set = choice.listed;
  sel.lanes = sel.set.count();
  return sel;
}

// Registers of `sel` that the instruction `next` needs on entry: what it
// reads, and what stays live through it.
reg_set needed_at(const reg_set& sel, const insn& next) {
  return sel & (next.uses | (next.live_after - next.defs));
}

// Per loop, the nearest loop at depth 3 or less on its chain of parents
// (itself included): the gutter shows no deeper loop, so an instruction
// deep in a nest need not climb the whole chain.
std::vector<std::optional<uint32_t>> gutter_loops(const func& f) {
  const size_t n = f.loops.size();
  std::vector<std::optional<uint32_t>> up(n);
  std::vector<uint8_t> known(n, 0);
  std::vector<uint32_t> chain;
  for (uint32_t l = 0; l < n; ++l) {
    chain.clear();
    std::optional<uint32_t> at = l;
    // Depths fall along the chain; the guard only bounds a malformed one.
    while (at && *at < n && !known[*at] && f.loops[*at].depth > 3 && chain.size() <= n) {
      chain.push_back(*at);
      at = f.loops[*at].parent;
    }
    const std::optional<uint32_t> top =
        at && *at < n ? (known[*at] ? up[*at] : at) : std::nullopt;
    for (uint32_t c : chain) {
      up[c] = top;
      known[c] = 1;
    }
    if (!known[l]) {
      up[l] = top;
      known[l] = 1;
    }
  }
  return up;
}

// What the listing marks of the function's cycles that are no loop, per
// instruction.
enum class cycle_mark : uint8_t { none, member, entry };

std::vector<cycle_mark> cycle_marks(const func& f) {
  std::vector<cycle_mark> marks;
  if (f.irreducible.empty()) return marks;
  marks.assign(f.insns.size(), cycle_mark::none);
  for (const irreducible_cycle& c : f.irreducible) {
    for (uint32_t i : c.insns)
      if (i < marks.size() && marks[i] == cycle_mark::none) marks[i] = cycle_mark::member;
    for (uint32_t b : c.entries)
      if (b < f.blocks.size() && f.blocks[b].first < marks.size())
        marks[f.blocks[b].first] = cycle_mark::entry;
  }
  return marks;
}

// The loop gutter: one cell per loop depth 1 to 3, from the instruction's
// innermost loop outwards. An instruction of a cycle that is no loop shows
// "┆" in the cell after its loops' (when there is one left). Written into
// `buf` (emptied first).
std::string_view gutter(fmt::memory_buffer& buf, const func& f,
                        const std::vector<std::optional<uint32_t>>& shown, bool in_cycle,
                        uint32_t i) {
  std::string_view cells[3] = {" ", " ", " "};
  std::optional<uint32_t> l = f.insns[i].innermost_loop;
  if (in_cycle) {
    const uint32_t depth = l && *l < f.loops.size() ? f.loops[*l].depth : 0;
    if (depth < 3) cells[depth] = "┆";
  }
  if (l && *l < shown.size()) l = shown[*l];
  for (size_t guard = 0; l && *l < f.loops.size() && guard <= f.loops.size(); ++guard) {
    const loop& lp = f.loops[*l];
    if (lp.depth >= 1 && lp.depth <= 3 && !lp.insns.empty()) {
      cells[lp.depth - 1] = lp.insns.front() == i  ? "┌"
                            : lp.insns.back() == i ? "└"
                                                   : "│";
    }
    l = lp.parent;
  }
  buf.clear();
  append(buf, "   ");
  for (std::string_view c : cells) append(buf, c);
  return view(buf);
}

// The instruction's text and reference name, made safe, cut and padded to
// the text column, in `buf` (emptied first). A text that needs escapes takes
// the general path through `spare`.
std::string_view text_cell(fmt::memory_buffer& buf, std::string& spare, const insn& in) {
  buf.clear();
  append(buf, in.text());
  if (!in.ref().empty()) {
    append(buf, " <");
    append(buf, in.ref());
    append(buf, ">");
  }
  if (!is_visible(view(buf))) {
    spare = visible_elided(view(buf), text_width);
    spare.resize(std::max(spare.size(), text_width), ' ');
    return spare;
  }
  // elide: a longer text keeps its first text_width - 1 bytes and ends in "~".
  if (buf.size() > text_width) {
    buf.resize(text_width - 1);
    append(buf, "~");
  }
  if (buf.size() < text_width) append_blanks(buf, text_width - buf.size());
  return view(buf);
}

// Per unit, the instructions that the critical mark shows as "chain": when
// the unit's worst path on the first CPU is limited by latency, those of its
// recurrence (a loop) or its critical path (a region), sorted for lookup;
// empty for every other unit. A long chain is looked up once per listed
// instruction, so it is sorted once rather than searched from its start.
std::vector<std::vector<uint32_t>> latency_chains(const region_analysis& ra,
                                                  const cpu_result& first) {
  std::vector<std::vector<uint32_t>> chains(first.estimates.size());
  for (size_t u = 0; u < chains.size() && u < ra.units.size(); ++u) {
    const unit_estimate& e = first.estimates[u];
    if (!e.worst_path || *e.worst_path >= e.paths.size()) continue;
    const path_estimate& p = e.paths[*e.worst_path];
    if (p.limiter != limiter::latency) continue;
    const dep_chain& c = ra.units[u].is_loop() ? p.recurrence : p.critical_path;
    chains[u].assign(c.chain.begin(), c.chain.end());
    std::sort(chains[u].begin(), chains[u].end());
  }
  return chains;
}

// The figures the bounds take where the listing's columns show a
// measurement of the instruction alone that they do not use: "bounds: uops
// 3 rtp 1.00 (measured alone) ".
std::string_view bounds_cost_note(fmt::memory_buffer& buf, const sched_info& shown,
                                  const sched_info& used) {
  buf.clear();
  append(buf, "bounds:");
  if (used.uops != shown.uops) fmt::format_to(fmt::appender(buf), " uops {}", used.uops);
  if (used.latency != shown.latency) fmt::format_to(fmt::appender(buf), " lat {}", used.latency);
  if (used.rthroughput != shown.rthroughput)
    fmt::format_to(fmt::appender(buf), " rtp {:.2f}", used.rthroughput);
  append(buf, " (measured alone) ");
  return view(buf);
}

// The unit names of `s` in ascending unit order, separated by single spaces.
std::string join_regs(const reg_model& rm, const reg_set& s) {
  std::string out;
  for (unsigned u : s) {
    if (!out.empty()) out += ' ';
    out += rm.unit_name(static_cast<int>(u));
  }
  return out;
}

// What the lines of one listing are made from, gathered before the first.
struct listing_state {
  const func& f;
  const reg_model& rm;
  const cpu_result* first;  // the first CPU's results, when there is one
  bool measured_cpu;        // it has measured forms: the listing shows the source column
  note_map notes;
  absl::flat_hash_map<uint32_t, std::string> producers;
  live_selection live;
  std::vector<std::optional<uint32_t>> shown;
  std::vector<cycle_mark> cycles;
  std::vector<std::vector<uint32_t>> chains;
};

// The buffers the pieces of every line are written into, kept for the whole
// listing.
struct line_buffers {
  fmt::memory_buffer buf, counts;
  std::string spare;
};

// Per instruction, the "<-0xADDR(lat) " notes of the dependencies that end at
// it on the first CPU, each dependency once.
absl::flat_hash_map<uint32_t, std::string> producers_of(const func& f, const cpu_result& first) {
  absl::flat_hash_map<uint32_t, std::string> producers;
  absl::flat_hash_set<std::tuple<uint32_t, uint32_t, int64_t, bool>> seen;
  for (const unit_estimate& e : first.estimates) {
    for (const path_estimate& p : e.paths)
      for (const dep& d : p.deps) {
        if (!seen.insert({d.from, d.to, d.latency, d.carried}).second) continue;
        if (d.from >= f.insns.size()) continue;
        producers[d.to] += qelt::format("<-{:#x}{}({}) ", f.insns[d.from].address,
                                        d.carried ? "*" : "", d.latency);
      }
  }
  return producers;
}

// The blank line, the lanes' legend and the column heads.
void print_heads(llvm::raw_ostream& out, const listing_state& st) {
  out << "\n";
  if (st.live.lanes)
    write_coloured(out, colours::BRIGHT_BLACK, false,
                   "   lanes: " + join_regs(st.rm, st.live.set) + "  (| live, d def, u use)\n");
  auto heads = [&] {
    return qelt::format("      {:>10}  {}{:>4} {:>4} {:>6} {:>6} {:>8}{}{}  notes\n", "addr",
                        qelt::format("{:<52}", "instruction"), "uops", "lat", "rtp", "crit",
                        "g/v/k", st.measured_cpu ? qelt::format(" {:<9}", "source") : std::string(),
                        st.live.lanes ? std::string(st.live.lanes + 1, ' ') : std::string());
  };
  if (st.live.lanes) {
    write_coloured(out, colours::BRIGHT_BLACK, false, heads());
    return;
  }
  // Without lanes the heads are one of two lines, made once per thread.
  thread_local std::string made[2];
  std::string& line = made[st.measured_cpu];
  if (line.empty()) line = heads();
  write_coloured(out, colours::BRIGHT_BLACK, false, line);
}

// The loop gutter, the address and the instruction's text.
void print_code_cells(llvm::raw_ostream& out, const listing_state& st, line_buffers& b, uint32_t i,
                      cycle_mark cycle) {
  const insn& in = st.f.insns[i];
  write_coloured(out, colours::CYAN, false,
                 gutter(b.buf, st.f, st.shown, cycle != cycle_mark::none, i));
  write_coloured(out, colours::BRIGHT_BLACK, false, address_cell(b.buf, in.address));
  write_coloured(out, in.has(insn_flag::undecodable) ? colours::RED : colours::WHITE, false,
                 text_cell(b.buf, b.spare, in));
}

// The uops, latency and reciprocal throughput columns, "-" without costs.
void print_cost_cells(llvm::raw_ostream& out, line_buffers& b, const sched_info* cost) {
  if (cost && cost->valid) {
    const std::string_view cell = cost_cell(b.buf, *cost);
    out << llvm::StringRef(cell.data(), cell.size());
  } else {
    write_coloured(out, colours::BRIGHT_BLACK, false,
                   "   -    -      -");
  }
}

// The critical mark, from the worst path on the first CPU of the first unit
// that holds the instruction (the j-th of the region): its uops on the
// busiest port of a port-bound path, or "chain" on the chain of a
// latency-bound one.
void print_critical_mark(llvm::raw_ostream& out, const listing_state& st, line_buffers& b,
                         const region_analysis& ra, size_t j, uint32_t i) {
  const std::optional<unit_place> place =
      st.first && j < ra.insn_units.size() ? ra.insn_units[j] : std::nullopt;
  const unit_estimate* owner = place ? &st.first->estimates[place->unit] : nullptr;
  if (owner && owner->worst_path) {
    const path_estimate& p = owner->paths[*owner->worst_path];
    if (p.limiter == limiter::ports) {
      double v = place->position < p.busiest_uops.size() ? p.busiest_uops[place->position] : 0;
      if (v > 0) {
        // " {:>6.2f}" of v.
        b.counts.clear();
        append_fixed(b.counts, v, 2);
        b.buf.clear();
        b.buf.push_back(' ');
        if (b.counts.size() < 6) append_blanks(b.buf, 6 - b.counts.size());
        append(b.buf, view(b.counts));
        write_coloured(out, colours::YELLOW, false, view(b.buf));
        return;
      }
    } else if (p.limiter == limiter::latency && place->unit < st.chains.size()) {
      const std::vector<uint32_t>& c = st.chains[place->unit];
      if (std::binary_search(c.begin(), c.end(), i)) {
        write_coloured(out, colours::YELLOW, true, "  chain");
        return;
      }
    }
  }
  out << "       ";
}

// The live counts, the source of the costs on a CPU with measured forms, and
// the lanes of the --live registers.
void print_live_cells(llvm::raw_ostream& out, const listing_state& st, line_buffers& b,
                      const insn& in, const sched_info* cost) {
  write_coloured(out, colours::BRIGHT_BLACK, false,
                 right_aligned(b.buf, live_counts(b.counts, in), 8));
  if (st.measured_cpu) {
    const cpu_model& cpu = *st.first->cpu;
    if (cost && cost->measured && cost->borrowed && cpu.borrows_from)
      out << piece(b.buf, " {:<9}", cpu.borrows_from->tavlo_arch);
    else if (cost && cost->measured)
      out << (cost->llvm_ports || cost->llvm_latency ? " mixed    " : " tavlo    ");
    else
      write_coloured(out, colours::BRIGHT_BLACK, false,
                     cost && cost->valid ? " llvm     " : " -        ");
  }
  if (st.live.lanes) {
    out << " ";
    std::string lanes;
    for (unsigned u : st.live.set)
      lanes += in.defs.test(u) ? 'd' : in.uses.test(u) ? 'u' : in.live_after.test(u) ? '|' : ' ';
    write_coloured(out, colours::CYAN, false, lanes);
  }
  out << "  ";
}

// The notes that end the line: spill roles, probes, dead results, lowering,
// irreducible entries, findings, the costs the bounds use, producers and the
// --live registers.
void print_notes(llvm::raw_ostream& out, const listing_state& st, line_buffers& b, uint32_t i,
                 const sched_info* cost, cycle_mark cycle) {
  const func& f = st.f;
  const insn& in = f.insns[i];
  const cpu_result* first = st.first;
  if (auto it = st.notes.find(i); it != st.notes.end())
    write_coloured(out, it->second.starts_with("spill") ? colours::YELLOW : colours::BLUE,
                   false, spaced(b.buf, "", it->second));
  if (in.has(insn_flag::opaque))
    write_coloured(out, colours::MAGENTA, false,
                   spaced(b.buf, "opaque ", live_counts(b.counts, in)));
  if (in.has(insn_flag::early_clobber))
    write_coloured(out, colours::MAGENTA, false,
                   spaced(b.buf, "early-clobber ", live_counts(b.counts, in)));
  if (in.has(insn_flag::dead)) write_coloured(out, colours::YELLOW, false, "dead ");
  if (in.lowering != lowering_class::none)
    write_coloured(out, colours::BLUE, false,
                   spaced(b.buf, "", lowering_class_name(in.lowering)));
  if (cycle == cycle_mark::entry)
    write_coloured(out, colours::CYAN, false, "irreducible-entry ");
  if (first) {
    auto it = std::lower_bound(first->findings.begin(), first->findings.end(), in.address,
                               [](const finding& x, uint64_t a) { return x.addr < a; });
    for (; it != first->findings.end() && it->addr == in.address; ++it)
      write_coloured(out, severity_colour(it->severity), false, spaced(b.buf, "", it->id));
  }
  if (first && first->cpu && cost)
    if (std::optional<sched_info> least = transfer_cost_in_bounds(*first->cpu, in, *cost))
      write_coloured(out, colours::BRIGHT_BLACK, false, bounds_cost_note(b.buf, *cost, *least));
  if (auto it = st.producers.find(i); it != st.producers.end())
    write_coloured(out, colours::BRIGHT_BLACK, false, it->second);
  if (st.live.class_mode)
    write_coloured(out, colours::BRIGHT_BLACK, false,
                   "{" + join_regs(st.rm, st.live.set & in.live_after) + "} ");
  if (st.live.set.any() && in.has(insn_flag::cond)) {
    if (std::optional<uint32_t> at = in.branch_target ? insn_at(f, *in.branch_target)
                                                       : std::nullopt)
      write_coloured(out, colours::BRIGHT_BLACK, false,
                     "taken{" + join_regs(st.rm, needed_at(st.live.set, f.insns[*at])) + "} ");
    if (size_t(i) + 1 < f.insns.size())
      write_coloured(out, colours::BRIGHT_BLACK, false,
                     "fall{" + join_regs(st.rm, needed_at(st.live.set, f.insns[i + 1])) + "}");
  }
}

}  // namespace

void print_listing(llvm::raw_ostream& out, const region_analysis& ra,
                   const report_options& options) {
  if (!ra.func || !ra.func->binary || !ra.func->binary->target) return;
  const func& f = *ra.func;
  const target& t = *f.binary->target;
  const cpu_result* first = ra.cpus.empty() ? nullptr : &ra.cpus.front();
  listing_state st{f,
                   t.regs,
                   first,
                   first && first->cpu && first->cpu->forms,
                   {},
                   options.deps && first ? producers_of(f, *first)
                                         : absl::flat_hash_map<uint32_t, std::string>(),
                   select_live(out, f, t.regs, options.live_registers),
                   gutter_loops(f),
                   cycle_marks(f),
                   first ? latency_chains(ra, *first) : std::vector<std::vector<uint32_t>>()};
  spill_notes(st.notes, f, ra.insns);

  print_heads(out, st);

  line_buffers b;
  std::optional<source_line> previous_source;
  std::optional<uint32_t> previous;
  for (size_t j = 0; j < ra.insns.size(); ++j) {
    const uint32_t i = ra.insns[j];
    if (i >= f.insns.size()) continue;
    const insn& in = f.insns[i];
    if (previous && i != *previous + 1)
      write_coloured(out, colours::BRIGHT_BLACK, false, "      ...\n");
    previous = i;
    if (options.source) print_source_step(out, dwarf_of(ra), f, in.address, previous_source);

    const cycle_mark cycle = i < st.cycles.size() ? st.cycles[i] : cycle_mark::none;
    const sched_info* cost = first && i < first->sched.size() ? &first->sched[i] : nullptr;
    print_code_cells(out, st, b, i, cycle);
    print_cost_cells(out, b, cost);
    print_critical_mark(out, st, b, ra, j, i);
    print_live_cells(out, st, b, in, cost);
    print_notes(out, st, b, i, cost, cycle);
    out << "\n";
  }
}

}  // namespace qelt
