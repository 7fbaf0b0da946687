#include "report/listing.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

// Room for `n` bytes at the end of `buf`, written through the pointer
// returned; trim_to then gives back what was not used. The cells of every
// listed instruction are written so, without a copy per piece.
char* room(fmt::memory_buffer& buf, size_t n) {
  const size_t at = buf.size();
  buf.resize(at + n);
  return buf.data() + at;
}

void trim_to(fmt::memory_buffer& buf, const char* end) { buf.resize(size_t(end - buf.data())); }

// The decimal digits of `v` ending at `end`, and where they start.
char* put_decimal_before(char* end, uint8_t v) {
  // Live counts are mostly below 100: one or two digits without a loop.
  if (v < 10) {
    *--end = char('0' + v);
    return end;
  }
  if (v < 100) {
    end -= 2;
    end[0] = char('0' + v / 10);
    end[1] = char('0' + v % 10);
    return end;
  }
  do {
    *--end = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

// The live counts "gpr/vec/mask" of an instruction ending at `end` (room for
// 11 bytes before it), and where they start.
char* put_live_counts_before(char* end, const insn& in) {
  char* at = put_decimal_before(end, in.live_mask);
  *--at = '/';
  at = put_decimal_before(at, in.live_vec);
  *--at = '/';
  return put_decimal_before(at, in.live_gpr);
}

// The live counts of an instruction, appended to `buf`.
void append_live_counts(fmt::memory_buffer& buf, const insn& in) {
  char cell[16];
  char* const end = cell + sizeof cell;
  const char* const at = put_live_counts_before(end, in);
  append(buf, std::string_view(at, size_t(end - at)));
}

// " {:>8}" of the live counts, appended to `buf`: made from their end in
// blanks, and copied in one fixed piece when they fit the column, as nearly
// all do.
void append_aligned_live_counts(fmt::memory_buffer& buf, const insn& in) {
  char cell[16];
  std::memcpy(cell, "                ", 16);
  char* const end = cell + sizeof cell;
  const char* const at = put_live_counts_before(end, in);
  const size_t n = size_t(end - at);
  if (n <= 8) {
    std::memcpy(room(buf, 9), end - 9, 9);
    return;
  }
  char* const out = room(buf, n + 1);
  *out = ' ';
  std::memcpy(out + 1, at, n);
}

// `v` as "{}" writes it.
void append_signed(fmt::memory_buffer& buf, int64_t v) {
  if (v < 0) buf.push_back('-');
  append_digits(buf, v < 0 ? 0 - uint64_t(v) : uint64_t(v), 10);
}

// Blanks after the text appended since `start`, up to `width` bytes: "{:<N}"
// of an ASCII text.
void pad_from(fmt::memory_buffer& buf, size_t start, size_t width) {
  const size_t n = buf.size() - start;
  if (n < width) append_blanks(buf, width - n);
}

// The cost columns of an instruction: a few hundred different ones cover a
// binary, each formatted once per thread.
void append_cost_cell(fmt::memory_buffer& buf, const sched_info& cost) {
  // The three figures packed in one key.
  const uint64_t key = uint64_t(uint16_t(cost.uops)) << 48 | uint64_t(uint16_t(cost.latency)) << 32 |
                       std::bit_cast<uint32_t>(cost.rthroughput);
  // Kept in a table of one slot per hash, which a cell of another key takes
  // over: a few hundred keys share it with few clashes, and a hit is copied
  // in one fixed piece. A cell too long for a slot is formatted each time.
  struct cost_cell_slot {
    uint64_t key = 0;
    uint8_t size = 0;  // 0: empty
    char text[23];
  };
  constexpr unsigned slot_bits = 10;
  thread_local cost_cell_slot cost_cells[size_t{1} << slot_bits];
  cost_cell_slot& slot = cost_cells[(key * 0x9e3779b97f4a7c15u) >> (64 - slot_bits)];
  if (slot.size == 0 || slot.key != key) {
    fmt::memory_buffer made;
    fmt::format_to(fmt::appender(made), "{:>4} {:>4} {:>6.2f}", uint16_t(cost.uops),
                   uint16_t(cost.latency), cost.rthroughput);
    if (made.size() > sizeof slot.text) {
      append(buf, view(made));
      return;
    }
    slot.key = key;
    slot.size = uint8_t(made.size());
    std::memcpy(slot.text, made.data(), made.size());
  }
  std::memcpy(room(buf, sizeof slot.text), slot.text, sizeof slot.text);
  buf.resize(buf.size() - sizeof slot.text + slot.size);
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
// "┆" in the cell after its loops' (when there is one left). Appended to
// `buf`.
void append_gutter(fmt::memory_buffer& buf, const func& f,
                        const std::vector<std::optional<uint32_t>>& shown, bool in_cycle,
                        uint32_t i) {
  // Each cell is one character of one or three bytes, copied four bytes at a
  // time.
  struct cell {
    char bytes[4];
    size_t size;
  };
  static constexpr cell blank = {{' ', 0, 0, 0}, 1}, dotted = {"┆", 3}, top = {"┌", 3},
                        bottom = {"└", 3}, side = {"│", 3};
  cell cells[3] = {blank, blank, blank};
  std::optional<uint32_t> l = f.insns[i].innermost_loop;
  if (in_cycle) {
    const uint32_t depth = l && *l < f.loops.size() ? f.loops[*l].depth : 0;
    if (depth < 3) cells[depth] = dotted;
  }
  if (l && *l < shown.size()) l = shown[*l];
  for (size_t guard = 0; l && *l < f.loops.size() && guard <= f.loops.size(); ++guard) {
    const loop& lp = f.loops[*l];
    if (lp.depth >= 1 && lp.depth <= 3 && !lp.insns.empty()) {
      cells[lp.depth - 1] = lp.insns.front() == i ? top : lp.insns.back() == i ? bottom : side;
    }
    l = lp.parent;
  }
  char* const start = room(buf, 3 + 3 * 4);
  std::memcpy(start, "   ", 3);
  char* at = start + 3;
  for (const cell& c : cells) {
    std::memcpy(at, c.bytes, 4);
    at += c.size;
  }
  trim_to(buf, at);
}

// The instruction's text and reference name, made safe, cut and padded to
// the text column, appended to `buf`. A text that needs escapes takes the
// general path.
void append_text_cell(fmt::memory_buffer& buf, const insn& in) {
  const size_t start = buf.size();
  append(buf, in.text());
  if (!in.ref().empty()) {
    append(buf, " <");
    append(buf, in.ref());
    append(buf, ">");
  }
  const std::string_view text(buf.data() + start, buf.size() - start);
  if (!is_visible(text)) {
    const std::string shown = visible_elided(text, text_width);
    buf.resize(start);
    append(buf, shown);
    pad_from(buf, start, text_width);
    return;
  }
  // elide: a longer text keeps its first text_width - 1 bytes and ends in "~".
  if (text.size() > text_width) {
    buf.resize(start + text_width - 1);
    buf.push_back('~');
  }
  pad_from(buf, start, text_width);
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
void append_bounds_cost_note(fmt::memory_buffer& buf, const sched_info& shown,
                             const sched_info& used) {
  append(buf, "bounds:");
  if (used.uops != shown.uops) {
    append(buf, " uops ");
    append_signed(buf, used.uops);
  }
  if (used.latency != shown.latency) {
    append(buf, " lat ");
    append_signed(buf, used.latency);
  }
  if (used.rthroughput != shown.rthroughput) {
    append(buf, " rtp ");
    append_fixed(buf, used.rthroughput, 2);
  }
  append(buf, " (measured alone) ");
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
  // The source cell of costs borrowed from another CPU's table, " {:<9}" of
  // its name, when the first CPU borrows.
  std::optional<std::string> borrowed_cell;
  note_map& notes;  // the thread's, kept from listing to listing
  absl::flat_hash_map<uint32_t, std::string> producers;
  live_selection live;
  std::vector<std::optional<uint32_t>> shown;
  std::vector<cycle_mark> cycles;
  std::vector<std::vector<uint32_t>> chains;
};

// One line of the listing, put together in `text` and written whole: a line
// is made of a dozen cells, which the stream would take one by one. Without
// colours the lines gather in `text` and leave a few thousand bytes at a
// time (`flush` before anything else is written). With colours on, each
// cell leaves as it ends, in its colour, as write_coloured writes it.
struct listing_line {
  static constexpr size_t gathered_bytes = 4096;
  explicit listing_line(llvm::raw_ostream& o) : out(o), colours_on(o.colors_enabled()) {
    if (!colours_on) text.reserve(gathered_bytes + 512);
  }
  ~listing_line() { flush(); }
  llvm::raw_ostream& out;
  const bool colours_on;
  fmt::memory_buffer text;
  fmt::memory_buffer scratch;  // a figure before it is aligned
  // The cell appended since the last one ended, in `colour`.
  void coloured(colours colour, bool bold) {
    if (!colours_on) return;
    write_coloured_lines(out, colour, bold, view(text));
    text.clear();
  }
  // The cell appended since the last one ended, without a colour.
  void plain() {
    if (!colours_on) return;
    out << llvm::StringRef(text.data(), text.size());
    text.clear();
  }
  // `cell` as a cell of its own, in `colour`.
  void coloured(colours colour, bool bold, std::string_view cell) {
    append(text, cell);
    coloured(colour, bold);
  }
  void end() {
    text.push_back('\n');
    if (!colours_on && text.size() < gathered_bytes) return;
    flush();
  }
  // The lines gathered, written.
  void flush() {
    if (text.size() == 0) return;
    out << llvm::StringRef(text.data(), text.size());
    text.clear();
  }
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
        // "<-{:#x}{}({}) " of the address, the mark and the latency.
        fmt::memory_buffer note;
        append(note, "<-0x");
        append_digits(note, f.insns[d.from].address, 16);
        if (d.carried) note.push_back('*');
        note.push_back('(');
        append_signed(note, d.latency);
        append(note, ") ");
        producers[d.to].append(note.data(), note.size());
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
void print_code_cells(listing_line& line, const listing_state& st, uint32_t i, cycle_mark cycle) {
  const insn& in = st.f.insns[i];
  append_gutter(line.text, st.f, st.shown, cycle != cycle_mark::none, i);
  line.coloured(colours::CYAN, false);
  append_address_cell(line.text, in.address);
  line.coloured(colours::BRIGHT_BLACK, false);
  append_text_cell(line.text, in);
  line.coloured(in.has(insn_flag::undecodable) ? colours::RED : colours::WHITE, false);
}

// The uops, latency and reciprocal throughput columns, "-" without costs.
void print_cost_cells(listing_line& line, const sched_info* cost) {
  if (cost && cost->valid) {
    append_cost_cell(line.text, *cost);
    line.plain();
  } else {
    line.coloured(colours::BRIGHT_BLACK, false, "   -    -      -");
  }
}

// The critical mark, from the worst path on the first CPU of the first unit
// that holds the instruction (the j-th of the region): its uops on the
// busiest port of a port-bound path, or "chain" on the chain of a
// latency-bound one.
void print_critical_mark(listing_line& line, const listing_state& st, const region_analysis& ra,
                         size_t j, uint32_t i) {
  const std::optional<unit_place> place =
      st.first && j < ra.insn_units.size() ? ra.insn_units[j] : std::nullopt;
  const unit_estimate* owner = place ? &st.first->estimates[place->unit] : nullptr;
  if (owner && owner->worst_path) {
    const path_estimate& p = owner->paths[*owner->worst_path];
    if (p.limiter == limiter::ports) {
      double v = place->position < p.busiest_uops.size() ? p.busiest_uops[place->position] : 0;
      if (v > 0) {
        // " {:>6.2f}" of v.
        line.scratch.clear();
        append_fixed(line.scratch, v, 2);
        line.text.push_back(' ');
        if (line.scratch.size() < 6) append_blanks(line.text, 6 - line.scratch.size());
        append(line.text, view(line.scratch));
        line.coloured(colours::YELLOW, false);
        return;
      }
    } else if (p.limiter == limiter::latency && place->unit < st.chains.size()) {
      const std::vector<uint32_t>& c = st.chains[place->unit];
      if (std::binary_search(c.begin(), c.end(), i)) {
        line.coloured(colours::YELLOW, true, "  chain");
        return;
      }
    }
  }
  append(line.text, "       ");
  line.plain();
}

// The live counts, the source of the costs on a CPU with measured forms, and
// the lanes of the --live registers.
void print_live_cells(listing_line& line, const listing_state& st, const insn& in,
                      const sched_info* cost) {
  append_aligned_live_counts(line.text, in);
  line.coloured(colours::BRIGHT_BLACK, false);
  if (st.measured_cpu) {
    if (cost && cost->measured && cost->borrowed && st.borrowed_cell) {
      append(line.text, *st.borrowed_cell);
      line.plain();
    } else if (cost && cost->measured) {
      append(line.text, cost->llvm_ports || cost->llvm_latency ? " mixed    " : " tavlo    ");
      line.plain();
    } else {
      line.coloured(colours::BRIGHT_BLACK, false,
                    cost && cost->valid ? " llvm     " : " -        ");
    }
  }
  if (st.live.lanes) {
    line.text.push_back(' ');
    line.plain();
    for (unsigned u : st.live.set)
      line.text.push_back(in.defs.test(u)         ? 'd'
                          : in.uses.test(u)       ? 'u'
                          : in.live_after.test(u) ? '|'
                                                  : ' ');
    line.coloured(colours::CYAN, false);
  }
  append(line.text, "  ");
  line.plain();
}

// `text` and a blank as a note in `colour`.
void note(listing_line& line, colours colour, std::string_view lead, std::string_view text) {
  append(line.text, lead);
  append(line.text, text);
  line.text.push_back(' ');
  line.coloured(colour, false);
}

// The registers of `s` as "{lead}{names}{tail}", grey.
void regs_note(listing_line& line, const listing_state& st, std::string_view lead,
               const reg_set& s, std::string_view tail) {
  append(line.text, lead);
  append(line.text, join_regs(st.rm, s));
  append(line.text, tail);
  line.coloured(colours::BRIGHT_BLACK, false);
}

// The notes that end the line: spill roles, probes, dead results, lowering,
// irreducible entries, findings, the costs the bounds use, producers and the
// --live registers.
// Where the next line's findings start in the first CPU's list (sorted by
// address): the lines ascend by address, so each look starts where the one
// before ended, and only a line at or below the one before starts over.
struct findings_cursor {
  size_t next = 0;
  std::optional<uint64_t> last;  // the address of the line before
};

void print_notes(listing_line& line, const listing_state& st, uint32_t i, const sched_info* cost,
                 cycle_mark cycle, findings_cursor& found) {
  const func& f = st.f;
  const insn& in = f.insns[i];
  const cpu_result* first = st.first;
  if (!st.notes.empty())
    if (auto it = st.notes.find(i); it != st.notes.end())
      note(line, it->second.lead.starts_with("spill") ? colours::YELLOW : colours::BLUE,
           it->second.lead, it->second.slot);
  if (in.has(insn_flag::opaque) || in.has(insn_flag::early_clobber)) {
    line.scratch.clear();
    append_live_counts(line.scratch, in);
    if (in.has(insn_flag::opaque)) note(line, colours::MAGENTA, "opaque ", view(line.scratch));
    if (in.has(insn_flag::early_clobber))
      note(line, colours::MAGENTA, "early-clobber ", view(line.scratch));
  }
  if (in.has(insn_flag::dead)) line.coloured(colours::YELLOW, false, "dead ");
  if (in.lowering != lowering_class::none)
    note(line, colours::BLUE, "", lowering_class_name(in.lowering));
  if (cycle == cycle_mark::entry) line.coloured(colours::CYAN, false, "irreducible-entry ");
  if (first) {
    const std::vector<finding>& fs = first->findings;
    if (found.last && *found.last >= in.address) found.next = 0;
    found.last = in.address;
    size_t& k = found.next;
    while (k < fs.size() && fs[k].addr < in.address) ++k;
    for (; k < fs.size() && fs[k].addr == in.address; ++k)
      note(line, severity_colour(fs[k].severity), "", fs[k].id);
  }
  if (first && first->cpu && cost)
    if (std::optional<sched_info> least = transfer_cost_in_bounds(*first->cpu, in, *cost)) {
      append_bounds_cost_note(line.text, *cost, *least);
      line.coloured(colours::BRIGHT_BLACK, false);
    }
  if (!st.producers.empty())
    if (auto it = st.producers.find(i); it != st.producers.end())
      line.coloured(colours::BRIGHT_BLACK, false, it->second);
  if (st.live.class_mode) regs_note(line, st, "{", st.live.set & in.live_after, "} ");
  if (st.live.set.any() && in.has(insn_flag::cond)) {
    if (std::optional<uint32_t> at = in.branch_target ? insn_at(f, *in.branch_target)
                                                       : std::nullopt)
      regs_note(line, st, "taken{", needed_at(st.live.set, f.insns[*at]), "} ");
    if (size_t(i) + 1 < f.insns.size())
      regs_note(line, st, "fall{", needed_at(st.live.set, f.insns[i + 1]), "}");
  }
}

}  // namespace

void print_listing(llvm::raw_ostream& out, const region_analysis& ra,
                   const report_options& options) {
  if (!ra.func || !ra.func->binary || !ra.func->binary->target) return;
  const func& f = *ra.func;
  const target& t = *f.binary->target;
  const cpu_result* first = ra.cpus.empty() ? nullptr : &ra.cpus.front();
  thread_local note_map listing_notes;
  listing_state st{f,
                   t.regs,
                   first,
                   first && first->cpu && first->cpu->forms,
                   first && first->cpu && first->cpu->borrows_from
                       ? std::optional(qelt::format(" {:<9}", first->cpu->borrows_from->tavlo_arch))
                       : std::nullopt,
                   listing_notes,
                   options.deps && first ? producers_of(f, *first)
                                         : absl::flat_hash_map<uint32_t, std::string>(),
                   select_live(out, f, t.regs, options.live_registers),
                   gutter_loops(f),
                   cycle_marks(f),
                   first ? latency_chains(ra, *first) : std::vector<std::vector<uint32_t>>()};
  spill_notes(st.notes, f, ra.insns);

  print_heads(out, st);

  listing_line line(out);
  findings_cursor found;
  std::optional<source_line> previous_source;
  std::optional<uint32_t> previous;
  for (size_t j = 0; j < ra.insns.size(); ++j) {
    const uint32_t i = ra.insns[j];
    if (i >= f.insns.size()) continue;
    const insn& in = f.insns[i];
    if (previous && i != *previous + 1) {
      line.flush();
      write_coloured(out, colours::BRIGHT_BLACK, false, "      ...\n");
    }
    previous = i;
    if (options.source) {
      line.flush();
      print_source_step(out, dwarf_of(ra), f, in.address, previous_source);
    }

    const cycle_mark cycle = i < st.cycles.size() ? st.cycles[i] : cycle_mark::none;
    const sched_info* cost = first && i < first->sched.size() ? &first->sched[i] : nullptr;
    print_code_cells(line, st, i, cycle);
    print_cost_cells(line, cost);
    print_critical_mark(line, st, ra, j, i);
    print_live_cells(line, st, in, cost);
    print_notes(line, st, i, cost, cycle, found);
    line.end();
  }
}

}  // namespace qelt
