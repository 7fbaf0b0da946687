# Loops whose bounds follow from the measured forms: throughputs that no port
# term shows (square roots and divisions on the FP pipes, a locked add, 512-bit
# stores), forms that the tables key otherwise than LLVM prints them (rep
# movsb, movabs), a sub-register as source (movzx eax, al), a 32-bit pointer
# chase, and forms whose throughput is left out (a jump, a return).
.intel_syntax noprefix
.text

# Two independent square roots per iteration.
.globl sqrt_pair
.type sqrt_pair,@function
sqrt_pair:
1:
  vsqrtpd ymm0, ymm1
  vsqrtpd ymm2, ymm3
  dec ecx
  jne 1b
  ret
.size sqrt_pair, .-sqrt_pair

# Four independent divisions per iteration.
.globl div_four
.type div_four,@function
div_four:
1:
  vdivps ymm0, ymm1, ymm2
  vdivps ymm3, ymm4, ymm5
  vdivps ymm6, ymm7, ymm8
  vdivps ymm9, ymm10, ymm11
  dec ecx
  jne 1b
  ret
.size div_four, .-div_four

.globl locked_add
.type locked_add,@function
locked_add:
1:
  lock add dword ptr [rdi + 4*rcx], eax
  inc rcx
  cmp rcx, rdx
  jne 1b
  ret
.size locked_add, .-locked_add

# Two locked adds of one form to two counters.
.globl locked_adds
.type locked_adds,@function
locked_adds:
1:
  lock add dword ptr [rdi + 4*rcx], eax
  lock add dword ptr [rsi + 4*rcx], eax
  inc rcx
  cmp rcx, rdx
  jne 1b
  ret
.size locked_adds, .-locked_adds

# A counter in memory added to twice in place: each read-modify-write waits
# for the one before.
.globl rmw_pair
.type rmw_pair,@function
rmw_pair:
1:
  add qword ptr [rdi], 1
  add qword ptr [rdi], 1
  dec rcx
  jne 1b
  ret
.size rmw_pair, .-rmw_pair

# Two paths through one loop: the store that only the first takes numbers
# its location before the read-modify-write's, which the second numbers first.
.globl two_slots
.type two_slots,@function
two_slots:
1:
  test edx, 1
  jne 2f
  mov qword ptr [rsi], rax
2:
  add qword ptr [rdi], 1
  mov rax, qword ptr [rsi + 8]
  dec rcx
  jne 1b
  ret
.size two_slots, .-two_slots

.globl zmm_stores
.type zmm_stores,@function
zmm_stores:
1:
  vmovups zmmword ptr [rdi], zmm0
  vmovups zmmword ptr [rdi + 64], zmm1
  add rdi, 128
  dec ecx
  jne 1b
  ret
.size zmm_stores, .-zmm_stores

.globl rep_movsb
.type rep_movsb,@function
rep_movsb:
1:
  rep movsb
  dec edx
  jne 1b
  ret
.size rep_movsb, .-rep_movsb

.globl movabs_loop
.type movabs_loop,@function
movabs_loop:
1:
  movabs rax, 0x123456789abc
  dec ecx
  jne 1b
  ret
.size movabs_loop, .-movabs_loop

# movzx eax, al reads the register it writes: not an eliminated move.
.globl movzx_chain
.type movzx_chain,@function
movzx_chain:
1:
  add al, cl
  movzx eax, al
  dec edx
  jne 1b
  ret
.size movzx_chain, .-movzx_chain

# Each load's address is the value the previous one loaded.
.globl chase32
.type chase32,@function
chase32:
1:
  mov eax, dword ptr [rax]
  dec ecx
  jne 1b
  ret
.size chase32, .-chase32

# A loop of its closing jump alone, and a return alone: their measured
# throughputs (a mispredicting jump or return in the measurement) bound
# nothing.
.globl jump_only
.type jump_only,@function
jump_only:
1:
  dec ecx
  jne 1b
  ret
.size jump_only, .-jump_only

.globl ret_only
.type ret_only,@function
ret_only:
  ret
.size ret_only, .-ret_only
