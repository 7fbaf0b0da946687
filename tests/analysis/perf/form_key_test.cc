// Form keys through the real decoder: every instruction of the fixture's
// `keys` function against its expected key, operand registers and memory
// base and index.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "analysis/perf/form_key.h"
#include "support/loaded.h"

namespace qelt {
namespace {

using test::decode_named;
using test::load_fixture;

// The operand registers as LLVM names, "0" for an entry without one.
std::string regs_text(const target& t, const form_key& f) {
  std::string out;
  for (uint32_t r : f.operand_regs) {
    if (!out.empty()) out += ' ';
    out += r == 0 ? std::string("0") : std::string(t.mri->getName(r));
  }
  return out;
}

struct key_case {
  const char* text;  // the decoded Intel text
  const char* key;
  const char* regs;
  const char* base = "-";  // unit names of the memory operand's base and index
  const char* index = "-";
};

const key_case key_cases[] = {
    // Legacy encodings; immediate widths from the opcode name.
    {"xor eax, eax", "xor r32,r32", "EAX EAX"},
    {"add eax, 0x1000", "add r32,i32", "EAX 0"},
    {"add eax, 0x1", "add r32,i8", "EAX 0"},
    {"and rax, -0x8", "and r64,i8", "RAX 0"},
    {"mov eax, 0x1000", "mov r32,i32", "EAX 0"},
    // movabs is the table's mov, for the 64-bit immediate and for the
    // absolute-address forms.
    {"movabs rax, 0x123456789", "mov r64,i64", "RAX 0"},
    {"movabs al, byte ptr [0x1234567890]", "mov r8,m8", "AL 0"},
    {"movabs qword ptr [0x1234567890], rax", "mov m64,r64", "0 RAX"},
    {"mov r8d, r9d", "mov r32,r32", "R8D R9D"},
    {"mov sil, dl", "mov r8,r8", "SIL DL"},
    {"mov al, ah", "mov r8,r8", "AL AH"},
    {"mov r10w, r11w", "mov r16,r16", "R10W R11W"},
    {"mov r11b, 0x7", "mov r8,i8", "R11B 0"},
    {"imul ecx, edx, 0x1000", "imul r32,r32,i32", "ECX EDX 0"},
    {"test eax, 0x100", "test r32,i32", "EAX 0"},
    {"cdq", "cdq", ""},
    // Shifts: by 1 the count is not printed; cl is a byte register.
    {"shl eax", "shl r32", "EAX"},
    {"shl eax, cl", "shl r32,r8", "EAX CL"},
    {"sar rdx, 0x3", "sar r64,i8", "RDX 0"},
    // The LOCK prefix the decoder folds into the instruction.
    {"lock add dword ptr [rdi], eax", "lock add m32,r32", "0 EAX", "rdi"},
    // Segment registers are two-letter words.
    {"mov eax, es", "mov r32,r16", "EAX ES"},
    {"push fs", "push r16", "0"},  // PUSH FS has no register operand
    // String instructions print their implicit operands, which the tables
    // leave out of the key; LLVM's "rep" is the tables' "repe".
    {"rep  stosb byte ptr es:[rdi], al", "repe stosb", ""},
    {"stosq qword ptr es:[rdi], rax", "stosq", ""},
    {"movsb byte ptr es:[rdi], byte ptr [rsi]", "movsb", ""},
    {"rep  movsq qword ptr es:[rdi], qword ptr [rsi]", "repe movsq", ""},
    {"repne  scasb al, byte ptr es:[rdi]", "repne scasb", ""},
    {"cmpsb byte ptr [rsi], byte ptr es:[rdi]", "cmpsb", ""},
    {"rep  cmpsb byte ptr [rsi], byte ptr es:[rdi]", "repe cmpsb", ""},
    {"movsd dword ptr es:[rdi], dword ptr [rsi]", "movsd", ""},
    {"movsd xmm0, xmm1", "movsd xmm,xmm", "XMM0 XMM1"},
    {"lodsw ax, word ptr [rsi]", "lodsw", ""},
    {"outsd dx, dword ptr [rsi]", "outsd", ""},
    {"cmpxchg qword ptr [rdi], rcx", "cmpxchg m64,r64", "0 RCX", "rdi"},
    // Address forms of LEA.
    {"lea rax, [rbx + 4*rcx + 0x8]", "lea r64,agen:b_is_d8", "RAX 0", "rbx", "rcx"},
    {"lea rax, [rip + 0x1234]", "lea r64,agen:r_d32", "RAX 0"},
    {"lea rax, [4*rcx]", "lea r64,agen:is_d32", "RAX 0", "-", "rcx"},
    {"lea rax, [rbx]", "lea r64,agen:b", "RAX 0", "rbx"},
    {"lea rax, [rbx + rcx]", "lea r64,agen:b_i", "RAX 0", "rbx", "rcx"},
    {"lea rax, [rbx + 0x400]", "lea r64,agen:b_d32", "RAX 0", "rbx"},
    {"lea eax, [rdi - 0x1]", "lea r32,agen:b_d8", "EAX 0", "rdi"},
    // VEX and EVEX: masks, zeroing, broadcasts, rounding, indexed memory.
    {"vpxor xmm1, xmm2, xmm2", "vpxor xmm,xmm,xmm", "XMM1 XMM2 XMM2"},
    {"vaddps ymm0, ymm1, ymmword ptr [rsi + 8*rdx]", "vaddps ymm,ymm,m256", "YMM0 YMM1 0", "rsi",
     "rdx"},
    {"vaddpd zmm1 {k1} {z}, zmm2, qword ptr [rax]{1to8}", "vaddpd zmm{k}{z},zmm,m64bcst",
     "ZMM1 K1 ZMM2 0", "rax"},
    {"vmovups zmmword ptr [rax] {k1}, zmm0", "vmovups m512{k},zmm", "0 K1 ZMM0", "rax"},
    {"vaddps zmm0, zmm1, zmm2, {rn-sae}", "vaddps zmm,zmm,zmm", "ZMM0 ZMM1 ZMM2"},
    {"kmovw k1, k2", "kmovw k,k", "K1 K2"},
    {"{vex} vpdpbusd xmm0, xmm1, xmm2", "vpdpbusd xmm,xmm,xmm", "XMM0 XMM1 XMM2"},
    {"movq mm0, mm1", "movq mm,mm", "MM0 MM1"},
    // Compare predicates fold into a final immediate; integer compares
    // keep the predicate LLVM prints.
    {"vcmpltps k1 {k2}, zmm1, zmm2", "vcmpps k{k},zmm,zmm,i8", "K1 K2 ZMM1 ZMM2 0"},
    {"vcmpneq_oqpd ymm0, ymm1, ymm2", "vcmppd ymm,ymm,ymm,i8", "YMM0 YMM1 YMM2 0"},
    {"cmpunordps xmm0, xmm1", "cmpps xmm,xmm,i8", "XMM0 XMM1 0"},
    {"vpcmpltd k1 {k2}, zmm1, zmm2", "vpcmpltd k{k},zmm,zmm", "K1 K2 ZMM1 ZMM2"},
    // Branches.
    {"jne rel8", "jne rel8", "0"},
    {"jne rel32", "jne rel32", "0"},
    {"call", "call rel32", "0"},
    {"jmp rax", "jmp r64", "RAX"},
    {"ret", "ret", ""},
};

TEST(FormKey, TableThroughTheDecoder) {
  ASSERT_SET_UP(const binary& bin, load_fixture("perf_form_keys.o"));
  const target& t = *bin.target;
  auto f = decode_named(bin, "keys");
  ASSERT_NE(f, nullptr);
  // Decoded text to the instruction; branches by their encoded length, since
  // their printed targets are addresses.
  std::map<std::string, const insn*> by_text;
  for (const insn& i : f->insns) {
    std::string text(i.text());
    if (i.branch_target && i.mnemonic() == "jne") text = i.length == 2 ? "jne rel8" : "jne rel32";
    if (i.branch_target && i.mnemonic() == "call") text = "call";
    by_text.emplace(text, &i);
  }
  for (const key_case& c : key_cases) {
    SCOPED_TRACE(c.text);
    auto it = by_text.find(c.text);
    ASSERT_NE(it, by_text.end()) << "not in the fixture";
    const form_key k = form_name(t, it->second->inst.mcinst());
    EXPECT_EQ(k.key, c.key);
    EXPECT_EQ(regs_text(t, k), c.regs);
    EXPECT_EQ(k.base_unit < 0 ? "-" : t.regs.unit_name(k.base_unit), std::string_view(c.base));
    EXPECT_EQ(k.index_unit < 0 ? "-" : t.regs.unit_name(k.index_unit), std::string_view(c.index));
  }
}

// An opcode outside the instruction table gets the empty key, which no
// table holds.
TEST(FormKey, UnknownOpcode) {
  ASSERT_SET_UP(const binary& bin, load_fixture("perf_form_keys.o"));
  const target& t = *bin.target;
  llvm::MCInst empty;
  empty.setOpcode(t.mii->getNumOpcodes() + 5);  // outside the instruction table
  EXPECT_EQ(form_name(t, empty).key, "");
  EXPECT_TRUE(form_name(t, empty).operand_regs.empty());
}

}  // namespace
}  // namespace qelt
