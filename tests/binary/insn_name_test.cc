// The name under which messages mention an instruction: its mnemonic with
// the instruction a prefix word stands before.
#include "binary/decode/insn_name.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace qelt {
namespace {

// An instruction record whose text is `text` (and whose mnemonic is its first
// word); decoded without texts when `with_text` is false.
std::string name_of(const std::string& text, bool with_text = true) {
  insn in;
  in.chars = text.data();
  in.mnemonic_size = uint8_t(std::min(text.find(' '), text.size()));
  in.text_size = with_text ? uint16_t(text.size()) : 0;
  return insn_name(in);
}

TEST(InsnName, PrefixWordsTakeTheirInstruction) {
  EXPECT_EQ(name_of("add rax, 1"), "add");
  EXPECT_EQ(name_of("lock add qword ptr [rdi], 0x1"), "lock add");
  // Tabs of the printer become two blanks after rep.
  EXPECT_EQ(name_of("rep  stosb byte ptr es:[rdi], al"), "rep stosb");
  EXPECT_EQ(name_of("lock xacquire add dword ptr [rdi], eax"), "lock xacquire add");
  EXPECT_EQ(name_of("notrack jmp rax"), "notrack jmp");
  EXPECT_EQ(name_of("rep"), "rep");
  EXPECT_EQ(name_of("repository"), "repository");
  // Without a text the mnemonic is all there is.
  EXPECT_EQ(name_of("lock add qword ptr [rdi], 0x1", false), "lock");
}

}  // namespace
}  // namespace qelt
