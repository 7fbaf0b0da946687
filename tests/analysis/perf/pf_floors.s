# Loops and a leaf function that real cores run faster than the models they
# are costed with suggest: independent multiplies, stores, loads and movabs
# that a wider core spreads over more units than LLVM's model of its
# predecessor has, a store reloaded at once, an exchange chain, a CET landing
# pad in front of a leaf and its return.
.intel_syntax noprefix
.text

# Eight independent multiplies per iteration.
.globl imul_eight
.type imul_eight,@function
imul_eight:
1:
  imul rax, r8
  imul rbx, r8
  imul rdx, r8
  imul rsi, r8
  imul rdi, r8
  imul r9, r8
  imul r10, r8
  imul r11, r8
  dec ecx
  jne 1b
  ret
.size imul_eight, .-imul_eight

# Four stores per iteration.
.globl stores_four
.type stores_four,@function
stores_four:
1:
  mov qword ptr [rdi], rax
  mov qword ptr [rdi + 8], rax
  mov qword ptr [rdi + 16], rax
  mov qword ptr [rdi + 24], rax
  dec ecx
  jne 1b
  ret
.size stores_four, .-stores_four

# One store and one load of another address per iteration.
.globl store_load
.type store_load,@function
store_load:
1:
  mov qword ptr [rdi], rax
  mov rdx, qword ptr [rsi]
  dec ecx
  jne 1b
  ret
.size store_load, .-store_load

# Four 64-bit immediates per iteration.
.globl movabs_four
.type movabs_four,@function
movabs_four:
1:
  movabs rax, 0x123456789
  movabs rdx, 0x123456789
  movabs rsi, 0x123456789
  movabs rdi, 0x123456789
  dec ecx
  jne 1b
  ret
.size movabs_four, .-movabs_four

# A value stored to a stack slot and reloaded from it at once: the chain
# runs through memory every iteration.
.globl stack_reload
.type stack_reload,@function
stack_reload:
1:
  mov qword ptr [rsp - 8], rax
  mov rax, qword ptr [rsp - 8]
  dec ecx
  jne 1b
  ret
.size stack_reload, .-stack_reload

# Four adds on rax, then rax and rdx trade places: each register collects
# the adds every second iteration.
.globl xchg_chain
.type xchg_chain,@function
xchg_chain:
1:
  add rax, 1
  add rax, 1
  add rax, 1
  add rax, 1
  xchg rax, rdx
  dec ecx
  jne 1b
  ret
.size xchg_chain, .-xchg_chain

# Four adds on rax, an exchange, one add on what rax then holds, and the
# exchange back: rax collects four adds an iteration, rdx one.
.globl xchg_twice
.type xchg_twice,@function
xchg_twice:
1:
  add rax, 1
  add rax, 1
  add rax, 1
  add rax, 1
  xchg rax, rdx
  add rax, 1
  xchg rax, rdx
  dec ecx
  jne 1b
  ret
.size xchg_twice, .-xchg_twice

# Two multiplies on rax, whose value then rotates through r8 and rsi to rdx
# and back to rax: it meets the multiplies again every third iteration.
.globl rotate_three
.type rotate_three,@function
rotate_three:
1:
  imul rax, rax
  imul rax, rax
  mov r8, rax
  mov rax, rdx
  mov rdx, rsi
  mov rsi, r8
  dec ecx
  jne 1b
  ret
.size rotate_three, .-rotate_three

# A three-term recurrence, b' = b·c − a, a' = b, with a passing through a
# general register: b closes in one iteration through the multiply and the
# subtract, and again over two through both moves, whose latencies the Zen 4
# and Zen 5 tables give only as the round trip's upper bound.
.globl round_trip
.type round_trip,@function
round_trip:
1:
  movq rdx, xmm0
  movapd xmm1, xmm0
  mulsd xmm1, xmm2
  subsd xmm1, xmm4
  movq xmm4, rdx
  movapd xmm0, xmm1
  dec ecx
  jne 1b
  ret
.size round_trip, .-round_trip

# A chain of 64-bit divisions, whose latency follows the operands.
.globl div_chain
.type div_chain,@function
div_chain:
1:
  xor edx, edx
  div rsi
  dec ecx
  jne 1b
  ret
.size div_chain, .-div_chain

# A leaf function as built with control-flow protection.
.globl cet_leaf
.type cet_leaf,@function
cet_leaf:
  endbr64
  lea rax, [rdi + rsi]
  add rax, rdx
  ret
.size cet_leaf, .-cet_leaf
