# Instructions that repeat a shape met before on other registers, where the
# costs must follow the registers: a zero idiom and the same xor on two
# registers, a sub-register of the destination as source and another
# register's, a load with and without an index, a division (whose latency
# Zen 5 bounds by its throughput) and a store that writes no register.
.intel_syntax noprefix
.text

.globl repeats
.type repeats,@function
repeats:
  xor eax, eax
  xor eax, ecx
  xor edx, edx
  movzx eax, al
  movzx eax, bl
  movzx ecx, cl
  mov rax, qword ptr [rdi]
  mov rax, qword ptr [rdi + rsi]
  mov rcx, qword ptr [rdi]
  mov rax, qword ptr [rdi + rsi]
  vpxor xmm0, xmm1, xmm1
  vpxor xmm0, xmm1, xmm2
  vpxor xmm3, xmm4, xmm4
  div rcx
  div rsi
  mov qword ptr [rdi], rax
  mov qword ptr [rsi], rcx
  ret
.size repeats, .-repeats
