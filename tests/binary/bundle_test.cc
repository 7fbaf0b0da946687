/*
 * Builds small bundles in memory and checks the two stages of reading one: read_bundle_index turns
 * the text header into entries, then form_table_for inflates the frame of one entry and serves its
 * form lines. Faults in the header or in a frame end the process, so death tests cover them.
 * Faults inside a form line or a measurement cost only the piece concerned, which is dropped or
 * reads as zero. The last tests use the bundle embedded in the program, and their pinned sizes and
 * counts hold for the project's own data file.
 */
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/targets.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "binary/machine/bundle.h"
#include "llvm/Support/Compression.h"

namespace qelt {
namespace {

// Gives one complete zstd frame, made through LLVM, which must have been built with zstd support.
std::string zstd(std::string_view text) {
  llvm::SmallVector<uint8_t, 0> out;
  llvm::compression::zstd::compress(
      llvm::ArrayRef<uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out);
  return std::string(out.begin(), out.end());
}

// A bundle of the given blocks, frames back to back in order.
std::string make_bundle(const std::vector<std::pair<std::string, std::string>>& blocks) {
  std::string header = "qelt-tavlo 1 2026-03-29\n", data;
  for (const auto& [code, text] : blocks) {
    // An index line holds the code, offset, compressed size and decompressed size. The offset is
    // the size of data before this frame is appended, so it counts from the start of the data, not
    // of the bundle; appending first would make every offset point past its frame.
    const std::string frame = zstd(text);
    header += code + " " + std::to_string(data.size()) + " " + std::to_string(frame.size()) + " " +
              std::to_string(text.size()) + "\n";
    data += frame;
  }
  // The last header line already ends in a line feed, so one more makes the empty line that
  // separates header and data.
  return header + "\n" + data;
}

TEST(BundleIndex, ReadsEntriesAndDataStart) {
  const std::string bundle = make_bundle({{"AAA", "k\t0 0 0 0 -\t\t\t\n"}, {"", "x\n"}, {"B-2", "y\n"}});
  const bundle_index index = read_bundle_index(bundle);
  ASSERT_EQ(index.entries.size(), 3u);
  EXPECT_EQ(index.data_start, bundle.find("\n\n") + 2);
  EXPECT_EQ(index.entries[0].code, "AAA");
  EXPECT_EQ(index.entries[0].offset, 0u);
  // An empty code is legal: its index line simply starts with the space.
  EXPECT_EQ(index.entries[1].code, "");
  EXPECT_EQ(index.entries[1].offset, index.entries[0].csize);
  EXPECT_EQ(index.entries[2].usize, 2u);
  // Offsets are relative to data_start, so the last frame must end exactly on the last byte of the
  // bundle.
  EXPECT_EQ(index.entries[2].offset + index.entries[2].csize + index.data_start, bundle.size());
  // Reading the index inflates no block, so no table is there yet.
  EXPECT_EQ(index.entries[0].table, nullptr);

  // A header without index lines is a bundle with no blocks.
  EXPECT_TRUE(read_bundle_index("qelt-tavlo 1 2026-03-29\n\n").entries.empty());
}

TEST(BundleIndexDeathTest, FatalHeaderFaults) {
  // The threadsafe style starts the test program afresh for each death check instead of only
  // forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string frame = zstd("abc\n");  // a real frame behind every index
  const std::string c = std::to_string(frame.size());
  struct row {
    std::string header;
    const char* text;
  };
  // The frame holds the 4 bytes of "abc\n", so "A 0 <c> 4" would be a correct line and each row
  // departs from it. 18446744073709551616 is 2^64, one more than 64 bits hold. Offset 1 with size
  // 2^64-1 adds up to 0 after wrapping, so a bounds check that just adds the two would let it
  // through.
  const row rows[] = {
      {"qelt-tavlo 1\nA 0 " + c + " 4\n", "not a tavlo bundle"},  // no empty line
      {"qelt-tavlo 1\nA 0 " + c + "\n\n", "bad index line"},
      {"qelt-tavlo 1\nA 0 " + c + " 4 5\n\n", "bad index line"},
      {"qelt-tavlo 1\nA  0 " + c + " 4\n\n", "bad index line"},
      {"qelt-tavlo 1\nA 0x0 " + c + " 4\n\n", "bad index line"},
      {"qelt-tavlo 1\nA +0 " + c + " 4\n\n", "bad index line"},
      {"qelt-tavlo 1\nA 0 " + c + " \n\n", "bad index line"},
      {"qelt-tavlo 1\nA 18446744073709551616 " + c + " 4\n\n", "bad index line"},
      // Past the end of the bundle, also by a sum that would wrap.
      {"qelt-tavlo 1\nA 1 " + c + " 4\n\n", "bad index line"},
      {"qelt-tavlo 1\nA 0 " + std::to_string(frame.size() + 1) + " 4\n\n", "bad index line"},
      {"qelt-tavlo 1\nA 1 18446744073709551615 4\n\n", "bad index line"},
      {"qelt-tavlo 1\nA 18446744073709551615 1 4\n\n", "bad index line"},
      // A decompressed size no block could sensibly have.
      {"qelt-tavlo 1\nA 0 " + c + " 99999999999\n\n", "bad index line"},
  };
  for (const row& r : rows) {
    const std::string bundle = r.header + frame;
    // The expected text is a regular expression searched for in what the dying process writes to
    // stderr.
    EXPECT_DEATH(read_bundle_index(bundle), std::string("LLVM ERROR: data/tavlo.bin: ") + r.text)
        << r.header;
  }
}

TEST(BundleBlockDeathTest, FatalFrameFaults) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // These are 15 bytes: key and tab 2, measurement 9, three tabs and a line feed 4. Announcing one
  // more gives the 16 in the message below.
  const std::string text = "k\t1 1 1 0 -\t\t\t\n";
  const std::string frame = zstd(text);
  const std::string c = std::to_string(frame.size());
  // The index lines here are well formed, so the fault shows only when form_table_for inflates the
  // frame. The first header line is just "h" because its text is not checked.
  auto parse = [&](const std::string& bundle) {
    bundle_index index = read_bundle_index(bundle);
    form_table_for(index, sysv, "A");
  };
  // Announced size larger than the frame's content: a truncated block.
  EXPECT_DEATH(parse("h\nA 0 " + c + " " + std::to_string(text.size() + 1) + "\n\n" + frame),
               "data/tavlo.bin: block A decompresses to 15 bytes, not 16");
  // Announced size smaller: zstd refuses to overrun the buffer.
  EXPECT_DEATH(parse("h\nA 0 " + c + " 3\n\n" + frame), "LLVM ERROR: ");
  // Not a zstd frame.
  EXPECT_DEATH(parse("h\nA 0 4 4\n\nabcd"), "LLVM ERROR: ");
  // The right size parses.
  parse("h\nA 0 " + c + " " + std::to_string(text.size()) + "\n\n" + frame);
}

TEST(Measurement, Lenient) {
  struct row {
    const char* text;
    float uops, slots, tp, div;
    std::vector<std::pair<int, std::string>> ports;
  };
  // The text is split at single spaces and must give exactly five pieces, or the whole measurement
  // stays zero; a trailing space counts, as it leaves an empty fifth piece. A bad number zeroes
  // only its own field. Port terms are split at "+" and then at the first "*": "1*p0*q" is count 1
  // of "p0*q", "3" is count 3 with no name, while "*p1", "x*p2" and "300*FP1" are dropped.
  const row rows[] = {
      {"2 1 0.5 0 1*p06+1*p23", 2, 1, 0.5f, 0, {{1, "p06"}, {1, "p23"}}},
      {"1 1 0.25 0 -", 1, 1, 0.25f, 0, {}},
      {"1 1 1 0 ", 1, 1, 1, 0, {}},
      {"2 2 x 3 2*p0", 2, 2, 0, 3, {{2, "p0"}}},
      {"1 1 1 0", 0, 0, 0, 0, {}},           // four pieces
      {"1  1 1 0 -", 0, 0, 0, 0, {}},        // a doubled space: six pieces
      {"1 1 1 0 2*p0 1*p1", 0, 0, 0, 0, {}},  // six pieces
      {"1.5e1 2 0.5 0 1*FP0+300*FP1+2*FP45", 15, 2, 0.5f, 0, {{1, "FP0"}, {2, "FP45"}}},
      {"1 1 1 0 3+*p1+x*p2+1*+1*p0*q", 1, 1, 1, 0, {{3, ""}, {1, ""}, {1, "p0*q"}}},
      {"1 1 1 0 1*a+1*b+1*c+1*d+1*e+1*f", 1, 1, 1, 0,
       {{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {1, "e"}, {1, "f"}}},
      // Numbers that are not finite or are negative read as 0.
      {"nan inf -1 1e99 -", 0, 0, 0, 0, {}},
      {"1x 0x10 .5 5. -", 0, 0, 0.5f, 5, {}},
  };
  for (const row& r : rows) {
    const measurement m = parse_measurement(r.text);
    EXPECT_EQ(m.uops, r.uops) << r.text;
    EXPECT_EQ(m.slots, r.slots) << r.text;
    EXPECT_EQ(m.tp, r.tp) << r.text;
    EXPECT_EQ(m.div_cycles, r.div) << r.text;
    std::vector<std::pair<int, std::string>> ports;
    for (const port_term& p : m.ports) ports.emplace_back(p.count, p.name);
    EXPECT_EQ(ports, r.ports) << r.text;
  }
}

// One block with the lenient cases of form lines; each key names its case.
TEST(FormTable, LenientLines) {
  ASSERT_SET_UP(const target& sysv, test::test_target(abi::sysv));
  // A form line has exactly five fields between tabs: key, plain measurement, indexed measurement,
  // operands, latencies. "four" and "six" are named after their wrong field counts.
  const std::string block =
      "good\t2 1 0.5 0 1*p06+1*p23\t2 2 0.56 0 1*p06+1*p23\tRrw Mr *Frw\t0r0=1 1m0<=3 1a0=6 1i2=6 2r0=1\n"
      "\n"
      "four\t1 1 1 0 -\t\tRr\n"
      "six\t1 1 1 0 -\t\tRr\t\t\n"
      "dup\t1 1 1 0 -\t\tRr\t\n"
      "dup\t9 9 9 9 -\t\tRr\t\n"
      "ops\t1 1 1 0 -\t\t*Rr=EAX *Mw=rsp Xr * Rr=bogus *Rr=\tx\n"
      "lat\t1 1 1 0 -\t\tRr Rw Mr\t1m0<=3 7r0=1 r0=1 0r1=x 0r1=nan 0r256=1 0x1=1 0r1 0q1=2 2a1=-4 2i1=1.5\n"
      "xor r32,r32 same_reg\t0 1 0.25 0 -\t\tRrw Rr *Fw\t0r0=0 0r2=0 1r0=0 1r2=0";
  // The index keeps views into the bundle bytes, so they must outlive it.
  const std::string bytes = make_bundle({{"T", block}});
  bundle_index index = read_bundle_index(bytes);
  const form_table* t = form_table_for(index, sysv, "T");
  ASSERT_NE(t, nullptr);
  // The table is kept in the index after the first request, so callers may compare tables by
  // address.
  EXPECT_EQ(form_table_for(index, sysv, "T"), t);
  EXPECT_EQ(form_table_for(index, sysv, "U"), nullptr);
  // The five are good, dup, ops, lat and xor: the empty line and the two with a wrong field count
  // are dropped, and dup counts once.
  EXPECT_EQ(form_count(*t), 5u);
  EXPECT_EQ(find_form(*t, "four"), nullptr);
  EXPECT_EQ(find_form(*t, "six"), nullptr);

  ASSERT_NE(find_form(*t, "good"), nullptr);
  const form_record& good = *find_form(*t, "good");
  // A record is parsed once: every lookup gives the same one.
  EXPECT_EQ(find_form(*t, "good"), &good);
  EXPECT_EQ(good.plain.tp, 0.5f);
  ASSERT_TRUE(good.indexed.has_value());
  EXPECT_EQ(good.indexed->tp, 0.56f);
  // In "Rrw Mr *Frw" the star marks an implicit operand, the capital its kind, and r and w its
  // access.
  ASSERT_EQ(good.operands.size(), 3u);
  EXPECT_EQ(good.operands[1].kind, operand_kind::mem);
  EXPECT_TRUE(good.operands[2].implicit);
  EXPECT_EQ(good.operands[2].kind, operand_kind::flags);
  // A latency is written as source operand, kind letter, destination operand, then the cycles.
  // "1i2=6" runs from the index register of operand 1 to operand 2 and takes 6 cycles.
  ASSERT_EQ(good.latencies.size(), 5u);
  EXPECT_EQ(good.latencies[3].kind, latency_kind::addr_index);
  EXPECT_EQ(good.latencies[3].dst, 2);

  ASSERT_NE(find_form(*t, "dup"), nullptr);
  // The first of two lines with the same key wins: 1 uop, not 9. Its empty third field leaves no
  // indexed measurement.
  EXPECT_EQ(find_form(*t, "dup")->plain.uops, 1.0f);
  EXPECT_FALSE(find_form(*t, "dup")->indexed.has_value());
  EXPECT_NE(find_form(*t, "xor r32,r32 same_reg"), nullptr);  // the last line has no line feed

  // A copy shares the parsed lines; a record given whole comes before its line.
  form_table copy = *t;
  copy.given.emplace("good", form_record{});
  ASSERT_NE(find_form(copy, "good"), nullptr);
  EXPECT_NE(find_form(copy, "good"), &good);
  // The record given whole is empty, whereas the parsed line has five latencies, so this tells
  // which one was found.
  EXPECT_TRUE(find_form(copy, "good")->latencies.empty());
  EXPECT_EQ(find_form(copy, "dup"), find_form(*t, "dup"));
  EXPECT_EQ(find_form(copy, "four"), nullptr);

  struct op_row {
    operand_kind kind;
    bool implicit, read;
    int unit;
  };
  // A unit of -1 means no fixed register was resolved. Names match in either case. A malformed
  // operand still takes up its place in the list, since latencies refer to operands by position
  // and would otherwise point at the wrong one.
  const op_row ops[] = {
      {operand_kind::reg, true, true, 0},     // *Rr=EAX: the unit of rax
      {operand_kind::mem, true, false, 31},   // *Mw=rsp
      {operand_kind::reg, false, true, -1},   // Xr: unknown kind letter
      {operand_kind::reg, true, false, -1},   // *
      {operand_kind::reg, false, true, -1},   // unknown register name
      {operand_kind::reg, true, true, -1},    // empty register name
  };
  ASSERT_NE(find_form(*t, "ops"), nullptr);
  const auto& got_ops = find_form(*t, "ops")->operands;
  ASSERT_EQ(got_ops.size(), std::size(ops));
  for (size_t i = 0; i < std::size(ops); ++i) {
    EXPECT_EQ(got_ops[i].kind, ops[i].kind) << i;
    EXPECT_EQ(got_ops[i].implicit, ops[i].implicit) << i;
    EXPECT_EQ(got_ops[i].read, ops[i].read) << i;
    EXPECT_EQ(got_ops[i].fixed_unit, ops[i].unit) << i;
  }
  // The lone "x" in the latency field is dropped without losing the rest of the record.
  EXPECT_TRUE(find_form(*t, "ops")->latencies.empty());

  struct lat_row {
    float cycles;
    int src, dst;
    latency_kind kind;
    bool at_most = false;
  };
  // Five of the eleven entries survive. A cycle count that is unreadable or negative becomes 0 and
  // the entry stays, but an entry without a usable source, kind, destination or "=" is dropped, as
  // is 7r0=1, which names an operand beyond the line's three.
  const lat_row lats[] = {
      {3, 1, 0, latency_kind::mem_value, true},  // 1m0<=3
      {0, 0, 1, latency_kind::reg_value},        // 0r1=x
      {0, 0, 1, latency_kind::reg_value},        // 0r1=nan
      {0, 2, 1, latency_kind::addr_base},        // 2a1=-4
      {1.5f, 2, 1, latency_kind::addr_index},
  };
  ASSERT_NE(find_form(*t, "lat"), nullptr);
  const auto& got_lats = find_form(*t, "lat")->latencies;
  ASSERT_EQ(got_lats.size(), std::size(lats));
  for (size_t i = 0; i < std::size(lats); ++i) {
    EXPECT_EQ(got_lats[i].cycles, lats[i].cycles) << i;
    EXPECT_EQ(got_lats[i].src, lats[i].src) << i;
    EXPECT_EQ(got_lats[i].dst, lats[i].dst) << i;
    EXPECT_EQ(got_lats[i].kind, lats[i].kind) << i;
    EXPECT_EQ(got_lats[i].at_most, lats[i].at_most) << i;
  }
}

// Binary mode keeps line ends untouched. A file that cannot be opened reads as an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program carries the project's own data file, byte for byte; a build
// that names no bundle on purpose carries one with no blocks.
TEST(ShippedBundle, IsTheFileTheBuildNamed) {
  const std::string embedded(embedded_bundle());
  EXPECT_EQ(embedded, file_bytes(QELT_EMBEDDED_BUNDLE));
  if (QELT_DEFAULT_BUNDLE) {
    EXPECT_EQ(std::string(QELT_EMBEDDED_BUNDLE), test::source_path("data/tavlo.bin"));
    // Exact figures for the data file: replacing it means updating these and the form counts in
    // the next test.
    EXPECT_EQ(embedded.size(), 554616u);
    EXPECT_EQ(read_bundle_index().entries.size(), 17u);
  }
}

TEST(ShippedBundle, EveryArchitecture) {
  if (read_bundle_index().entries.empty()) GTEST_SKIP() << "built without the measurement bundle";
  const std::pair<const char*, size_t> forms[] = {
      {"HSW", 3230},   {"BDW", 3189},   {"SKL", 3308},   {"SKX", 10789}, {"CLX", 10870},
      {"ICL", 11673},  {"TGL", 11541},  {"RKL", 11683},  {"ADL-P", 13585}, {"MTL-P", 3248},
      {"ARL-P", 3351}, {"EMR", 13202},  {"ZEN+", 3178},  {"ZEN2", 3199},  {"ZEN3", 3211},
      {"ZEN4", 11758}, {"ZEN5", 10625},
  };
  ASSERT_SET_UP(const target& t, test::test_target(abi::sysv));
  for (auto [code, n] : forms) {
    const form_table* table = form_table_for(t, code);
    ASSERT_NE(table, nullptr) << code;
    EXPECT_EQ(form_count(*table), n) << code;
  }
  EXPECT_EQ(form_table_for(t, "ZEN4"), form_table_for(t, "ZEN4"));
  // Codes must match whole and in case: "ZEN" does not find ZEN4 by prefix, nor does "zen4".
  EXPECT_EQ(form_table_for(t, ""), nullptr);
  EXPECT_EQ(form_table_for(t, "ZEN"), nullptr);
  EXPECT_EQ(form_table_for(t, "zen4"), nullptr);

  // A measured form with its fixed implicit registers resolved.
  const form_table* skl = form_table_for(t, "SKL");
  const form_record* adcx = find_form(*skl, "adcx r32,m32");
  ASSERT_NE(adcx, nullptr);
  EXPECT_EQ(adcx->plain.ports.size(), 2u);
}

}  // namespace
}  // namespace qelt
