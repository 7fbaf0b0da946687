# Loops timed on a Zen 5 core (cycles per iteration against a chain of
# dependent FMAs), whose znver5 bounds the core must not beat: dividers
# with small operands, vector and scalar copies, loads beside LEAs, LEA
# chains, counters kept in memory, independent 512-bit multiplies.
.intel_syntax noprefix
.text

.macro FN name
.globl \name
.type \name,@function
\name:
.endm

.macro END name
  ret
.size \name, .-\name
.endm

# Independent 64-bit, 32-bit and signed divisions.
FN div64
1:
  xor edx, edx
  mov rax, rsi
  div r8
  dec rdi
  jne 1b
END div64

FN div32
1:
  xor edx, edx
  mov eax, esi
  div r8d
  dec rdi
  jne 1b
END div32

FN idiv64
1:
  mov rax, rsi
  cqo
  idiv r8
  dec rdi
  jne 1b
END idiv64

# A division chained through rax.
FN div64_chain
1:
  xor edx, edx
  div r8
  add rax, r9
  dec rdi
  jne 1b
END div64_chain

# Two dependent square roots or divisions.
FN sqrtss_chain
1:
  sqrtss xmm0, xmm0
  sqrtss xmm0, xmm0
  dec rdi
  jne 1b
END sqrtss_chain

FN sqrtsd_chain
1:
  sqrtsd xmm0, xmm0
  sqrtsd xmm0, xmm0
  dec rdi
  jne 1b
END sqrtsd_chain

FN divss_chain
1:
  divss xmm0, xmm1
  divss xmm0, xmm1
  dec rdi
  jne 1b
END divss_chain

# Two loads and two stores of 16, 32 and 8 bytes.
FN copy_xmm
1:
  movdqu xmm0, [rsi]
  movups [rdi], xmm0
  movdqu xmm1, [rsi + 16]
  movups [rdi + 16], xmm1
  dec rcx
  jne 1b
END copy_xmm

FN copy_ymm
1:
  vmovdqu ymm0, [rsi]
  vmovups [rdi], ymm0
  vmovdqu ymm1, [rsi + 32]
  vmovups [rdi + 32], ymm1
  dec rcx
  jne 1b
  vzeroupper
END copy_ymm

FN copy_gpr
1:
  mov rax, [rsi]
  mov [rdi], rax
  mov r8, [rsi + 8]
  mov [rdi + 8], r8
  dec rcx
  jne 1b
END copy_gpr

FN push_pop
1:
  push rax
  pop rax
  push rax
  pop rax
  dec rdi
  jne 1b
END push_pop

# Three loads and three LEAs.
FN loads_lea
1:
  mov rax, [rsi]
  mov r10, [rsi + 8]
  mov rdx, [rdi]
  lea rbx, [rbp + 8]
  lea r8, [rbp + 16]
  lea r9, [rbp + 24]
  dec rcx
  jne 1b
END loads_lea

FN stores_two
1:
  mov [rdi], rax
  mov [rdi + 8], rdx
  dec rcx
  jne 1b
END stores_two

FN loads_four
1:
  mov rax, [rsi]
  mov rdx, [rsi + 8]
  mov r8, [rsi + 16]
  mov r9, [rsi + 24]
  dec rcx
  jne 1b
END loads_four

# LEA chains: scaled indexes, and a base, an index and a displacement.
FN lea_pair_chain
1:
  lea rcx, [r8 + 4*r8]
  lea r8, [rdx + 2*rcx]
  dec rdi
  jne 1b
END lea_pair_chain

FN lea3_chain
1:
  lea rax, [rax + rcx + 8]
  dec rdi
  jne 1b
END lea3_chain

# x = 10 * x + c - '0'.
FN decimal_chain
1:
  lea eax, [rax + 4*rax]
  lea eax, [rsi + 2*rax - 0x30]
  dec r8
  jne 1b
END decimal_chain

FN lea_scaled4_chain
1:
  lea rax, [rax + 4*rdx]
  lea rax, [rax + 4*rdx]
  lea rax, [rax + 4*rdx]
  lea rax, [rax + 4*rdx]
  dec rdi
  jne 1b
END lea_scaled4_chain

# Counters kept in memory: a load, an operation and a store, and the
# read-modify-write.
FN rmw_rename
1:
  mov edx, [rbp + 0x50]
  add edx, 1
  mov [rbp + 0x50], edx
  dec rdi
  jne 1b
END rmw_rename

FN times3_rename
1:
  mov eax, [rbp + 0x50]
  lea eax, [rax + 2*rax]
  mov [rbp + 0x50], eax
  dec rdi
  jne 1b
END times3_rename

FN add_mem
1:
  add dword ptr [rbp + 0x50], 1
  dec rdi
  jne 1b
END add_mem

FN vmulpd_zmm8
1:
  vmulpd zmm0, zmm1, zmm1
  vmulpd zmm2, zmm1, zmm1
  vmulpd zmm3, zmm1, zmm1
  vmulpd zmm4, zmm1, zmm1
  vmulpd zmm5, zmm1, zmm1
  vmulpd zmm6, zmm1, zmm1
  vmulpd zmm7, zmm1, zmm1
  vmulpd zmm8, zmm1, zmm1
  dec rdi
  jne 1b
  vzeroupper
END vmulpd_zmm8

FN fma_chain
1:
  vfmadd231pd xmm0, xmm1, xmm2
  dec rdi
  jne 1b
END fma_chain
