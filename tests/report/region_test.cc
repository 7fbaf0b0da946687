// The region section and its listing end to end: structure and selected
// lines on compiled fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "support/json_strict.h"
#include "support/measured_data.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

std::vector<std::string> lines_of(const std::string& text) {
  return absl::StrSplit(text, '\n');
}

// The listing's instruction lines: after the three blanks and the three
// loop cells of the gutter comes the address field.
bool is_insn_line(const std::string& l) {
  if (!absl::StartsWith(l, "   ")) return false;
  size_t p = 3;
  for (int cell = 0; cell < 3; ++cell) {
    if (p >= l.size()) return false;
    p += l[p] == ' ' ? 1 : 3;  // a blank or one box-drawing character
  }
  if (p + 12 > l.size()) return false;
  std::string addr = l.substr(p, 10);
  size_t x = addr.find("0x");
  return x != std::string::npos && addr.find_first_not_of(' ') == x && l.substr(p + 10, 2) == "  ";
}

std::vector<std::string> insn_lines(const std::string& out) {
  std::vector<std::string> v;
  for (const std::string& l : lines_of(out))
    if (is_insn_line(l)) v.push_back(l);
  return v;
}

size_t count_of(const std::string& out, const std::string& needle) {
  size_t n = 0;
  for (size_t p = out.find(needle); p != std::string::npos; p = out.find(needle, p + 1)) ++n;
  return n;
}

test::run_result region(std::vector<std::string> flags, const std::string& bin) {
  std::vector<std::string> args = {"--cpu=skylake", "--color=never"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(fixture(bin));
  return run_qelt(args);
}

TEST(RegionSection, SpillsInALoop) {
  test::run_result r = region({"--region=rp_spill"}, "rp_survey.o");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> l = lines_of(r.out);
  ASSERT_GT(l.size(), 12u);
  EXPECT_EQ(l[0], "   cpu skylake");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[2], "━━ rp_spill");
  EXPECT_TRUE(absl::StartsWith(l[3], "   rp_survey.o  .text  0x30..")) << l[3];
  EXPECT_EQ(l[3].find("  in "), std::string::npos);  // the region is the whole function
  EXPECT_TRUE(absl::StartsWith(l[4], "   uops ")) << l[4];
  EXPECT_NE(l[4].find("  calls 12  frame "), std::string::npos) << l[4];
  EXPECT_TRUE(absl::StartsWith(l[5], "   regs used gpr ")) << l[5];
  EXPECT_TRUE(absl::StartsWith(l[6], "   spills: ")) << l[6];
  EXPECT_NE(l[6].find(" in loops, 0 in registers)  · invariant loads in loops "),
            std::string::npos);
  EXPECT_TRUE(absl::StartsWith(l[7], "   branches ")) << l[7];
  EXPECT_EQ(l[8], "   classes: move 28");
  EXPECT_EQ(l[9], "");
  EXPECT_TRUE(absl::StartsWith(
      l[10], test::have_measured_data() ? " ▸ skylake  costs: tavlo SKL " : " ▸ skylake"))
      << l[10];
  // The one loop is the one unit.
  EXPECT_NE(r.out.find("\n   loop@0xb0  depth 1  "), std::string::npos);
  EXPECT_NE(r.out.find("  calls  move 21  1 path  cycles/iter\n"), std::string::npos);
  // Its trip line follows: a count, or why there is none.
  size_t unit_line = r.out.find("\n   loop@0xb0  ");
  size_t trip_line = r.out.find('\n', unit_line + 1);
  EXPECT_EQ(r.out.substr(trip_line, 11), "\n     trips") << r.out.substr(trip_line, 80);
  EXPECT_NE(r.out.find("\n   growth "), std::string::npos);
  // The listing: one line per instruction, spill notes, the loop drawn.
  std::vector<std::string> insns = insn_lines(r.out);
  EXPECT_EQ(insns.size(), 129u);
  EXPECT_EQ(count_of(r.out, " spill [rsp+"), 17u);
  EXPECT_EQ(count_of(r.out, "   ┌        0xb0  "), 1u);
  EXPECT_EQ(count_of(r.out, "└"), 1u);
  EXPECT_EQ(r.out.find("      ...\n"), std::string::npos);  // one range, no gap
  EXPECT_EQ(r.out.find("not available"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A nest deeper than the gutter's three cells: the cells show the loops of
// depth 1 to 3 around each instruction, however deep it lies.
TEST(RegionSection, GutterOfADeepNest) {
  test::run_result r = region({"--region=nest5"}, "rp_nest5.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> insns = insn_lines(r.out);
  const std::vector<std::string> gutters = {
      "      ",    "   ┌  ",   "   │┌ ",   "   ││┌",    "   │││",    "   │││",
      "   │││",    "   │││",   "   │││",   "   │││",    "   │││",    "   ││└",
      "   ││ ",    "   │└ ",   "   │  ",   "   └  ",    "      "};
  ASSERT_EQ(insns.size(), gutters.size());
  for (size_t k = 0; k < insns.size(); ++k)
    EXPECT_TRUE(absl::StartsWith(insns[k], gutters[k] + " ")) << k << ": " << insns[k];
}

// The characters of a line, one per code point: every listing character
// takes one column, the gutter's box-drawing ones too.
std::u32string columns_of(const std::string& line) {
  std::u32string out;
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    char32_t v = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n && i + k < line.size(); ++k) v = (v << 6) | (line[i + k] & 0x3f);
    out.push_back(v);
    i += n;
  }
  return out;
}

// Every instruction row fills the columns its header names: each
// right-aligned cell ends under the last character of its title, with a
// blank after it, and the source cell starts under its title. A cell one
// character short or long moves all that follow.
TEST(RegionSection, ListingRowsLineUpWithTheirHeader) {
  struct listing_case {
    std::string object;
    std::vector<std::string> flags;
  };
  // Marked and empty crit cells, live lanes, and rows without costs.
  const listing_case cases[] = {{"rp_survey.o", {"--region=rp_spill"}},
                                {"rp_survey.o", {"--region=rp_sum", "--live=rax,rdi"}},
                                {"dec_decode.o", {"--region=locks"}}};
  for (const listing_case& c : cases) {
    const std::vector<std::string>& flags = c.flags;
    test::run_result r = region(flags, c.object);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("  instruction  ") != std::string::npos;
    });
    ASSERT_NE(head, lines.end());
    const std::u32string title = columns_of(*head);
    const std::vector<std::string> rows = insn_lines(r.out);
    ASSERT_FALSE(rows.empty());
    size_t blank_crit = 0;
    auto at = [&](const std::string& name) {
      size_t p = title.find(columns_of(name));
      EXPECT_NE(p, std::u32string::npos) << name;
      return p;
    };
    for (const std::string name : {"uops", "lat", "rtp", "crit", "g/v/k"}) {
      const size_t p = at(name);
      if (p == std::u32string::npos) continue;
      const size_t end = p + name.size() - 1;
      for (const std::string& row : rows) {
        const std::u32string cols = columns_of(row);
        ASSERT_GT(cols.size(), end + 1) << row;
        if (name == "crit" && cols[end] == U' ') {
          ++blank_crit;
          continue;
        }
        EXPECT_NE(cols[end], U' ') << name << ": " << row;
        EXPECT_EQ(cols[end + 1], U' ') << name << ": " << row;
      }
    }
    // The source column comes only with measured forms.
    const size_t source = test::have_measured_data() ? at("source") : std::u32string::npos;
    if (source != std::u32string::npos)
      for (const std::string& row : rows) {
        const std::u32string cols = columns_of(row);
        ASSERT_GT(cols.size(), source + 1) << row;
        EXPECT_EQ(cols[source - 1], U' ') << row;
        EXPECT_NE(cols[source], U' ') << row;
      }
    // Both kinds of crit cell occur: marked and empty.
    EXPECT_GT(blank_crit, 0u) << flags[0];
    EXPECT_LT(blank_crit, rows.size()) << flags[0];
  }
}

// The costs line gives both shares of the region's instructions: of the
// five of "locks", one has a measured form, three have LLVM's model only
// and one (a byte that does not decode) has no cost.
TEST(RegionSection, CostsLineGivesBothShares) {
  test::run_result r = region({"--region=locks"}, "dec_decode.o");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> l = lines_of(r.out);
  auto line = std::find_if(l.begin(), l.end(), [](const std::string& x) {
    return absl::StartsWith(x, " ▸ skylake");
  });
  ASSERT_NE(line, l.end()) << r.out;
  EXPECT_EQ(*line, test::have_measured_data() ? " ▸ skylake  costs: tavlo SKL 20%, llvm 60%"
                                              : " ▸ skylake");
}

// On znver5 the two LEAs of decimal_chain come from Zen 4's table, which
// the costs line counts apart and the source column names; the decrement
// is Zen 5's own form with LLVM's ports.
TEST(RegionSection, BorrowedFormsNameTheirTable) {
  SKIP_WITHOUT_MEASURED_DATA();
  test::run_result r = run_qelt({"--cpu=znver5", "--color=never", "--region=decimal_chain",
                                 fixture("pf_timed.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> l = lines_of(r.out);
  auto line = std::find_if(l.begin(), l.end(), [](const std::string& x) {
    return absl::StartsWith(x, " ▸ znver5");
  });
  ASSERT_NE(line, l.end()) << r.out;
  EXPECT_EQ(*line,
            " ▸ znver5  (sched model of znver4)  dispatch 8  costs: tavlo ZEN5 60%, ZEN4 40% "
            "(ports from llvm 100%), llvm 0%");
  const std::vector<std::string> rows = insn_lines(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k]);
    EXPECT_NE(rows[k].find(k < 2 ? " ZEN4 " : " mixed "), std::string::npos);
  }
}

TEST(RegionSection, EveryCpuHasItsBlockAndTheListingComesOnce) {
  test::run_result r = run_qelt({"--cpu=skylake,znver4", "--color=never", "--region=rp_sum",
                                    fixture("rp_survey.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t a = r.out.find("\n ▸ skylake");
  size_t b = r.out.find("\n ▸ znver4");
  size_t listing = r.out.find("  instruction  ");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, listing);
  EXPECT_EQ(count_of(r.out, "  instruction  "), 1u);

  test::run_result q = region({"--nolisting", "--region=rp_sum"}, "rp_survey.o");
  EXPECT_EQ(q.out.find("  instruction  "), std::string::npos);
  EXPECT_TRUE(insn_lines(q.out).empty());
}

// Without the listing, the instructions are decoded without their texts: the
// sections say the same all the same, the names of prefixed instructions
// ("lock add", "rep movsb") and of data-dependent ones included. Each report
// is the one with listings, less each listing (its blank line, header and
// instruction lines).
TEST(RegionSection, WithoutTheListingTheSectionsAreTheSame) {
  struct row {
    const char* fixture;
    std::vector<std::string> names;  // what the sections must name
  };
  const row rows[] = {
      {"pf_measured.o",
       {"rep movsb per count", "lock add: ", "ports 7.40 (lock add)", "ports 14.80 (lock add)",
        "latency 2.00 add×2 via memory"}},
      {"fi_scalar.o", {"on LLVM's latency of div (data-dependent)"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.fixture);
    std::vector<std::string> args = {"--cpu=skylake,znver4", "--color=never", "--region=*",
                                     fixture(r.fixture)};
    const test::run_result listed = run_qelt(args);
    args.push_back("--nolisting");
    const test::run_result bare = run_qelt(args);
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(bare.status, 0) << bare.err;
    for (const std::string& name : r.names) EXPECT_NE(bare.out.find(name), std::string::npos) << name;
    std::vector<std::string> kept;
    for (const std::string& l : lines_of(listed.out)) {
      if (l.find("  addr  instruction") != std::string::npos) {
        if (!kept.empty() && kept.back().empty()) kept.pop_back();
        continue;
      }
      if (!is_insn_line(l)) kept.push_back(l);
    }
    EXPECT_EQ(lines_of(bare.out), kept);
    EXPECT_EQ(bare.err, listed.err);
  }
}

TEST(RegionSection, PartOfAFunctionWithItsGaps) {
  test::run_result r = region({"--region=listing.c:10"}, "rp_listing.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("━━ listing.c:10\n"), std::string::npos);
  EXPECT_NE(r.out.find("  in rp_inl\n"), std::string::npos);
  // Gaps between ranges, none before the first instruction.
  std::vector<std::string> l = lines_of(r.out);
  auto header = std::find_if(l.begin(), l.end(),
                             [](const std::string& s) { return s.find("  instruction") != s.npos; });
  ASSERT_NE(header, l.end());
  ASSERT_NE(header + 1, l.end());
  EXPECT_NE(*(header + 1), "      ...");
  const size_t gaps = count_of(r.out, "\n      ...\n");
  EXPECT_GE(gaps, 1u);
  EXPECT_EQ(l.back(), "");  // the listing ends with its last instruction line
  EXPECT_NE(*(l.end() - 2), "      ...");
}

TEST(RegionSection, SourceLinesAndInlinedFunctions) {
  test::run_result r = region({"--source", "--region=rp_inl"}, "rp_listing.o");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> l = lines_of(r.out);
  auto header = std::find_if(l.begin(), l.end(),
                             [](const std::string& s) { return s.find("  instruction") != s.npos; });
  ASSERT_NE(header + 2, l.end());
  EXPECT_EQ(*(header + 1), "      ⤷ rp_inl");
  EXPECT_EQ(*(header + 2), "      listing.c:10  for (long i = 0; i < n; ++i) s += rp_square(p[i]);");
  EXPECT_NE(r.out.find("\n      ⤷ rp_square\n      listing.c:5  return x * x + (x >> 3);\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n      listing.c:11  return s;\n"), std::string::npos);
  // Back from the inlined helper: the caller's name is marked again.
  size_t inl = r.out.find("⤷ rp_square");
  EXPECT_NE(r.out.find("⤷ rp_inl", inl), std::string::npos);
  // Without --source no source line is written.
  test::run_result plain = region({"--region=rp_inl"}, "rp_listing.o");
  EXPECT_EQ(plain.out.find("⤷"), std::string::npos);
  EXPECT_EQ(plain.out.find("listing.c:"), std::string::npos);
}

TEST(RegionSection, LiveRegisters) {
  // Register names: lanes, one column per register; names in any case,
  // blanks around them and empty pieces ignored (unknown names are bad flags).
  test::run_result names = region({"--live=rax,,RBX ", "--region=rp_sum"}, "rp_survey.o");
  ASSERT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.out.find("--live:"), std::string::npos);
  EXPECT_NE(names.out.find("\n   lanes: rax rbx  (| live, d def, u use)\n"), std::string::npos);
  for (const std::string& line : insn_lines(names.out))
    EXPECT_EQ(line.substr(0, 3), "   ");
  // The loop's back branch: the counter in rax is needed only on the way
  // back; rbx, callee-saved, is live on both ways.
  EXPECT_NE(names.out.find("jne 0x270"), std::string::npos);
  EXPECT_NE(names.out.find("taken{rax rbx} fall{rbx}\n"), std::string::npos);

  test::run_result sp = region({"--live=rsp", "--region=rp_sum"}, "rp_survey.o");
  EXPECT_NE(sp.out.find("\n   lanes: rsp  (| live, d def, u use)\n"), std::string::npos);

  // Classes: no lanes, a brace note on every instruction.
  for (const char* live : {"--live=all", "--live=gpr", "--live=vec"}) {
    test::run_result r = region({live, "--region=rp_sum"}, "rp_survey.o");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("lanes:"), std::string::npos) << live;
    std::vector<std::string> insns = insn_lines(r.out);
    ASSERT_FALSE(insns.empty());
    for (const std::string& line : insns) EXPECT_NE(line.find('{'), std::string::npos) << line;
  }
  test::run_result vec = region({"--live=vec", "--region=rp_sum"}, "rp_survey.o");
  EXPECT_NE(vec.out.find("{zmm"), std::string::npos);
  EXPECT_EQ(vec.out.find("{rax"), std::string::npos);
}

TEST(RegionSection, ColoursOnAndOff) {
  test::run_result on = run_qelt({"--cpu=skylake", "--color=always", "--region=rp_spill",
                                     fixture("rp_survey.o")});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_NE(on.out.find("\x1b[0;1;34m━━ \x1b[0m\x1b[0;1;37mrp_spill\x1b[0m"), std::string::npos);
  EXPECT_NE(on.out.find("\x1b[0;1;35m▸ skylake\x1b[0m"), std::string::npos);
  EXPECT_NE(on.out.find("\x1b[0;33mspills: 17 stores,"), std::string::npos);
  EXPECT_NE(on.out.find("\x1b[0;33mspill [rsp+0x28] \x1b[0m"), std::string::npos);
  EXPECT_NE(on.out.find("\x1b[0;36m   ┌  \x1b[0m"), std::string::npos);
  test::run_result off = region({"--region=rp_spill"}, "rp_survey.o");
  EXPECT_EQ(off.out.find('\x1b'), std::string::npos);
  // The same text, only without escape sequences.
  std::string stripped;
  for (size_t i = 0; i < on.out.size(); ++i) {
    if (on.out[i] == '\x1b') {
      i = on.out.find('m', i);
      continue;
    }
    stripped += on.out[i];
  }
  EXPECT_EQ(stripped, off.out);
}

// A parameter whose DWARF name is an escape sequence: the trip and growth
// texts of the region section and of the diff section show it escaped.
TEST(RegionSection, ParameterNamesCannotDriveTheTerminal) {
  std::ifstream in(fixture("rp_param.o"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string plain = "zzesczz", hostile = "\x1b[31mzz";
  ASSERT_EQ(plain.size(), hostile.size());
  size_t renamed = 0;
  for (size_t p = bytes.find(plain); p != std::string::npos; p = bytes.find(plain, p)) {
    bytes.replace(p, plain.size(), hostile);
    ++renamed;
  }
  ASSERT_GT(renamed, 0u);
  const std::string path = test::fresh_temp_dir("qelt_param") + "/rp_param_hostile.o";
  std::ofstream(path, std::ios::binary) << bytes;

  const std::string shown = "\\x1b[31mzz";
  test::run_result one = region({"--region=sum_to", "--nolisting"}, "rp_param.o");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("\n     trips zzesczz "), std::string::npos) << one.out;
  one = run_qelt({"--cpu=skylake", "--color=never", "--region=sum_to", "--nolisting", path});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.find('\x1b'), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("\n   growth 1 cycles/" + shown + "\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("\n     trips " + shown + " · 1 cycles/" + shown + "\n"),
            std::string::npos)
      << one.out;

  test::run_result two =
      run_qelt({"--cpu=skylake", "--color=never", "--region=sum_to", "--nolisting", path, path});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out.find('\x1b'), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("  trips " + shown + " | trips " + shown + "\n"), std::string::npos)
      << two.out;
  EXPECT_NE(two.out.find("\n   cycles/" + shown + " "), std::string::npos) << two.out;
  std::remove(path.c_str());
}

// A source file that is no longer where the debug information says: its
// first line says once in the run which file could not be read and why, the
// later ones show their place without a text.
TEST(RegionSection, MissingSourceFileIsNamedOnce) {
  test::run_result r = region({"--source", "--region=rp_inl;rp_inl"}, "rp_listing_moved.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "\n━━ rp_inl\n"), 2u);
  EXPECT_NE(r.out.find("\n      ⤷ rp_inl\n      listing.c:10  (cannot read "
                       "/qelt-moved-away/listing.c: No such file or directory)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count_of(r.out, "cannot read"), 1u) << r.out;
  EXPECT_NE(r.out.find("\n      listing.c:11  \n"), std::string::npos) << r.out;
}

// On Mach-O the DWARF addresses name no section and the names lose their
// "_": the parameters still name the trip counts, and the name as the file
// spells it selects the function.
TEST(RegionSection, MachONamesAndParameters) {
  for (const char* spec : {"--region=dot", "--region=_dot"}) {
    test::run_result r = region({spec, "--nolisting"}, "rp_dot_macho.o");
    ASSERT_EQ(r.status, 0) << spec << ": " << r.err;
    EXPECT_NE(r.out.find("\n━━ dot\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n     trips n/4 · 4 cycles/n\n"), std::string::npos) << r.out;
  }
}

// AVX-512 code on a CPU without AVX-512: the bounds leave its instructions
// out, so the loop's chain is its counter's, and the path line and the JSON
// say what was left out. A region of them alone has no chain at all.
TEST(RegionSection, InstructionsWithoutCostsAreLeftOutOfTheBounds) {
  test::run_result r = region({"--region=sum512;add512", "--nolisting"}, "rp_no_cost.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n     trips rsi/32 · 0.0312 cycles/rsi\n"
                       "     path 1  bound 1.00 (bound and growth leave out vaddpd: no cost data)"
                       " → latency  latency 1.00 add via rax  ports "),
            std::string::npos)
      << r.out;
  // What limits the region is the return's cost, measured or LLVM's.
  const size_t region_path = r.out.find("\n     path 1  bound ", r.out.find("━━ add512"));
  ASSERT_NE(region_path, std::string::npos) << r.out;
  const std::string line = r.out.substr(region_path + 1, r.out.find('\n', region_path + 1) -
                                                             region_path - 1);
  EXPECT_NE(line.find(" (bound and growth leave out vaddpd, vmulpd: no cost data) → "),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("  latency 0.00  ports "), std::string::npos) << line;
  EXPECT_EQ(count_of(r.out, "  no-sched-data "), 3u) << r.out;

  test::run_result j = region({"--region=sum512;add512", "--json"}, "rp_no_cost.o");
  ASSERT_EQ(j.status, 0) << j.err;
  std::string error;
  std::optional<test::json_node> doc = test::parse_json_strict(j.out, &error);
  ASSERT_TRUE(doc) << error;
  auto addrs = [](const test::json_node& list) {
    std::vector<std::string> out;
    for (const test::json_node& a : list.items) out.push_back(a.text);
    return out;
  };
  const test::json_node& loop = (*doc)["regions"][0]["cpus"][0]["units"][0];
  const test::json_node& p = loop["paths"][0];
  EXPECT_EQ(addrs(p["no_cost_excluded"]), (std::vector<std::string>{"6", "13", "21", "29"}));
  EXPECT_EQ(p["recurrence"].text, "1");
  EXPECT_EQ(addrs(p["chain"]), std::vector<std::string>{"37"});  // add rax, 32
  EXPECT_EQ(loop["growth"]["rate"]["most"].text, "0.03125");
  const test::json_node& q = (*doc)["regions"][1]["cpus"][0]["units"][0]["paths"][0];
  EXPECT_EQ(addrs(q["no_cost_excluded"]), (std::vector<std::string>{"50", "56"}));
  EXPECT_EQ(q["critical_path"]["cycles"].text, "0");
  EXPECT_EQ(q["critical_path"]["chain"].size(), 0u);
}

// A jump or return measured in a loop of its own: the listing shows the
// measurement and says, in its notes, the figures the bounds take instead
// (LLVM's, where they are less).
TEST(RegionSection, MeasuredTransfersSayWhatTheBoundsTake) {
  SKIP_WITHOUT_MEASURED_DATA();
  test::run_result r = region({"--region=sum512"}, "rp_no_cost.o");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> insns = insn_lines(r.out);
  ASSERT_EQ(insns.size(), 11u) << r.out;
  EXPECT_TRUE(absl::StrContains(insns[8], "jne 0x6 ")) << insns[8];
  EXPECT_TRUE(absl::EndsWith(insns[8], " 0.60           3/1/0 tavlo      "
                                       "bounds: rtp 0.50 (measured alone) "))
      << insns[8];
  EXPECT_TRUE(absl::EndsWith(insns[10], "   8    7   9.77           1/1/0 tavlo      "
                                       "bounds: uops 3 rtp 1.00 (measured alone) "))
      << insns[10];
  // An instruction whose measurement the bounds take gets no such note.
  EXPECT_EQ(count_of(r.out, "(measured alone)"), 2u) << r.out;
}

TEST(RegionSection, NoRegionAnalysedEndsWithStatusOne) {
  test::run_result r = region({"--region=no_such_function"}, "rp_survey.o");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// The remainder loop of a vectorised sum (0x60..0x6c) is entered at its top
// from the short-input path and at 0x67 from the vector loop's exit: a cycle
// that is no loop. The region counts it, the listing marks its instructions
// and its two entries, and the JSON names them; the vector loop stays the
// one loop.
TEST(RegionSection, IrreducibleCycleIsCountedAndMarked) {
  test::run_result r = region({"--region=sum"}, "rp_remainder.o");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n   uops 40  loops 1  irreducible 1  calls 0  frame 0 B\n"),
            std::string::npos)
      << r.out;
  const std::vector<std::string> insns = insn_lines(r.out);
  ASSERT_EQ(insns.size(), 32u) << r.out;
  size_t in_cycle = 0;
  for (const std::string& l : insns) {
    const std::string addr = l.substr(l.find("0x"), 4);
    const bool member = addr == "0x60" || addr == "0x64" || addr == "0x67" || addr == "0x6a";
    EXPECT_EQ(absl::StartsWith(l, "   ┆  "), member) << l;
    if (member) ++in_cycle;
    else EXPECT_EQ(l.find("┆"), std::string::npos) << l;
    EXPECT_EQ(absl::StrContains(l, "  irreducible-entry "), addr == "0x60" || addr == "0x67")
        << l;
  }
  EXPECT_EQ(in_cycle, 4u);
  EXPECT_EQ(count_of(r.out, "┌"), 1u);  // the vector loop at 0x30

  test::run_result j = region({"--region=sum", "--json"}, "rp_remainder.o");
  ASSERT_EQ(j.status, 0) << j.err;
  std::string error;
  std::optional<test::json_node> doc = test::parse_json_strict(j.out, &error);
  ASSERT_TRUE(doc) << error;
  const test::json_node& region = (*doc)["regions"][0];
  EXPECT_EQ(region["metrics"]["loops"].text, "1");
  EXPECT_EQ(region["metrics"]["irreducible"].text, "1");
  ASSERT_EQ(region["irreducible_cycles"].size(), 1u);
  const test::json_node& cycle = region["irreducible_cycles"][0];
  ASSERT_EQ(cycle["entries"].size(), 2u);
  EXPECT_EQ(cycle["entries"][0].text, "96");   // 0x60
  EXPECT_EQ(cycle["entries"][1].text, "103");  // 0x67
  ASSERT_EQ(cycle["blocks"].size(), 2u);
  EXPECT_EQ(cycle["insns"].text, "4");
  EXPECT_TRUE(cycle["in_region"].flag);
}

// The section of `name` in a report: from its title to the next one.
std::string section_of(const std::string& out, const std::string& name) {
  const size_t at = out.find("━━ " + name + "\n");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find("\n━━ ", at + 1) - at);
}

// The growth and trip lines of a section, in order.
std::vector<std::string> trip_lines(const std::string& section) {
  std::vector<std::string> v;
  for (const std::string& l : lines_of(section))
    if (absl::StartsWith(l, "   growth ") ||
        (absl::StartsWith(l, "     ") && !absl::StartsWith(l, "     path ")))
      v.push_back(l);
  return v;
}

// Loops of one add each, 1 cycle per iteration on skylake, so that a call's
// cycles are its iterations (but for per_row's, which loads too). Where the values --assume gives decide an
// answer alone, it is a plain number: no "for large inputs", and the growth
// gives the cycles per call. Where a decision still takes a free input as
// large (m above n), the answer keeps saying so and has no total.
TEST(RegionSection, GivenValuesGiveAnswersPerCall) {
  struct given_case {
    std::string assume, function;
    std::vector<std::string> lines;
    std::string bound = "1.00";
  };
  const given_case cases[] = {
      {"n=10,m=5", "rect",
       {"   growth 50 cycles/call", "     trips 5 per entry, 50 per call · 50 cycles/call"}},
      {"n=10", "rect", {"   growth 10 cycles/m", "     trips m per entry, 10·m per call · 10 cycles/m"}},
      {"n=0,m=5", "rect", {"   growth 0 cycles/call", "     not entered"}},
      {"n=0", "big_only", {"   growth 0 cycles/call", "     not entered"}},
      {"n=200", "big_only", {"   growth 200 cycles/call", "     trips 200 · 200 cycles/call"}},
      {"", "big_only", {"   growth 1 cycles/n", "     trips n · 1 cycles/n"}},
      {"n=10,m=5", "capped", {"   growth 5 cycles/call", "     trips 5 · 5 cycles/call"}},
      {"n=10", "capped", {"     trips 10"}},  // the least of 10 and a large m
      {"n=0", "capped", {"     not entered for large inputs"}},
      {"n=10,m=5", "above", {"   growth 10 cycles/call", "     trips 10 · 10 cycles/call"}},
      {"n=10", "above", {"     not entered for large inputs"}},  // 10 > m fails for large m
      // Counted per entry but not per call: the outer loop runs until a
      // zero byte.
      {"m=5", "per_row",
       {"   growth unknown  excludes loop@0x90 (iterations per call unknown)", "     trips 5"},
       "1.50"},
      {"", "per_row",
       {"   growth unknown  excludes loop@0x90 (iterations per call unknown)", "     trips m"},
       "1.50"},
  };
  for (const given_case& c : cases) {
    SCOPED_TRACE(c.function + " " + c.assume);
    std::vector<std::string> flags = {"--nolisting", "--region=" + c.function};
    if (!c.assume.empty()) flags.push_back("--assume=" + c.assume);
    const test::run_result r = region(flags, "rp_assumed.o");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string section = section_of(r.out, c.function);
    EXPECT_EQ(count_of(section, "\n     path 1  bound " + c.bound + " → "), 1u) << section;
    EXPECT_EQ(trip_lines(section), c.lines) << section;
  }
}

// The same answers in the JSON document: a trip record that rests on the
// given values alone says so, and the growth carries the cycles per call.
TEST(RegionSection, GivenValuesInTheJson) {
  auto region_doc = [](const std::string& function, const std::string& assume) {
    const test::run_result r =
        region({"--json", "--region=" + function, "--assume=" + assume}, "rp_assumed.o");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string error;
    std::optional<test::json_node> doc = test::parse_json_strict(r.out, &error);
    EXPECT_TRUE(doc) << error;
    return doc ? (*doc)["regions"][0] : test::json_node{};
  };
  const test::json_node all = region_doc("rect", "n=10,m=5");
  ASSERT_EQ(all["loops"].size(), 2u);
  for (const test::json_node& l : all["loops"].items) {
    EXPECT_TRUE(l["trips"]["fixed_inputs"].flag);
    EXPECT_EQ(l["trips"].keys.back(), "fixed_inputs");
  }
  EXPECT_EQ(all["loops"][1]["trips"]["text"].str(), "5");
  EXPECT_EQ(all["loops"][1]["trips"]["per_call_most"][0]["coefficient"].text, "50");
  for (const test::json_node* g : {&all["cpus"][0]["growth"], &all["cpus"][0]["units"][0]["growth"]}) {
    EXPECT_EQ(test::key_order_fault(*g, {"least", "most", "unknown_units", "per_call"}), "");
    EXPECT_EQ((*g)["per_call"]["least"].text, "50");
    EXPECT_EQ((*g)["per_call"]["most"].text, "50");
  }

  // With m free the inner count names it: no member, growth by its rate.
  const test::json_node part = region_doc("rect", "n=10");
  EXPECT_FALSE(part["loops"][1]["trips"].has("fixed_inputs"));
  EXPECT_FALSE(part["cpus"][0]["growth"].has("per_call"));
  EXPECT_EQ(part["cpus"][0]["growth"]["rate"]["label"].str(), "m");

  const test::json_node none = region_doc("big_only", "n=0");
  EXPECT_EQ(none["loops"][0]["trips"]["kind"].str(), "unreached");
  EXPECT_TRUE(none["loops"][0]["trips"]["fixed_inputs"].flag);
  EXPECT_EQ(none["cpus"][0]["growth"]["per_call"]["most"].text, "0");
  const test::json_node large = region_doc("above", "n=10");
  EXPECT_EQ(large["loops"][0]["trips"]["kind"].str(), "unreached");
  EXPECT_FALSE(large["loops"][0]["trips"].has("fixed_inputs"));
  EXPECT_FALSE(large["cpus"][0]["growth"].has("per_call"));
}

}  // namespace
}  // namespace qelt
