# Instructions whose measured forms show the lookup's cases: zero idioms with
# and without a same-register variant, a sub-register of the destination as
# source, indexed and plain memory operands, implicit fixed registers; and a
# divider-bound loop.
.intel_syntax noprefix
.text
.globl lookups
.type lookups,@function
lookups:
  xor eax, eax
  xor eax, ecx
  movzx eax, al
  movzx ecx, al
  vpxor xmm1, xmm2, xmm2
  vpxor xmm1, xmm2, xmm3
  vaddps ymm0, ymm1, ymmword ptr [rsi + 8*rdx]
  vaddps ymm0, ymm1, ymmword ptr [rsi + 0x8]
  pop rbx
  stosb
  movsb
  rep movsb
  mov qword ptr [rdi + 8*rcx], rax
  ret
.size lookups, .-lookups

# A loop bound by its 32-bit division: nothing carries from one division to
# the next (eax and edx are set afresh), so the divider's throughput decides.
.globl div_loop
.type div_loop,@function
div_loop:
1:
  mov eax, edi
  xor edx, edx
  div ecx
  add r8d, eax
  dec esi
  jne 1b
  ret
.size div_loop, .-div_loop
