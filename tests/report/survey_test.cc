// The whole-binary overview end to end: columns, totals, --sort, --top,
// colours and names taken from the binary.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_qelt;

// Fields stand in the order of the printed columns, which parse() relies on. The spill and
// register cells stay text because they hold several figures joined by slashes, such as 0/0/0.
struct survey_row {
  std::string addr;
  uint32_t bytes = 0, insns = 0, loops = 0;
  std::string spills, gpr, vec;
  uint32_t warn = 0;
  std::string name;
};

struct survey {
  std::vector<survey_row> rows;
  std::vector<std::string> other;  // lines that are no rows
};

// Sorts lines by their shape, not their position, so the CPU lines, the empty line, the column
// heads, the "more" line and the totals all land in `other` in printed order. Tests therefore find
// the first CPU line at other[0] and the totals at other.back(); getline yields no extra empty
// line after the final newline.
survey parse(const std::string& out) {
  survey s;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    survey_row r;
    // The last test takes an address of any width that starts in the ten columns after the
    // three-space margin. It is needed for 0x0, which has ten spaces before it when right-aligned
    // under the heading and so matches neither prefix. The size is tested first because substr(3)
    // throws on a line shorter than three characters.
    if (line.rfind("   0x", 0) == 0 || line.rfind("         0x", 0) == 0 ||
        (line.size() > 13 && line.substr(3, 10).find("0x") != std::string::npos)) {
      f >> r.addr >> r.bytes >> r.insns >> r.loops >> r.spills >> r.gpr >> r.vec >> r.warn;
      // The name is read as the rest of the line, not with >>, so a name containing spaces stays
      // whole. What is left after the warn figure starts with the two separating spaces, which the
      // next step drops; substr(2) throws if fewer than two characters remain.
      std::getline(f, r.name);
      r.name = r.name.substr(2);
      s.rows.push_back(r);
    } else {
      s.other.push_back(line);
    }
  }
  return s;
}

// Keeps the printed order, so comparing the result with a list checks sorting and row count at
// once.
std::vector<std::string> names(const survey& s) {
  std::vector<std::string> v;
  for (const survey_row& r : s.rows) v.push_back(r.name);
  return v;
}

const std::string skylake = "--cpu=skylake";

TEST(Survey, RowsInAddressOrderAndTotals) {
  test::run_result r = run_qelt({skylake, "--color=never", fixture("rp_survey.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  survey s = parse(r.out);
  ASSERT_GE(s.other.size(), 4u);
  EXPECT_EQ(s.other[0], "   cpu skylake");
  EXPECT_EQ(s.other[1], "");
  EXPECT_EQ(s.other[2],
            "         addr  bytes  insns loops spill st/ld/lp  peak gpr  peak vec  warn  function");
  // This is the order in the object, not in the source: rp_mix is defined last in survey.c but
  // stands right after rp_spill here. The fixed indices below depend on it, with rows[0] being
  // rp_b and rows[3] being rp_spill.
  EXPECT_EQ(names(s), (std::vector<std::string>{"rp_b", "rp_ab", "rp_a", "rp_spill", "rp_mix",
                                                 "rp_sum", "rp_big"}));
  // Summed from the printed rows, so the totals line is checked against the table itself and no
  // code size has to be written into the test.
  uint32_t bytes = 0, insns = 0, warnings = 0;
  for (const survey_row& row : s.rows) {
    bytes += row.bytes;
    insns += row.insns;
    warnings += row.warn;
    EXPECT_EQ(row.gpr.substr(row.gpr.find('/')), "/15") << row.name;
  }
  EXPECT_EQ(s.rows[3].loops, 1u);
  EXPECT_NE(s.rows[3].spills, "0/0/0");
  EXPECT_EQ(s.rows[0].spills, "0/0/0");
  EXPECT_GE(s.rows[3].warn, 1u);  // the spill in its loop
  // The cell holds three figures, but the totals line shows only the first two. Only those of
  // rp_spill go into the expected totals, so a spill counted in any other function would make the
  // comparison fail.
  std::vector<std::string> st = absl::StrSplit(s.rows[3].spills, '/');
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(s.other.back(), "   7 functions  " + std::to_string(bytes) + " B  " +
                                std::to_string(insns) + " insns  spills " + st[0] + "/" + st[1] +
                                "  warnings " + std::to_string(warnings));
  // Every column lines up: the function name starts at one column.
  size_t name_col = std::string::npos;
  // The first line with an rp_ name sets the column and each later one must match it. The heading
  // and the totals contain no such name and are passed over.
  for (const std::string& line : std::vector<std::string>(absl::StrSplit(r.out, '\n'))) {
    size_t p = line.find("  rp_");
    if (p == std::string::npos) continue;
    if (name_col == std::string::npos) name_col = p;
    EXPECT_EQ(p, name_col) << line;
  }
}

TEST(Survey, SortAndTop) {
  struct sort_case {
    std::vector<std::string> flags;
    std::vector<std::string> want;
    std::string more;  // the "more" line, or empty
  };
  // In each case the rows wanted and the number in the "more" line add up to the seven functions:
  // --top=2 leaves 5, --top=0 leaves all 7, and --top=7 leaves none, so no such line may appear.
  // The pressure case expects rp_sum where the spill case expects rp_spill, which tells the two
  // keys apart.
  const sort_case cases[] = {
      {{"--sort=size", "--top=2"}, {"rp_big", "rp_spill"}, "   ... 5 more (--top)"},
      {{"--sort=spills", "--top=1"}, {"rp_spill"}, "   ... 6 more (--top)"},
      {{"--sort=name", "--top=4"}, {"rp_a", "rp_ab", "rp_b", "rp_big"}, "   ... 3 more (--top)"},
      {{"--sort=pressure", "--top=1"}, {"rp_sum"}, "   ... 6 more (--top)"},
      {{"--top=0"}, {}, "   ... 7 more (--top)"},
      {{"--sort=addr", "--top=7"},
       {"rp_b", "rp_ab", "rp_a", "rp_spill", "rp_mix", "rp_sum", "rp_big"},
       ""},
  };
  for (const sort_case& c : cases) {
    std::vector<std::string> args = {skylake, "--color=never"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(fixture("rp_survey.o"));
    test::run_result r = run_qelt(args);
    ASSERT_EQ(r.status, 0) << r.err;
    survey s = parse(r.out);
    EXPECT_EQ(names(s), c.want) << c.flags[0];
    // Looked for in every case, so a "more" line printed when nothing was left out fails too. The
    // newlines around the text in the next check require it to be a line of its own.
    bool has_more = r.out.find(" more (--top)") != std::string::npos;
    EXPECT_EQ(has_more, !c.more.empty()) << c.flags[0];
    if (!c.more.empty()) EXPECT_NE(r.out.find("\n" + c.more + "\n"), std::string::npos);
    // The totals line covers every function, shown or not.
    EXPECT_EQ(s.other.back().substr(0, 16), "   7 functions  ") << c.flags[0];
  }
}

// Without --top the overview shows 50 rows: the object has 200 functions,
// so a default smaller or larger shows in the row count and the rest line.
TEST(Survey, DefaultTopShowsFiftyRows) {
  test::run_result r = run_qelt({skylake, "--color=never", fixture("dec_many.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  survey s = parse(r.out);
  EXPECT_EQ(s.rows.size(), 50u);
  EXPECT_NE(r.out.find("\n   ... 150 more (--top)\n"), std::string::npos);
  EXPECT_EQ(s.other.back().substr(0, 18), "   200 functions  ");
}

TEST(Survey, ColoursOnAndOff) {
  // The plain run also supplies the cell text that is searched for in the coloured one, so both
  // runs must use the same fixture and CPU.
  test::run_result never = run_qelt({skylake, "--color=never", fixture("rp_survey.o")});
  EXPECT_EQ(never.out.find('\x1b'), std::string::npos);
  test::run_result always = run_qelt({skylake, "--color=always", fixture("rp_survey.o")});
  ASSERT_EQ(always.status, 0);
  EXPECT_NE(always.out.find("\x1b[0;1;35mskylake\x1b[0m"), std::string::npos);
  // Spills inside a loop are red, no spills white; the gpr column is plain.
  survey s = parse(never.out);
  // Rebuilds the cell as printed, right-aligned to 14 columns, the width of the heading "spill
  // st/ld/lp". The padding lies inside the colour sequence: 0/0/0 has five characters and so gets
  // nine spaces, as in the literal for the white cell below.
  const std::string spill_cell = std::string(14 - s.rows[3].spills.size(), ' ') + s.rows[3].spills;
  EXPECT_NE(always.out.find("\x1b[0;31m" + spill_cell + "\x1b[0m"), std::string::npos);
  EXPECT_NE(always.out.find("\x1b[0;37m         0/0/0\x1b[0m"), std::string::npos);
  EXPECT_NE(always.out.find("\x1b[0;90m         addr"), std::string::npos);
}

TEST(Survey, NamesFromTheBinaryCannotDriveTheTerminal) {
  test::run_result r = run_qelt({skylake, "--color=never", fixture("rp_evil.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x7f'), std::string::npos);
  // The name holds ESC, a newline, DEL and the two UTF-8 bytes of the control character U+0085.
  // Each byte must appear as a backslash, an x and two hex digits, and the newline closing the
  // pattern shows that the whole name stayed on one line.
  EXPECT_NE(r.out.find("  evil\\x1b[31mred\\x0aforged\\x7f\\xc2\\x85\n"), std::string::npos);
  // One row per function: the newline in the name forged no line.
  survey s = parse(r.out);
  EXPECT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.other.back().substr(0, 16), "   2 functions  ");

  // The same name in the other text outputs.
  const std::string shown = "evil\\x1b[31mred\\x0aforged\\x7f\\xc2\\x85";
  // The region pattern is anchored on the readable start of the name, so it needs no control
  // characters itself.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--find=xor"},
        std::vector<std::string>{"--region=re:^evil"}}) {
    test::run_result m = run_qelt({skylake, "--color=never", mode[0], fixture("rp_evil.o")});
    EXPECT_EQ(m.out.find('\x1b'), std::string::npos) << mode[0];
    EXPECT_EQ(m.out.find('\x7f'), std::string::npos) << mode[0];
    EXPECT_NE(m.out.find(shown), std::string::npos) << mode[0];
  }

  // Bidirectional controls are shown as their bytes, a literal backslash
  // doubled, in every text output.
  for (const char* mode : {"--list", "--find=ret", "--region=*"}) {
    test::run_result m = run_qelt({skylake, "--color=never", mode, fixture("rp_lookalike.o")});
    ASSERT_EQ(m.status, 0) << m.err;
    // These bytes are U+202E, the right-to-left override, which would make a terminal show the
    // characters after it in reverse.
    EXPECT_EQ(m.out.find("\xe2\x80\xae"), std::string::npos) << mode;
    // The second name holds the isolate U+2066 and its pop U+2069. The third holds no control
    // character at all, only the typed text \x1b, and the doubled backslash keeps it distinct from
    // an escaped ESC.
    for (const char* shown : {"rlo\\xe2\\x80\\xaegnp.exe", "lri\\xe2\\x81\\xa6x\\xe2\\x81\\xa9",
                              "lit\\\\x1b[31m"})
      EXPECT_NE(m.out.find(shown), std::string::npos) << mode << " " << shown;
  }
}

TEST(Survey, EveryCpuGetsItsHeaderLine) {
  test::run_result r =
      run_qelt({"--cpu=skylake,cascadelake", "--color=never", fixture("rp_survey.o")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cutting at the first empty line compares the whole block of CPU lines, so a missing, extra or
  // reordered one fails. The order is that of the --cpu list.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")),
            "   cpu skylake\n"
            "   cpu cascadelake  sched model shared with skylake-avx512 (no dedicated LLVM "
            "model)");
}

}  // namespace
}  // namespace qelt
