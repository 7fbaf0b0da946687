// Crafted inputs that once took qelt down: each ends with its one "qelt: "
// line (or none) and its status, never a signal, a hang or the machine's
// memory. Every case runs under a 2 GB address-space limit and a limit of
// CPU time (a busy machine makes a run slower, not costlier), so that a
// regression fails here rather than takes the machine down.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run.h"

namespace qelt {
namespace {

using test::fixture;
using test::run_limits;
using test::run_qelt;

constexpr std::uint64_t two_gb = std::uint64_t{2} << 30;

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T>
T get(const std::string& b, size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <class T>
void put(std::string& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Where a section of a 64-bit little-endian ELF file is: its header's and
// its bytes' offsets in the file. Tests fail (an offset past the file) when
// it is not there.
struct elf_place {
  size_t header = std::string::npos, bytes = std::string::npos;
};
elf_place elf_section(const std::string& b, std::string_view name) {
  const auto shoff = get<uint64_t>(b, 0x28);
  const auto entsize = get<uint16_t>(b, 0x3a), count = get<uint16_t>(b, 0x3c),
             strndx = get<uint16_t>(b, 0x3e);
  const auto strtab = get<uint64_t>(b, shoff + strndx * entsize + 0x18);
  for (size_t k = 0; k < count; ++k) {
    const size_t h = shoff + k * entsize;
    if (std::string_view(b.c_str() + strtab + get<uint32_t>(b, h)) == name)
      return {h, get<uint64_t>(b, h + 0x18)};
  }
  ADD_FAILURE() << "no section " << name;
  return {};
}

// A copy of the skeleton of the packaged split-DWARF fixture at `dir`/`name`
// with its package changed by `change`; the copy's path.
template <class Change>
std::string damaged_package(const std::string& dir, const std::string& name, Change change) {
  const std::string skeleton = dir + "/" + name + ".o";
  std::filesystem::copy_file(fixture("dw_split_pkg.o"), skeleton,
                             std::filesystem::copy_options::overwrite_existing);
  std::string package = read_file(fixture("dw_split_pkg.o.dwp"));
  change(package);
  write_file(skeleton + ".dwp", package);
  return skeleton;
}

struct hostile_case {
  std::string what;
  std::vector<std::string> args;
  int status;
  std::string first_err;  // first line of standard error; empty for none
  std::string stderr_path = {};
  std::string out_has = {};  // a text standard output must contain; empty for none
  // The case is about the memory limit, which sanitizer builds do not apply:
  // there it would only cost minutes.
  bool limit_only = false;
};

TEST(HostileInputs, EndWithTheirLineAndStatus) {
  const std::string dir = ::testing::TempDir() + "qelt_hostile_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST, true);
  const std::string fifo = dir + "/fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string self = dir + "/self.flags";
  write_file(self, "# includes itself\n--list\n--flagfile=" + self + "\n");
  const std::string ring_a = dir + "/a.flags", ring_b = dir + "/b.flags";
  write_file(ring_a, "--flagfile=" + ring_b + "\n");
  write_file(ring_b, "\n  --flagfile=" + ring_a + "\n");
  const std::string fine = dir + "/fine.flags";
  write_file(fine, "--list\n");
  // A chain of 33 flagfiles, each naming the next, the last --list: from
  // the second it is 32 deep, as deep as flagfiles may nest.
  std::vector<std::string> nest;
  for (int k = 0; k < 33; ++k) nest.push_back(dir + "/nest" + std::to_string(k) + ".flags");
  for (size_t k = 0; k < nest.size(); ++k)
    write_file(nest[k], k + 1 < nest.size() ? "--flagfile=" + nest[k + 1] + "\n" : "--list\n");
  // Flagfiles that are no regular files or too large, also when another
  // flagfile names them.
  const std::string names_fifo = dir + "/fifo.flags";
  write_file(names_fifo, "--list\n--flagfile=" + fifo + "\n");
  const std::string oversize = dir + "/big.flags";
  write_file(oversize, "--list\n" + std::string(1 << 20, '#'));
  // The split-DWARF file one fixture names, and a package beside a copy of
  // another that is a FIFO.
  const std::string dwo_fifo = fixture("dw_split.fifo");
  unlink(dwo_fifo.c_str());
  ASSERT_EQ(mkfifo(dwo_fifo.c_str(), 0600), 0);
  const std::string packaged = dir + "/split.o";
  std::filesystem::copy_file(fixture("dw_split.o"), packaged,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string package_fifo = packaged + ".dwp";
  unlink(package_fifo.c_str());
  ASSERT_EQ(mkfifo(package_fifo.c_str(), 0600), 0);
  const std::string loops = fixture("hostile_loops.o");

  const std::string tiny = fixture("drv_tiny.o");
  const std::string overlap = fixture("hostile_overlap.o");
  const std::string missing = fixture("no_such_file.o");
  const std::string markers_20k = fixture("hostile_markers_20k.o");
  const hostile_case cases[] = {
      // Names the demangler cannot handle safely stay mangled.
      {"deep name", {"--list", fixture("hostile_deep_name.o")}, 0, ""},
      // The glob finds the raw name; the short name needs the demangled one.
      {"deep name, glob", {"--list", "--region=f;*f*", fixture("hostile_deep_name.o")}, 0,
       "qelt: " + fixture("hostile_deep_name.o") + ": no symbol matches 'f'"},
      {"deep name, decoded", {"--find=ret", fixture("hostile_deep_name.o")}, 0, ""},
      {"bomb name", {"--list", fixture("hostile_bomb_name.o")}, 0, ""},
      {"deep name, JSON", {"--json", "--region=*", fixture("hostile_deep_name.o")}, 0, ""},
      {"bomb name, JSON", {"--json", fixture("hostile_bomb_name.o")}, 0, ""},
      {"bomb name, glob", {"--find=ret", "--region=A;*A*", fixture("hostile_bomb_name.o")}, 0,
       "qelt: " + fixture("hostile_bomb_name.o") + ": no symbol matches 'A'"},
      // Overlapping functions cost a bounded amount of decoding.
      {"overlapping symbols", {"--find=ret", overlap}, 0,
       "qelt: " + overlap + ": 494 overlapping functions decoded only up to the next function"},
      {"many markers", {"--list", "--region=mark:x", fixture("hostile_markers.o")}, 0, ""},
      // The regions of one function share its costs and its exits: all
      // 20,000 are written, through the last one.
      {"20,000 marker regions",
       {"--json", "--cpu=skylake", "--region=mark:x", markers_20k}, 0, "", "",
       "\"label\": \"mark:x@mk+0x1387c\"", true},
      // Only regular files are read.
      {"fifo", {"--list", fifo}, 2, "qelt: " + fifo + ": not a regular file"},
      {"/dev/zero", {"--list", "/dev/zero"}, 2, "qelt: /dev/zero: not a regular file"},
      {"directory", {"--list", dir}, 2, "qelt: " + dir + ": not a regular file"},
      // Flagfiles that include themselves are bad flags.
      {"self-including flagfile", {"--flagfile=" + self, tiny}, 1,
       "qelt: --flagfile: " + self + " includes itself"},
      {"flagfile ring", {"--flagfile", ring_a, tiny}, 1,
       "qelt: --flagfile: " + ring_a + " includes itself"},
      {"plain flagfile", {"--flagfile=" + fine + "," + fine, tiny}, 0, ""},
      {"flagfiles nested 32 deep", {"--flagfile=" + nest[1], tiny}, 0, ""},
      {"flagfiles nested 33 deep", {"--flagfile=" + nest[0], tiny}, 1,
       "qelt: --flagfile: " + nest[32] + ": flagfiles nested more than 32 deep"},
      {"flagfile /dev/zero", {"--flagfile=/dev/zero", tiny}, 1,
       "qelt: --flagfile: /dev/zero: not a regular file"},
      {"flagfile FIFO", {"--flagfile", fifo, tiny}, 1,
       "qelt: --flagfile: " + fifo + ": not a regular file"},
      {"flagfile FIFO, nested", {"--flagfile=" + fine + "," + names_fifo, tiny}, 1,
       "qelt: --flagfile: " + fifo + ": not a regular file"},
      {"flagfile directory", {"--flagfile=" + dir, tiny}, 1,
       "qelt: --flagfile: " + dir + ": not a regular file"},
      {"oversize flagfile", {"--flagfile=" + oversize, tiny}, 1,
       "qelt: --flagfile: " + oversize + ": larger than 1048576 bytes"},
      // A standard error that cannot be written leaves the status alone.
      {"warning on /dev/full", {"--list", "--region=nosuch", tiny}, 0, "", "/dev/full"},
      {"error on /dev/full", {"--list", missing}, 2, "", "/dev/full"},
      {"wrapping range", {"--list", "--region=0x10+0xffffffffffffffff", tiny}, 0,
       "qelt: " + tiny + ": address range wraps around the end of the address space"},
      // Split-DWARF files that are no regular files are not opened: the
      // listing goes on without inlining data for the unit.
      {"split DWARF in /dev/zero", {"--source", "--region=split_sum", fixture("dw_split_zero.o")},
       0, ""},
      {"split DWARF in a FIFO", {"--source", "--region=split_sum", fixture("dw_split_fifo.o")}, 0,
       ""},
      {"DWARF package that is a FIFO", {"--source", "--region=split_sum", packaged}, 0, ""},
      // Pairing the loops of two builds costs what the loops do.
      {"many loops, two builds", {"--region=big", loops, loops}, 0, ""},
      // Standard input can be read once.
      {"standard input twice", {"-", "-"}, 2,
       "qelt: -: standard input can be read only once (named for both builds)"},
      // The trip walk of a deep loop nest takes no stack per level.
      {"deep loop nest", {"--region=deep_nest", "--cpu=znver4", fixture("hostile_deep_nest.o")}, 0,
       ""},
      {"deep loop nest, JSON",
       {"--json", "--region=deep_nest", "--cpu=znver4", fixture("hostile_deep_nest.o")}, 0, ""},
  };
  for (const hostile_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limit_only && test::sanitized_build()) continue;
    run_limits limits;
    limits.memory = two_gb;
    limits.cpu_seconds = 120;
    limits.stderr_path = c.stderr_path;
    test::run_result r = run_qelt(c.args, limits);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(first_line(r.err), c.first_err);
    if (!c.out_has.empty()) EXPECT_NE(r.out.find(c.out_has), std::string::npos);
  }
  unlink(fifo.c_str());
  unlink(dwo_fifo.c_str());
  unlink(package_fifo.c_str());
}

// One 64 MB source file of mostly empty lines, named through four spellings
// of its directory: read and kept once, and its lines shown for each.
TEST(HostileInputs, SourceFileReadOnceForAllItsSpellings) {
  const std::string dir = fixture("hostile_src4");
  ASSERT_EQ(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST, true);
  const std::string path = dir + "/nl.txt";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string head = "one\n  two\n\tthree\nfour  \n";
    out << head << std::string(64'000'000 - head.size(), '\n');
  }
  run_limits limits;
  limits.memory = two_gb;
  limits.cpu_seconds = 120;
  test::run_result r = run_qelt({"--source", "--region=src4", fixture("hostile_src4.o")}, limits);
  unlink(path.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  size_t at = 0;
  for (const char* line : {"nl.txt:1  one\n", "nl.txt:2  two\n", "nl.txt:3  three\n",
                           "nl.txt:4  four\n"}) {
    at = r.out.find(line, at);
    EXPECT_NE(at, std::string::npos) << line;
  }
}

TEST(HostileInputs, CappedNamesStayMangled) {
  run_limits limits;
  limits.memory = two_gb;
  limits.cpu_seconds = 120;
  test::run_result deep = run_qelt({"--list", fixture("hostile_deep_name.o")}, limits);
  EXPECT_NE(deep.out.find("  _Z1fPPPP"), std::string::npos);
  test::run_result bomb = run_qelt({"--list", fixture("hostile_bomb_name.o")}, limits);
  EXPECT_NE(bomb.out.find("  _Z1f1AIiiES_IS0_S0_E"), std::string::npos);
  EXPECT_LT(bomb.out.size(), 4096u);
  // Each begin marker's region is listed through its one function.
  test::run_result marks =
      run_qelt({"--list", "--region=mark:x", fixture("hostile_markers.o")}, limits);
  EXPECT_EQ(marks.out, fixture("hostile_markers.o") + "\n" + "         0x0    8001  mk\n");
}

TEST(HostileInputs, DeepLoopNestIsWalkedToTheBottom) {
  run_limits limits;
  limits.memory = two_gb;
  limits.cpu_seconds = 120;
  test::run_result r =
      run_qelt({"--region=deep_nest", "--cpu=znver4", fixture("hostile_deep_nest.o")}, limits);
  ASSERT_EQ(r.status, 0) << r.err;
  // The innermost loop, 3000 levels down, has its count per entry and the
  // product of every level's per call.
  EXPECT_NE(r.out.find("trips rdi per entry, rdi^3000 per call"), std::string::npos);
}

TEST(HostileInputs, OutOfMemoryIsReported) {
  if (test::sanitized_build()) GTEST_SKIP() << "sanitizers end allocation failures themselves";
  // Two builds keep both analyses for their pairing (about 250 MB), which
  // does not fit: one worker starts, loads and collects the regions of the
  // first build in 50 MB (its warning comes first), and fails in its
  // analysis at any limit up to 160 MB. The memory a run takes grows with
  // its workers (a stack and an allocator arena each), so the run gets one
  // CPU and one worker on every machine. The failure may come on a worker
  // thread or on the main thread, and ends the same way.
  run_limits limits;
  limits.memory = std::uint64_t{120} << 20;
  limits.cpu_seconds = 120;
  limits.cpus = 1;
  const std::string overlap = fixture("hostile_overlap.o");
  test::run_result r = run_qelt({"--region=*", overlap, overlap}, limits);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qelt: " + overlap +
                       ": 494 overlapping functions decoded only up to the next function\n"
                       "qelt: out of memory\n");
}

}  // namespace
}  // namespace qelt

namespace qelt {
namespace {

using test::fixture;
using test::run_limits;
using test::run_qelt;

run_limits hostile_limits() {
  run_limits limits;
  limits.memory = std::uint64_t{2} << 30;
  limits.cpu_seconds = 120;
  return limits;
}

std::string test_dir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + name + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Damaged split DWARF beside a skeleton: the package's unit index, its
// unit's abbreviations and its compression flag. Each run ends normally;
// LLVM's own complaints never reach standard error raw, only qelt's lines,
// each kind once per file.
TEST(HostileInputs, DamagedSplitDwarfIsSkippedWithItsLines) {
  const std::string dir = test_dir("qelt_split_");
  // The unit's slot follows from its DWO id, which the build's paths change.
  uint32_t bad_slot = 0;
  const std::string bad_row = damaged_package(dir, "bad_row", [&](std::string& b) {
    const size_t index = elf_section(b, ".debug_cu_index").bytes;
    const auto slots = get<uint32_t>(b, index + 12);
    for (uint32_t k = 0; k < slots; ++k)
      if (get<uint32_t>(b, index + 16 + 8 * slots + 4 * k) != 0) {
        put<uint32_t>(b, index + 16 + 8 * slots + 4 * k, 0x18000001);
        bad_slot = k;
        break;
      }
  });
  // The unit's slot emptied (LLVM writes through a null pointer), and the
  // free slot taken too (a lookup of another id never ends).
  auto set_slots = [](std::string& b, uint32_t empty_to, uint32_t taken_to) {
    const size_t index = elf_section(b, ".debug_cu_index").bytes;
    const auto slots = get<uint32_t>(b, index + 12);
    for (uint32_t k = 0; k < slots; ++k) {
      const size_t at = index + 16 + 8 * slots + 4 * k;
      put<uint32_t>(b, at, get<uint32_t>(b, at) == 0 ? empty_to : taken_to);
    }
  };
  const std::string unnamed_unit =
      damaged_package(dir, "unnamed_unit", [&](std::string& b) { set_slots(b, 0, 0); });
  const std::string full_table =
      damaged_package(dir, "full_table", [&](std::string& b) { set_slots(b, 1, 1); });
  const std::string abbrev_offset = damaged_package(dir, "abbrev_offset", [](std::string& b) {
    put<uint32_t>(b, elf_section(b, ".debug_info.dwo").bytes + 8, 0xffffff);
  });
  const std::string abbrev_bit = damaged_package(dir, "abbrev_bit", [](std::string& b) {
    b[elf_section(b, ".debug_abbrev.dwo").bytes] ^= 1;
  });
  const std::string compressed = damaged_package(dir, "compressed", [](std::string& b) {
    const size_t flags = elf_section(b, ".debug_info.dwo").header + 8;
    put<uint64_t>(b, flags, get<uint64_t>(b, flags) | 0x800);  // SHF_COMPRESSED
  });
  struct split_case {
    std::string path;
    std::string first_err;
  };
  const split_case cases[] = {
      {bad_row, bad_row + ".dwp: .debug_cu_index: slot " + std::to_string(bad_slot) +
                    " names unit 402653185 of 1; split DWARF not read"},
      {unnamed_unit,
       unnamed_unit + ".dwp: .debug_cu_index: unit 1 named by no slot; split DWARF not read"},
      {full_table,
       full_table + ".dwp: .debug_cu_index: no free slot among 2; split DWARF not read"},
      {abbrev_offset, abbrev_offset + ".dwp: DWARF package unit at offset 0x00000000 has a "
                                      "non-zero abbreviation offset"},
      {abbrev_bit, abbrev_bit + ".dwp: DWARF unit at offset 0x00000000 contains invalid "
                                "abbreviation 1 at offset 0x00000015"},
      {compressed, compressed + ".dwp: failed to decompress '.debug_info.dwo', unsupported "
                                "compression type (126)"},
  };
  for (const split_case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--source", "--region=split_sum", c.path},
          std::vector<std::string>{"--source", "--region=*", c.path, c.path},
          std::vector<std::string>{"--region=dw_split.c:7", c.path}}) {
      SCOPED_TRACE(args[1] + " " + c.path);
      test::run_result r = run_qelt(args, hostile_limits());
      EXPECT_EQ(r.status, 0);
      const std::vector<std::string> lines = lines_of(r.err);
      ASSERT_FALSE(lines.empty());
      // Two builds of one file count its problems twice.
      EXPECT_TRUE(lines[0].starts_with("qelt: " + c.first_err)) << lines[0];
      for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_TRUE(lines[k].starts_with("qelt: ")) << lines[k];
        for (size_t j = 0; j < k; ++j) EXPECT_NE(lines[j], lines[k]);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// Flagfiles named through the environment, and lines Abseil's parser
// cannot take: bad flags, with their one line and status 1.
TEST(HostileInputs, FlagfilesFromEveryWhereAreChecked) {
  const std::string dir = test_dir("qelt_flagfiles_");
  const std::string tiny = fixture("drv_tiny.o");
  const std::string fifo = dir + "/fifo", fifo_blank = dir + "/fifo ";
  for (const std::string& f : {fifo, fifo_blank}) {
    unlink(f.c_str());
    ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
  }
  const std::string env_self = dir + "/env_self.flags";
  write_file(env_self, "--fromenv=flagfile\n");
  const std::string via_env = dir + "/via_env.flags";
  write_file(via_env, "--list\n--tryfromenv=flagfile\n");
  const std::string blank = dir + "/blank.flags";
  write_file(blank, "--flagfile=" + fifo_blank + "\n");
  const std::string cr = dir + "/cr.flags";
  write_file(cr, "--list\r\n");
  struct flag_case {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string first_err;
  };
  std::vector<flag_case> cases = {
      {"--fromenv /dev/zero", {"--fromenv=flagfile", tiny}, {"FLAGS_flagfile=/dev/zero"}, 1,
       "qelt: --flagfile: /dev/zero: not a regular file"},
      {"--tryfromenv FIFO", {"--tryfromenv", "flagfile", tiny}, {"FLAGS_flagfile=" + fifo}, 1,
       "qelt: --flagfile: " + fifo + ": not a regular file"},
      {"--fromenv directory", {"-fromenv=flagfile", tiny}, {"FLAGS_flagfile=" + dir}, 1,
       "qelt: --flagfile: " + dir + ": not a regular file"},
      {"--tryfromenv unset", {"--tryfromenv=flagfile", "--list", tiny}, {}, 0, ""},
      {"through the environment, nested", {"--flagfile=" + via_env, tiny},
       {"FLAGS_flagfile=/dev/zero"}, 1, "qelt: --flagfile: /dev/zero: not a regular file"},
      {"self-including through the environment", {"--fromenv=flagfile", tiny},
       {"FLAGS_flagfile=" + env_self}, 1, "qelt: --flagfile: " + env_self + " includes itself"},
      {"trailing blank kept", {"--flagfile=" + blank, tiny}, {}, 1,
       "qelt: --flagfile: " + fifo_blank + ": not a regular file"},
      {"carriage return", {"--flagfile=" + cr, tiny}, {}, 1,
       "qelt: --list\\x0d: unknown flag; did you mean --list?"},
  };
  int n = 0;
  for (const char* line : {"-", "--=x", "--=", "-=x", "  -=x"}) {
    const std::string path = dir + "/line" + std::to_string(++n) + ".flags";
    write_file(path, "# a line Abseil cannot take\n--list\n" + std::string(line) + "\n");
    std::string shown = line;
    shown.erase(0, shown.find_first_not_of(' '));
    cases.push_back({std::string("line ") + line, {"--flagfile=" + path, tiny}, {}, 1,
                     "qelt: --flagfile: " + path + ":3: '" + shown + "' names no flag"});
  }
  for (const flag_case& c : cases) {
    SCOPED_TRACE(c.what);
    run_limits limits = hostile_limits();
    limits.env = c.env;
    test::run_result r = run_qelt(c.args, limits);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(first_line(r.err), c.first_err);
  }
  std::filesystem::remove_all(dir);
}

// Limits a user can reach by accident, and files with nothing to read.
TEST(HostileInputs, LimitsEndWithTheirLine) {
  const std::string dir = test_dir("qelt_limits_");
  const std::string tiny = fixture("drv_tiny.o");
  // An executable without section headers.
  const std::string headerless = dir + "/headerless";
  {
    std::string b = read_file(fixture("dec_exe"));
    put<uint64_t>(b, 0x28, 0);  // e_shoff
    put<uint16_t>(b, 0x3c, 0);  // e_shnum
    put<uint16_t>(b, 0x3e, 0);  // e_shstrndx
    write_file(headerless, b);
  }
  // A sparse 3 GB file, which cannot be mapped under a 2 GB limit.
  const std::string sparse = dir + "/sparse.o";
  write_file(sparse, read_file(tiny));
  std::filesystem::resize_file(sparse, std::uint64_t{3} << 30);
  struct limit_case {
    std::string what;
    std::vector<std::string> args;
    std::string stdin_path;
    int status;
    std::string first_err;
    bool limit_only = false;
  };
  const std::string nested = "re:(((a{1,255}){1,255}){1,255}){1,255}";
  const limit_case cases[] = {
      {"nested repetition", {"--region=" + nested, tiny}, "", 1,
       "qelt: " + nested + ": too complex"},
      {"three levels", {"--list", "--region=f;callers:re:((a{1,255}){1,255}){1,255}", tiny}, "", 1,
       "qelt: re:((a{1,255}){1,255}){1,255}: too complex"},
      {"repetition that fits", {"--list", "--region=re:(tin(y){1,20}){1,20}|^t", tiny}, "", 0, ""},
      {"standard input without end", {"--list", "-"}, "/dev/zero", 2,
       "qelt: -: standard input holds more than 268435456 bytes"},
      {"standard input from a file", {"--list", "-"}, tiny, 0, ""},
      {"no section headers", {"--list", headerless}, "", 0,
       "qelt: " + headerless + ": no sections to read (the file has no section headers)"},
      {"mapping under a limit", {"--list", sparse}, "", 2, "qelt: out of memory", true},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limit_only && test::sanitized_build()) continue;
    run_limits limits = hostile_limits();
    limits.stdin_path = c.stdin_path;
    test::run_result r = run_qelt(c.args, limits);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(first_line(r.err), c.first_err);
  }
  std::filesystem::remove_all(dir);
}

// zstd packs far more than zlib can: a 12 MB string section in a few
// hundred bytes is valid DWARF and read, and its source lines found.
TEST(HostileInputs, ZstdDebugInformationIsReadWithinItsCap) {
  test::run_result r =
      run_qelt({"--list", "--region=zs.c:2", fixture("hostile_zstd_str.o")}, hostile_limits());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" zf"), std::string::npos) << r.out;
  // What the sections claim is bounded by the size cap, half the memory
  // limit (the whole cap where there is none, in sanitizer builds).
  const std::string huge = fixture("hostile_zstd_huge.o");
  r = run_qelt({"--source", "--region=f", huge}, hostile_limits());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("qelt: " + huge + ": compressed sections decompress to " +
                                "9663676416 bytes, more than the " +
                                (test::sanitized_build() ? "8589934592" : "1073741824") +
                                " bytes allowed for them; DWARF not read\n"))
      << r.err;
}

// Compression headers that claim more than their data holds are refused
// before anything is allocated, with one line; LLVM would zero-fill the
// claim first (558 MB from the 205 bytes of the first case). The claims of
// the zlib cases lie within what zlib could give, so only counting what the
// data gives finds them out.
TEST(HostileInputs, CompressedSectionsClaimOnlyWhatTheyHold) {
  const std::string dir = test_dir("qelt_claims_");
  struct claim_case {
    std::string what;
    std::string fixture, section;
    // Changes the copy's bytes; the section's header (`chdr`) and
    // compressed bytes (`data`, `size` of them) are at these offsets.
    std::function<void(std::string&, size_t chdr, size_t data, uint64_t size)> change;
    // The line, from the section's name on, given the claim it had.
    std::function<std::string(uint64_t old_claim, uint64_t size)> line;
  };
  const claim_case cases[] = {
      {"zstd claim", "hostile_dbg_zstd.o", ".debug_abbrev",
       [](std::string& b, size_t chdr, size_t, uint64_t) {
         put<uint64_t>(b, chdr + 8, 0x21442891);
       },
       [](uint64_t old, uint64_t) {
         return "claims 558114961 bytes, its zstd frames declare " + std::to_string(old);
       }},
      {"zstd magic", "hostile_dbg_zstd.o", ".debug_info",
       [](std::string& b, size_t, size_t data, uint64_t) { b[data] ^= 0x01; },
       [](uint64_t, uint64_t) { return std::string("holds no readable zstd frames"); }},
      // A frame that declares no size: its data gives nothing at all.
      {"zstd without a size", "hostile_zstd_huge.o", ".debug_info",
       [](std::string& b, size_t chdr, size_t, uint64_t) { put<uint64_t>(b, chdr + 8, 2u << 20); },
       [](uint64_t, uint64_t) {
         return std::string("claims 2097152 bytes, its zstd data gives 0");
       }},
      {"zlib claim within the ratio", "hostile_dbg_zlib.o", ".debug_abbrev",
       [](std::string& b, size_t chdr, size_t, uint64_t size) {
         put<uint64_t>(b, chdr + 8, (1u << 20) + 1032 * size);
       },
       [](uint64_t old, uint64_t size) {
         return "claims " + std::to_string((1u << 20) + 1032 * size) +
                " bytes, its zlib data gives " + std::to_string(old);
       }},
      {"zlib claim beyond the ratio", "hostile_dbg_zlib.o", ".debug_abbrev",
       [](std::string& b, size_t chdr, size_t, uint64_t size) {
         put<uint64_t>(b, chdr + 8, (1u << 20) + 1032 * size + 1);
       },
       [](uint64_t, uint64_t size) {
         return "claims " + std::to_string((1u << 20) + 1032 * size + 1) +
                " bytes, more than zlib can give from " + std::to_string(size);
       }},
  };
  for (const claim_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = read_file(fixture(c.fixture));
    const elf_place at = elf_section(b, c.section);
    ASSERT_LT(at.bytes, b.size());
    const uint64_t size = get<uint64_t>(b, at.header + 0x20) - 24;  // after Elf64_Chdr
    const uint64_t old_claim = get<uint64_t>(b, at.bytes + 8);
    c.change(b, at.bytes, at.bytes + 24, size);
    const std::string path = dir + "/" + c.fixture;
    write_file(path, b);
    const std::string line = "qelt: " + path + ": compressed section " + c.section + " " +
                             c.line(old_claim, size) + "; DWARF not read\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--source", "--region=*", "--nolisting", path},
          std::vector<std::string>{path}}) {
      test::run_result r = run_qelt(args, hostile_limits());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, line);
    }
    // A source region then says that the file's DWARF is not read.
    test::run_result r =
        run_qelt({"--list", "--region=*;compressed_debug.c:24", path}, hostile_limits());
    EXPECT_EQ(r.err, "qelt: " + path + ": source regions need DWARF, and this file's debug "
                                       "information is not read\n" + line);
  }
  // Unchanged, each is read whole: the source lines of its loop show.
  for (const char* name : {"hostile_dbg_zstd.o", "hostile_dbg_zlib.o"}) {
    test::run_result r =
        run_qelt({"--list", "--region=compressed_debug.c:24", fixture(name)}, hostile_limits());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fixture(name) + "\n" + "        0x60     156  count_tags\n");
  }
  std::filesystem::remove_all(dir);
}

// Debug information in a form that is not read says so, once per file,
// whatever asks for it; a source region then says what it needs without
// advice that does not apply.
TEST(HostileInputs, UnreadDebugInformationIsSaidOnce) {
  const std::string zdebug = fixture("hostile_dbg_zdebug.o");
  const std::string codeview = fixture("hostile_dbg_codeview.obj");
  const std::string gnu_line = "debug sections in the old GNU compression (.zdebug_*) are not "
                               "read: no source lines or parameters from them (objcopy "
                               "--decompress-debug-sections makes them readable)";
  const std::string codeview_line = "CodeView debug information (.debug$S) is not read, only "
                                    "DWARF: no source lines or parameters (build with -gdwarf)";
  const std::string not_read = " need DWARF, and this file's debug information is not read\n";
  struct unread_case {
    std::vector<std::string> args;
    std::string err;
  };
  const unread_case cases[] = {
      {{"--source", "--region=count_tags", zdebug}, "qelt: " + zdebug + ": " + gnu_line + "\n"},
      {{"--source", "--region=count_tags;compressed_debug.c:24", zdebug},
       "qelt: " + zdebug + ": no code attributed to compressed_debug.c:24\n" + "qelt: " + zdebug +
           ": " + gnu_line + "\n"},
      {{"--source", "--region=count_tags", codeview},
       "qelt: " + codeview + ": " + codeview_line + "\n"},
      {{"--source", "--region=count_tags;compressed_debug.c:24;inline:dot", codeview},
       "qelt: " + codeview + ": source regions" + not_read + "qelt: " + codeview +
           ": inline: regions" + not_read + "qelt: " + codeview + ": " + codeview_line + "\n"},
      // The object the GNU form was made from reads as any other.
      {{"--source", "--region=count_tags;compressed_debug.c:24", fixture("hostile_dbg_plain.o")},
       ""},
  };
  for (const unread_case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    test::run_result r = run_qelt(c.args, hostile_limits());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

// Flag values reach messages escaped, as paths and region specs do, and
// each bad flag or value gets one line that says what is wrong with it.
TEST(HostileInputs, FlagValuesAreEscapedAndTheirFaultsSaid) {
  const std::string dir = test_dir("qelt_values_");
  const std::string tiny = fixture("drv_tiny.o");
  const std::string retitle = dir + "/retitle.flags";
  write_file(retitle, "--cpu=\x1b]0;pwned\x07\n");
  const std::string bom = dir + "/bom.flags";
  write_file(bom, "\xef\xbb\xbf--list\n");
  struct value_case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string range = "' is out of range (a signed 64-bit integer)\n";
  const std::string not_integer = "' is not an integer (decimal, or hexadecimal after 0x)\n";
  const value_case cases[] = {
      {{"--flagfile=" + retitle, "--region=twice"}, 2,
       "qelt: unknown cpu '\\x1b]0;pwned\\x07' (see --cpus)\n"},
      {{"--cpu=\xff", "--region=twice"}, 2, "qelt: unknown cpu '\\xff' (see --cpus)\n"},
      {{"--find=\x1b[2J"}, 1, "qelt: --find \\x1b[2j: invalid glob pattern, unmatched '['\n"},
      {{"--assume=\x1b[31mX=1", "--region=twice"}, 0,
       "qelt: --assume \\x1b[31mX: no parameter or register of that name\n"},
      {{"--assume=n=18446744073709551615", "--region=twice"}, 2,
       "qelt: --assume: the value of 'n=18446744073709551615" + range},
      {{"--assume=n=18446744073709551616", "--region=twice"}, 2,
       "qelt: --assume: the value of 'n=18446744073709551616" + range},
      {{"--assume=n=1.5", "--region=twice"}, 2,
       "qelt: --assume: the value of 'n=1.5" + not_integer},
      {{"--assume=\xffn=1e3", "--region=twice"}, 2,
       "qelt: --assume: the value of '\\xffn=1e3" + not_integer},
      {{"--live=gpr,vec", "--region=twice"}, 1,
       "qelt: --live: unknown value 'gpr,vec' (a class stands alone: all, gpr, vec or mask; or "
       "register names such as rax,xmm1)\n"},
      {{"--flagfile=/proc/self/mem", "--list"}, 1,
       "qelt: --flagfile: /proc/self/mem: Input/output error\n"},
      {{"--flagfile=/proc/self/pagemap", "--list"}, 1,
       "qelt: --flagfile: /proc/self/pagemap: larger than 1048576 bytes\n"},
      {{"--flagfile=" + bom}, 1,
       "qelt: --flagfile: " + bom +
           ": starts with a UTF-8 byte-order mark, which flag files must not have\n"},
      {{"--json=", "--list"}, 1,
       "qelt: Missing the value after assignment for the boolean flag 'json'\n"},
      {{"--nolist=1"}, 1,
       "qelt: Negative form with assignment is not valid for the boolean flag 'list'\n"},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back(tiny);
    test::run_result r = run_qelt(args, hostile_limits());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qelt
