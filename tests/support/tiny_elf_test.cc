// The objects made in memory load like compiled ones: their code in .text,
// their functions with the sizes given (cut at the end of the section).
#include "support/tiny_elf.h"

#include <gtest/gtest.h>

#include "binary/object/binary.h"
#include "llvm/Support/MemoryBuffer.h"

namespace qelt {
namespace {

TEST(TinyElf, LoadsWithItsCodeAndFunctions) {
  const uint8_t code[] = {0x48, 0x01, 0xf8, 0xc3, 0x90, 0xc3};  // add rax, rdi; ret; nop; ret
  const test::elf_function functions[] = {{"first", 0, 4}, {"_Z6secondv", 4, 100}};
  auto bin = load_binary_from(
      llvm::MemoryBuffer::getMemBufferCopy(test::relocatable_elf(code, functions), "tiny.o"),
      "tiny.o");
  ASSERT_TRUE(bin.ok()) << bin.status();
  EXPECT_TRUE((*bin)->relocatable);
  const section* text = nullptr;
  for (const section& s : (*bin)->sections)
    if (s.name == ".text") text = &s;
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->is_text);
  EXPECT_EQ(std::vector<uint8_t>(text->contents.begin(), text->contents.end()),
            std::vector<uint8_t>(std::begin(code), std::end(code)));
  std::vector<std::string> seen;
  for (const symbol& s : (*bin)->symbols)
    seen.push_back(std::string(s.demangled) + " " + std::to_string(s.address) + "+" + std::to_string(s.size) +
                   (s.is_function ? " fn" : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"first 0+4 fn", "second() 4+2 fn"}));
}

}  // namespace
}  // namespace qelt
