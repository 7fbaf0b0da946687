// Decoding a range: undecodable bytes, lock prefixes, clamping to the
// section, AT&T text, reference names, probe markers.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binary/decode/decode.h"
#include "binary/decode/insn_facts.h"
#include "binary/decode/insn_name.h"
#include "binary/decode/insn_shape.h"
#include "binary/object/binary.h"
#include "binary/machine/target.h"
#include "core/fmt.h"
#include "llvm/MC/MCInstPrinter.h"
#include "llvm/MC/MCSubtargetInfo.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"
#include "support/insn_text.h"
#include "support/loaded.h"
#include "support/tiny_elf.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

using test::decode_named;
using test::function_named;
using test::flag_text;
using test::load_fixture;

std::vector<std::string> texts(const func& f) {
  std::vector<std::string> out;
  for (const insn& i : f.insns) out.emplace_back(i.text());
  return out;
}

TEST(Decode, UndecodableBytesBecomeOneBytePseudoInstructions) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "undecodable");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(texts(*f), (std::vector<std::string>{".byte 0x06", ".byte 0x0f", "inc ebx", "nop"}));
  ASSERT_EQ(f->insns.size(), 4u);
  for (int k : {0, 1}) {
    const insn& i = f->insns[k];
    EXPECT_EQ(i.mnemonic(), i.text());  // the blank and the byte included
    EXPECT_EQ(i.length, 1);
    EXPECT_EQ(i.flags, insn_flag::undecodable);
    EXPECT_TRUE(i.uses.empty() && i.defs.empty());
    EXPECT_EQ(i.lowering, lowering_class::none);
    EXPECT_TRUE(i.ref().empty());
  }
  EXPECT_EQ(f->insns[2].address, f->insns[1].address + 1);
  // Instructions lie back to back from lo.
  uint64_t at = f->lo;
  for (const insn& i : f->insns) {
    EXPECT_EQ(i.address, at);
    at += i.length;
  }
  EXPECT_EQ(at, f->hi);
}

TEST(Decode, LockPrefixes) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "locks");
  ASSERT_NE(f, nullptr);
  // A prefix before nothing decodable stays alone; of two prefixes the
  // second joins the instruction.
  EXPECT_EQ(texts(*f), (std::vector<std::string>{"lock", ".byte 0x06", "lock",
                                                 "lock add dword ptr [rdi], eax",
                                                 "lock xchg qword ptr [rsi], rax"}));
  ASSERT_EQ(f->insns.size(), 5u);
  EXPECT_EQ(opcode_name(*bin.target, f->insns[0]), "LOCK_PREFIX");
  EXPECT_EQ(f->insns[3].length, 3);
  EXPECT_EQ(f->insns[3].address, f->insns[2].address + 1);
  EXPECT_EQ(f->insns[3].mnemonic(), "lock");
  EXPECT_EQ(flag_text(f->insns[4].flags), "load store");
  EXPECT_EQ(f->insns[4].access_size, 8);

  // At the very end of a section.
  auto e = decode_named(bin, "lock_end");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(texts(*e), (std::vector<std::string>{"ret", "lock"}));
}

// A search keeps only the instructions whose mnemonic it accepts, each with
// the text, address and length the whole decode gives it.
TEST(Decode, KeepFilterHoldsOnlyAcceptedInstructionsAsTheWholeDecodeHasThem) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  for (const char* name : {"locks", "undecodable"})
    for (bool att : {false, true}) {
      SCOPED_TRACE(qelt::format("{} att={}", name, att));
      auto whole = decode_named(bin, name, att);
      ASSERT_NE(whole, nullptr);
      const symbol* s = function_named(bin, name);
      ASSERT_NE(s, nullptr);
      auto accept = [](std::string_view m) { return m == "lock" || m.starts_with(".byte"); };
      auto kept = decode_func(bin, s->section, s->address, s->address + s->size, s->name, att,
                              accept);
      std::vector<const insn*> expected;
      for (const insn& i : whole->insns)
        if (accept(i.mnemonic())) expected.push_back(&i);
      ASSERT_EQ(kept->insns.size(), expected.size());
      EXPECT_FALSE(expected.empty());
      for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(kept->insns[k].text(), expected[k]->text());
        EXPECT_EQ(kept->insns[k].mnemonic(), expected[k]->mnemonic());
        EXPECT_EQ(kept->insns[k].address, expected[k]->address);
        EXPECT_EQ(kept->insns[k].length, expected[k]->length);
      }
      EXPECT_EQ(kept->lo, whole->lo);
      EXPECT_EQ(kept->hi, whole->hi);
    }
}

// The Intel text of an instruction as the target's printer prints it alone.
std::string printed_alone(const target& t, const insn& i) {
  llvm::MCInst mi = i.inst.mcinst();
  const bool locked = (mi.getFlags() & lock_prefix_flag) != 0;
  mi.setFlags(mi.getFlags() & ~lock_prefix_flag);
  std::string line;
  llvm::raw_string_ostream os(line);
  t.intel_printer->printInst(&mi, i.address + i.length, "", *t.sti, os);
  os.flush();
  std::replace(line.begin(), line.end(), '\t', ' ');
  const size_t b = line.find_first_not_of(' ');
  line = b == std::string::npos ? std::string() : line.substr(b, line.find_last_not_of(' ') - b + 1);
  return (locked ? "lock " : "") + line;
}

// A thread prints each distinct instruction once and takes its text again
// for the same instruction elsewhere: every text is what the printer gives
// that instruction at its own address, on a first decode and on a repeat.
TEST(Decode, RepeatedInstructionsKeepTheirOwnTexts) {
  size_t insns = 0;
  test::for_each_fixture_function([&](const std::string& file, const binary& bin, const symbol& s) {
    for (int pass = 0; pass < 2; ++pass) {
      auto f = decode_func(bin, s.section, s.address, s.address + s.size, s.name, false);
      for (const insn& i : f->insns) {
        if (i.has(insn_flag::undecodable) || i.text() == "lock") continue;
        SCOPED_TRACE(qelt::format("{} {} {:#x} pass {}", file, s.name, i.address, pass));
        ++insns;
        ASSERT_EQ(i.text(), printed_alone(*bin.target, i));
      }
    }
  });
  EXPECT_GT(insns, 10000u);
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "repeats");
  ASSERT_NE(f, nullptr);
  const std::vector<std::string> t = texts(*f);
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[0], t[3]);
  EXPECT_NE(t[1], t[4]);
  EXPECT_NE(t[6], t[7]);
  EXPECT_EQ(t[8], "lock add dword ptr [rdi], 0x1");
  EXPECT_EQ(t[9], "add dword ptr [rdi], 0x1");
  EXPECT_EQ(t[10], t[8]);
}

// Neighbours that differ in a single operand the printer reads keep their
// own texts, when first printed and when taken from the thread's texts.
TEST(Decode, NearTwinsKeepTheirOwnTexts) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  const std::vector<std::string> want = {
      "mov eax, 0x1",
      "mov eax, 0x2",
      "movabs rax, 0x100000000",
      "movabs rax, 0x200000000",
      "mov rax, qword ptr fs:[0x28]",
      "mov rax, qword ptr gs:[0x28]",
      "mov rax, qword ptr [rdi + 0x8]",
      "mov rax, qword ptr [rdi - 0x8]",
      "mov rax, qword ptr [rdi + 4*rsi]",
      "mov rax, qword ptr [rdi + 8*rsi]",
      "mov rax, qword ptr [rdi + rsi]",
      "mov rax, qword ptr [rsi + rdi]",
      "add eax, ecx",
      "add ecx, eax",
      "movaps xmm1, xmm2",
      "movaps xmm9, xmm2",
      "kmovw k1, k2",
      "kmovw k1, k3",
      "vpternlogd zmm0 {k1}, zmm1, zmmword ptr [rdi + 8*rsi + 0x40], 0x1",
      "vpternlogd zmm0 {k1}, zmm1, zmmword ptr [rdi + 8*rsi + 0x40], 0x2",
      "vpternlogd zmm0 {k2}, zmm1, zmmword ptr [rdi + 8*rsi + 0x40], 0x1",
      "stosb byte ptr es:[rdi], al",
      "rep  stosb byte ptr es:[rdi], al",
      "ret",
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto f = decode_named(bin, "near_twins");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(texts(*f), want);
  }
}

// Branches of one kind share a text with a hole for the target: each shows
// its own target, near or far, forward or back, and the indirect ones
// theirs, on a first decode and on a repeat.
TEST(Decode, BranchTextsShowTheirOwnTargets) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto f = decode_named(bin, "near_jumps");
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->insns.empty());
    const uint64_t start = f->insns.front().address;
    auto to = [&](std::string_view mnemonic, uint64_t offset) {
      return qelt::format("{} {:#x}", mnemonic, start + offset);
    };
    const std::vector<std::string> want = {
        to("jne", 0x4),
        to("jne", 0xa),
        to("jmp", 0xa),
        to("jmp", 0x4),
        to("jne", 0x4),
        "jmp rax",
        "jmp rax",
        "call qword ptr [rip + 0x40]",
        "jmp rax",
        to("repne  jmp", 0x1a),
        to("loop", 0x1a),
        to("jrcxz", 0x1a),
        to("xbegin", 0x1a),
        to("jne", 0x2a + 0x12345678),
        "ret",
    };
    EXPECT_EQ(texts(*f), want);
  }
}

TEST(Decode, AttTextKeepsIntelAccessSize) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "att_store", /*att=*/true);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->insns.size(), 3u);
  EXPECT_EQ(f->insns[0].text(), "movl %eax, (%rdi)");
  EXPECT_EQ(f->insns[0].mnemonic(), "movl");
  EXPECT_EQ(f->insns[0].access_size, 4);
  EXPECT_EQ(f->insns[1].text(), "lock addq $0x1, 0x8(%rdi)");
  EXPECT_EQ(f->insns[1].mnemonic(), "lock");
  EXPECT_EQ(f->insns[1].access_size, 8);
  EXPECT_EQ(f->insns[2].text(), "retq");

  auto intel = decode_named(bin, "att_store");
  ASSERT_NE(intel, nullptr);
  EXPECT_EQ(intel->insns[0].text(), "mov dword ptr [rdi], eax");
  EXPECT_EQ(intel->insns[0].mnemonic(), "mov");
}

TEST(Decode, RelocationNameWinsOverLabel) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "reloc_call");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->insns.size(), 2u);
  const insn& call = f->insns[1];
  // The unrelocated target is after_call, outside the range.
  ASSERT_TRUE(call.branch_target.has_value());
  EXPECT_EQ(*call.branch_target, function_named(bin, "after_call")->address);
  EXPECT_EQ(call.ref(), "ext_func");
  EXPECT_TRUE(f->insns[0].ref().empty());
}

// A relocation through a section symbol names the place it points at: the
// function there, else the section and the offset; a PC-relative field counts
// from the end of its instruction, an immediate after it included.
TEST(Decode, ReferencesThroughSectionSymbols) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_section_refs.o"));
  auto f = decode_named(bin, "hot");
  ASSERT_NE(f, nullptr);
  const std::vector<std::string> want = {"hot.cold",     "hot.cold+0x1",       ".rodata+0x10",
                                         ".rodata+0x20", ".rodata+0x30",       ".text.unlikely+0x3",
                                         ""};
  ASSERT_EQ(f->insns.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(f->insns[k].ref(), want[k]) << k;
}

TEST(Decode, ProbeMarkersMarkTheInstructionAtTheirAddress) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "markers");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->insns.size(), 4u);
  EXPECT_EQ(f->insns[0].flags & insn_flag::early_clobber, insn_flag::early_clobber);
  // The marker inside the second instruction sets nothing.
  EXPECT_EQ(f->insns[1].text(), "mov rax, rcx");
  EXPECT_EQ(f->insns[1].flags & (insn_flag::early_clobber | insn_flag::opaque), 0u);
  EXPECT_EQ(f->insns[2].flags & insn_flag::opaque, insn_flag::opaque);
  EXPECT_EQ(f->insns[2].flags & insn_flag::early_clobber, 0u);
  // Region markers are no probes.
  EXPECT_EQ(f->insns[3].flags & (insn_flag::early_clobber | insn_flag::opaque), 0u);
}

TEST(Decode, BranchesLeavingTheRangeGetLabels) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_exe"));
  auto f = decode_named(bin, "_start");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->insns.size(), 4u);
  EXPECT_EQ(f->insns[0].ref(), "helper");
  EXPECT_EQ(f->insns[1].ref(), "helper+0x1");
  EXPECT_EQ(f->insns[2].mnemonic(), "jmp");
  EXPECT_TRUE(f->insns[2].branch_target.has_value());
  EXPECT_TRUE(f->insns[2].ref().empty());  // a jump inside the range
  // Branch targets print as absolute addresses, counted from the end of the
  // instruction.
  EXPECT_EQ(*f->insns[2].branch_target, f->insns[3].address);
  EXPECT_EQ(f->insns[2].text(), format("jmp {:#x}", f->insns[3].address));
  EXPECT_EQ(f->demangled, "_start");
}

TEST(Decode, RangeIsClampedToTheSectionContents) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_exe"));
  const symbol* start = function_named(bin, "_start");
  ASSERT_NE(start, nullptr);
  const section& s = bin.sections[start->section];
  const uint64_t end = s.address + s.contents.size();

  auto all = decode_func(bin, start->section, s.address - 0x100, end + 0x100, "all", false);
  EXPECT_EQ(all->lo, s.address);
  EXPECT_EQ(all->hi, end);
  ASSERT_FALSE(all->insns.empty());
  EXPECT_EQ(all->insns.front().address, s.address);
  EXPECT_EQ(all->insns.back().address + all->insns.back().length, end);
  EXPECT_EQ(all->name, "all");

  struct {
    uint64_t lo, hi, want;
  } outside[] = {
      {end + 0x10, end + 0x20, end + 0x10},   // after the contents
      {0, s.address - 1, s.address},           // before the section
      {end, end, end},                          // empty at the end
      {s.address + 4, s.address + 2, s.address + 4},  // reversed
  };
  for (const auto& o : outside) {
    auto f = decode_func(bin, start->section, o.lo, o.hi, "x", false);
    EXPECT_TRUE(f->insns.empty());
    EXPECT_EQ(f->lo, o.want);
    EXPECT_EQ(f->hi, o.want);
  }
  // A section index the binary does not have gives an empty func.
  auto none = decode_func(bin, 9999, s.address, end, "x", false);
  EXPECT_TRUE(none->insns.empty());
  EXPECT_EQ(none->lo, none->hi);
}

TEST(Decode, NamesAreDemangled) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "_Z3foov");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "_Z3foov");
  EXPECT_EQ(f->demangled, "foo()");
  auto markers = decode_named(bin, "markers");
  ASSERT_NE(markers, nullptr);
  EXPECT_EQ(markers->demangled, "markers");
}

// The texts live in one block that the record owns: they stay valid when the
// record moves, and a copy keeps them after the original is gone. Functions
// larger than the room a decoding thread keeps between calls leave the
// functions decoded before and after them whole; a small one gets a vector
// of exactly its instructions.
TEST(Decode, TextsBelongToTheRecord) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto before = decode_named(bin, "att_store");
  auto narrow = decode_named(bin, "long_run");
  auto wide = decode_named(bin, "long_wide");
  auto after = decode_named(bin, "att_store");
  ASSERT_TRUE(before && narrow && wide && after);
  EXPECT_EQ(texts(*before), texts(*after));
  EXPECT_EQ(before->insns.size(), 3u);
  EXPECT_EQ(before->insns.capacity(), 3u);

  struct long_case {
    std::unique_ptr<func>& f;
    size_t body;  // instructions before the call and the return
    std::string first, last_body;
  };
  long_case cases[] = {{narrow, 6000, "push rax", "pop rax"},
                       {wide, 20000, "add eax, 0x1", "add eax, 0x1"}};
  for (long_case& c : cases) {
    SCOPED_TRACE(c.first);
    const size_t n = c.body;
    ASSERT_EQ(c.f->insns.size(), n + 2);
    func moved = std::move(*c.f);
    c.f.reset();
    EXPECT_EQ(moved.insns[n - 1].text(), c.last_body);
    EXPECT_EQ(moved.insns[n - 1].mnemonic(), c.last_body.substr(0, c.last_body.find(' ')));
    EXPECT_EQ(moved.insns[n].mnemonic(), "call");
    EXPECT_EQ(moved.insns[n].ref(), "att_store");
    func copy = moved;
    { func gone = std::move(moved); }
    EXPECT_EQ(copy.insns[0].text(), c.first);
    EXPECT_EQ(copy.insns[n].ref(), "att_store");
    EXPECT_EQ(copy.insns[n + 1].text(), "ret");
    EXPECT_TRUE(copy.insns[n + 1].ref().empty());
  }
}

TEST(Decode, FreshFuncHasNoAnalysisResults) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_decode.o"));
  auto f = decode_named(bin, "att_store");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->binary, &bin);
  EXPECT_TRUE(f->blocks.empty() && f->loops.empty() && f->spill_slots.empty());
  EXPECT_EQ(f->frame_size, 0);
  EXPECT_TRUE(f->trips.loops.empty() && f->trips.note.empty());
  for (const insn& i : f->insns) {
    EXPECT_EQ(i.block, 0u);
    EXPECT_FALSE(i.innermost_loop.has_value());
    EXPECT_TRUE(i.live_after.empty());
  }
}


// A decode without texts differs from one with texts in the texts alone (an
// instruction printed with a prefix word keeps its own), and
// with texts every mnemonic is its text's first word and every access size
// that of its Intel text's size phrase, over every instruction of every
// fixture, in both syntaxes (the mnemonic is taken once per shape of
// instruction, the access size once per shape or opcode, not from each text).
TEST(Decode, WithoutTextsAllButTheTextIsAsWithThem) {
  size_t insns = 0, prefixed = 0;
  test::for_each_fixture_function([&](const std::string& file, const binary& bin, const symbol& s) {
    for (bool att : {false, true}) {
      auto with = decode_func(bin, s.section, s.address, s.address + s.size, s.name, att);
      auto without = decode_func(bin, s.section, s.address, s.address + s.size, s.name, att, {},
                                 /*texts=*/false);
      ASSERT_EQ(with->insns.size(), without->insns.size());
      for (size_t k = 0; k < with->insns.size(); ++k) {
        const insn& a = with->insns[k];
        const insn& b = without->insns[k];
        SCOPED_TRACE(qelt::format("{} {} {:#x} {} att={}", file, s.name, a.address, a.text(), att));
        ++insns;
        // Only an instruction printed with a prefix word keeps its text.
        EXPECT_EQ(b.text(), is_prefix_word(a.mnemonic()) ? a.text() : std::string_view());
        prefixed += is_prefix_word(a.mnemonic());
        const std::string_view text = a.text();
        EXPECT_EQ(a.mnemonic(),
                  a.has(insn_flag::undecodable) ? text : text.substr(0, text.find(' ')));
        if (!att && a.has_memory && !a.has(insn_flag::lea))
          EXPECT_EQ(a.access_size, mem_size_from_text(a.text()));
        EXPECT_EQ(a.mnemonic(), b.mnemonic());
        EXPECT_EQ(a.ref(), b.ref());
        EXPECT_EQ(a.address, b.address);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.uses, b.uses);
        EXPECT_EQ(a.defs, b.defs);
        EXPECT_EQ(a.access_size, b.access_size);
        EXPECT_EQ(a.has_memory, b.has_memory);
        EXPECT_EQ(a.base, b.base);
        EXPECT_EQ(a.index, b.index);
        EXPECT_EQ(a.displacement, b.displacement);
        EXPECT_EQ(a.copy_source, b.copy_source);
        EXPECT_EQ(a.merge_dest, b.merge_dest);
        EXPECT_EQ(a.vector_width, b.vector_width);
        EXPECT_EQ(a.lowering, b.lowering);
        EXPECT_EQ(a.branch_target, b.branch_target);
        EXPECT_EQ(a.inst.getOpcode(), b.inst.getOpcode());
        EXPECT_EQ(a.inst.getFlags(), b.inst.getFlags());
        if (HasFailure()) return;
      }
    }
  });
  EXPECT_GT(insns, 10000u);
  EXPECT_GT(prefixed, 10u);
}

// The pass that hands instructions on without keeping them sees each one
// with decode_func's facts (all but the access size), its branch target and
// its noreturn bit; and it stops where its visitor says so.
TEST(Decode, FactsAloneAreThoseOfTheFullDecode) {
  size_t insns = 0, locked = 0, noreturn = 0;
  test::for_each_fixture_function([&](const std::string& file, const binary& bin, const symbol& s) {
    const uint64_t hi = s.address + s.size;
    auto full = decode_func(bin, s.section, s.address, hi, s.name, /*att=*/false);
    EXPECT_EQ(decoded_range(bin, s.section, s.address, hi), std::pair(full->lo, full->hi));
    size_t k = 0;
    decode_facts(bin, s.section, s.address, hi, [&](const insn& b) {
      if (k >= full->insns.size()) {
        ADD_FAILURE() << file << " " << s.name << ": more instructions than decode_func's";
        return false;
      }
      const insn& a = full->insns[k++];
      SCOPED_TRACE(qelt::format("{} {} {:#x} {}", file, s.name, a.address, a.text()));
      ++insns;
      locked += (a.inst.getFlags() & lock_prefix_flag) != 0;
      noreturn += a.has(insn_flag::noreturn);
      EXPECT_EQ(a.address, b.address);
      EXPECT_EQ(a.length, b.length);
      EXPECT_EQ(a.flags & ~(insn_flag::opaque | insn_flag::early_clobber), b.flags);
      EXPECT_EQ(a.uses, b.uses);
      EXPECT_EQ(a.defs, b.defs);
      EXPECT_EQ(b.access_size, 0);
      EXPECT_EQ(a.has_memory, b.has_memory);
      EXPECT_EQ(a.base, b.base);
      EXPECT_EQ(a.index, b.index);
      EXPECT_EQ(a.copy_source, b.copy_source);
      EXPECT_EQ(a.branch_target, b.branch_target);
      EXPECT_EQ(a.inst.getOpcode(), b.inst.getOpcode());
      EXPECT_EQ(a.inst.getFlags(), b.inst.getFlags());
      EXPECT_TRUE(b.text().empty() && b.ref().empty());
      return !HasFailure();
    });
    if (!HasFailure()) EXPECT_EQ(k, full->insns.size()) << file << " " << s.name;
    // Asked to stop after the first instruction, it hands on no more.
    size_t seen = 0;
    decode_facts(bin, s.section, s.address, hi, [&](const insn&) { return ++seen > 1; });
    EXPECT_EQ(seen, std::min<size_t>(full->insns.size(), 1)) << file << " " << s.name;
  });
  EXPECT_GT(insns, 10000u);
  EXPECT_GT(locked, 0u);
  EXPECT_GT(noreturn, 0u);
}

// Each instruction's shape number, with texts in either syntax and without
// them, is the decoding thread's number of its own shape as kept (lock bit
// set), or no_shape_number; never the number of another instruction that
// shares its text's record (a branch elsewhere on the same opcode) or of one
// kept before the thread's texts started again (every fixture of another
// target starts them again). Each function is decoded twice, the second
// time from the records of the first.
TEST(Decode, ShapeNumbersAreThoseOfEachInstructionsOwnShape) {
  size_t insns = 0, numbered = 0, by_text = 0;
  test::for_each_fixture_function([&](const std::string& file, const binary& bin, const symbol& s) {
    const uint64_t hi = s.address + s.size;
    for (int pass = 0; pass < 2; ++pass)
      for (int way = 0; way < 3; ++way) {
        auto f = decode_func(bin, s.section, s.address, hi, s.name, /*att=*/way == 1, {},
                             /*texts=*/way != 2);
        ASSERT_EQ(f->shape_numbers.size(), f->insns.size()) << file << " " << s.name;
        EXPECT_EQ(f->shape_thread, shape_thread_token());
        for (size_t k = 0; k < f->insns.size(); ++k) {
          const insn& x = f->insns[k];
          const uint32_t got = f->shape_numbers[k];
          SCOPED_TRACE(qelt::format("{} {} {:#x} {} way {}", file, s.name, x.address, x.text(),
                                    way));
          ++insns;
          insn_shape shape;
          if (x.has(insn_flag::undecodable) || !shape_of(*bin.target, x.inst.mcinst(), shape)) {
            EXPECT_EQ(got, no_shape_number);
            continue;
          }
          if (got == no_shape_number) {
            // Only a branch's text record may leave the number to be found.
            EXPECT_TRUE(way == 0 && x.branch_target.has_value());
            continue;
          }
          ++numbered;
          by_text += way == 0;
          ASSERT_EQ(got, thread_shape_number(shape));
        }
      }
  });
  EXPECT_GT(insns, 10000u);
  EXPECT_GT(numbered, insns * 9 / 10);
  EXPECT_GT(by_text, numbered / 4);
}

// More distinct instructions than a thread keeps texts for, so that its
// texts start again midway through the function and between its decodes:
// each text is still what the printer gives the instruction alone, and each
// shape number its own, those taken from the thread's texts included.
TEST(Decode, TextsPastTheThreadsRoomStayTheirOwn) {
  std::vector<uint8_t> code;
  auto le32 = [&](uint32_t v) {
    for (int b = 0; b < 4; ++b) code.push_back(uint8_t(v >> (8 * b)));
  };
  constexpr uint32_t n = 50000;
  for (uint32_t k = 0; k < n; ++k) {
    code.push_back(0xb8);  // mov eax, imm32
    le32(k * 0x10001u + 7);
    code.insert(code.end(), {0x48, 0x8b, 0x87});  // mov rax, qword ptr [rdi + disp32]
    le32(k * 8);
    code.insert(code.end(), {0x0f, 0x85});  // jne rel32
    le32(k * 3);
  }
  code.push_back(0xc3);
  const std::vector<test::elf_function> fns = {{"many", 0, code.size()}};
  auto loaded = load_binary_from(
      llvm::MemoryBuffer::getMemBufferCopy(test::relocatable_elf(code, fns), "many.o"), "many.o");
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  const binary& bin = **loaded;
  const symbol* s = function_named(bin, "many");
  ASSERT_NE(s, nullptr);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    auto f = decode_func(bin, s->section, s->address, s->address + s->size, s->name, false);
    ASSERT_EQ(f->insns.size(), 3 * size_t{n} + 1);
    ASSERT_EQ(f->shape_numbers.size(), f->insns.size());
    EXPECT_EQ(f->insns[3 * 40000].text(), "mov eax, 0x9c409c47");
    for (size_t k = 0; k < f->insns.size(); ++k) {
      const insn& x = f->insns[k];
      ASSERT_EQ(x.text(), printed_alone(*bin.target, x)) << k;
      insn_shape shape;
      ASSERT_TRUE(shape_of(*bin.target, x.inst.mcinst(), shape)) << k;
      // A branch's record may leave its number to be found.
      if (!x.branch_target || f->shape_numbers[k] != no_shape_number)
        ASSERT_EQ(f->shape_numbers[k], thread_shape_number(shape)) << k;
    }
  }
}

// Decoded without labels, an instruction's reference name is still the one
// a decode with labels gives it: the relocation's, or the label of a branch
// target outside the function (a call, a tail jump, a PLT stub).
TEST(Decode, ReferenceNamesWithoutLabels) {
  size_t labelled = 0, made = 0;
  test::for_each_fixture_function([&](const std::string& file, const binary& bin, const symbol& s) {
    const uint64_t hi = s.address + s.size;
    auto with = decode_func(bin, s.section, s.address, hi, s.name, false, {}, /*texts=*/false);
    auto without = decode_func(bin, s.section, s.address, hi, s.name, false, {}, false, nullptr,
                               /*labels=*/false);
    ASSERT_EQ(with->insns.size(), without->insns.size());
    for (size_t k = 0; k < with->insns.size(); ++k) {
      const insn& a = with->insns[k];
      const insn& b = without->insns[k];
      SCOPED_TRACE(qelt::format("{} {} {:#x}", file, s.name, a.address));
      EXPECT_EQ(reference_name(*with, a), a.ref());
      EXPECT_EQ(reference_name(*without, b), a.ref());
      EXPECT_EQ(a.flags, b.flags);
      labelled += !a.ref().empty();
      made += b.ref().empty() && !a.ref().empty();
      if (HasFailure()) return;
    }
  });
  EXPECT_GT(labelled, 100u);
  EXPECT_GT(made, 100u);
}

}  // namespace
}  // namespace qelt
