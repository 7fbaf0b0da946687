# Instructions whose measured forms show the lookup's cases: zero idioms with
# and without a same-register variant, indexed and plain memory operands,
# implicit fixed registers.
.intel_syntax noprefix
.text
.globl lookups
.type lookups,@function
lookups:
  xor eax, eax
  xor eax, ecx
  vpxor xmm1, xmm2, xmm2
  vpxor xmm1, xmm2, xmm3
  vaddps ymm0, ymm1, ymmword ptr [rsi + 8*rdx]
  vaddps ymm0, ymm1, ymmword ptr [rsi + 0x8]
  pop rbx
  stosb
  movsb
  mov qword ptr [rdi + 8*rcx], rax
  ret
.size lookups, .-lookups
