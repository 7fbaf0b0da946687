// The prologue scan and the stack-pointer transfer function.
#include <string>
#include <vector>

#include "binary/decode/decode.h"
#include "binary/decode/frame.h"
#include "binary/machine/target.h"
#include "support/loaded.h"
#include "gtest/gtest.h"

namespace qelt {
namespace {

using test::decode_named;
using test::load_fixture;

TEST(ScanPrologue, Sequences) {
  const struct {
    const char* fn;
    frame_facts want;
  } cases[] = {
      {"frame_pointer", {24, 0, 2, true}},
      {"realigned", {192, 64, 1, true}},
      {"push2_frame", {8, 0, 3, false}},
      {"branch_first", {0, 0, 0, false}},  // the scan stops at the branch
      {"ret_first", {0, 0, 0, false}},
      {"long_prologue", {8, 0, 0, false}},  // only 48 instructions are read
  };
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_frame.o"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    auto f = decode_named(bin, c.fn);
    ASSERT_NE(f, nullptr);
    frame_facts got = scan_prologue(*bin.target, f->insns);
    EXPECT_EQ(got.frame_size, c.want.frame_size);
    EXPECT_EQ(got.realign, c.want.realign);
    EXPECT_EQ(got.pushes, c.want.pushes);
    EXPECT_EQ(got.frame_pointer, c.want.frame_pointer);
  }
  EXPECT_EQ(scan_prologue(*bin.target, {}), frame_facts{});
}

std::string offset_text(const stack_offset& o, uint64_t and1, uint64_t and2) {
  if (!o.known) return "?";
  std::string anchor = o.anchor == 0                     ? "cfa"
                       : uint64_t(o.anchor) == and1 ? "A"
                       : uint64_t(o.anchor) == and2 ? "B"
                                                        : std::to_string(o.anchor);
  return anchor + std::to_string(o.offset);
}

TEST(StackTransfer, OffsetsThroughASequence) {
  ASSERT_SET_UP(const binary& bin, load_fixture("dec_frame.o"));
  auto f = decode_named(bin, "offsets");
  ASSERT_NE(f, nullptr);
  // The two realigning ANDs, by address.
  std::vector<uint64_t> ands;
  for (const insn& i : f->insns)
    if (i.mnemonic() == "and") ands.push_back(i.address);
  ASSERT_EQ(ands.size(), 2u);

  // sp and fp after each instruction, from the entry state.
  const char* want[][2] = {
      {"cfa-16", "?"},   // push rbx
      {"cfa-48", "?"},   // sub rsp, 32
      {"cfa-48", "cfa-48"},  // mov rbp, rsp
      {"A0", "cfa-48"},  // and rsp, -32
      {"cfa-56", "cfa-48"},  // lea rsp, [rbp - 8]
      {"cfa-40", "?"},   // leave
      {"cfa-40", "cfa-40"},  // mov rbp, rsp
      {"cfa-40", "cfa-40"},  // call
      {"cfa-42", "cfa-40"},  // push ax
      {"cfa-40", "cfa-40"},  // pop ax
      {"cfa-48", "cfa-40"},  // pushfq
      {"cfa-50", "cfa-40"},  // pushfw
      {"cfa-48", "cfa-40"},  // popfw
      {"cfa-40", "cfa-40"},  // popfq
      {"cfa-42", "cfa-40"},  // pushw 5
      {"cfa-40", "cfa-40"},  // pop ax
      {"cfa-56", "cfa-40"},  // push2
      {"cfa-40", "cfa-40"},  // pop2
      {"cfa-24", "cfa-40"},  // add rsp, 16
      {"cfa-16", "?"},   // pop rbp
      {"?", "?"},        // add rsp, rax
      {"?", "?"},        // push rcx
      {"?", "?"},        // mov rsp, rbp
      {"?", "?"},        // lea rsp, [rsp + 8*rax]
      {"B0", "?"},       // and rsp, -16
      {"B0", "B0"},      // mov rbp, rsp
      {"B16", "B0"},     // lea rsp, [rbp + 16]
      {"?", "B0"},       // mov rsp, rax
      {"?", "B0"},       // ret
  };
  ASSERT_EQ(f->insns.size(), std::size(want));
  stack_state st;
  st.sp = {0, -8, true};
  for (size_t k = 0; k < f->insns.size(); ++k) {
    const insn& i = f->insns[k];
    stack_transfer(*bin.target, i, st);
    EXPECT_EQ(offset_text(st.sp, ands[0], ands[1]), want[k][0]) << k << ": " << i.text();
    EXPECT_EQ(offset_text(st.fp, ands[0], ands[1]), want[k][1]) << k << ": " << i.text();
  }
}

}  // namespace
}  // namespace qelt
