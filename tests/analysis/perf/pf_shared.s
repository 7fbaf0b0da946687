# Paths of one unit that share their first instructions, where what the rest
# of a path does changes how the shared part keys its memory: a register
# written on one path only (the load through rsi), rsp left moved on one path
# only (the loads off rsp), and a function without loops whose paths share
# their first block's dependencies.
.intel_syntax noprefix
.text

# The load through rdi keys one location on both paths; the load through rsi
# only on the path that leaves rsi alone.
.globl shared_written
.type shared_written,@function
shared_written:
1:
  mov rax, qword ptr [rdi]
  mov rdx, qword ptr [rsi + 8]
  test edx, 1
  jne 2f
  add rsi, 8
  jmp 3f
2:
  mov qword ptr [rdi + 16], rdx
  add qword ptr [rdi + 24], rax
3:
  dec rcx
  jne 1b
  ret
.size shared_written, .-shared_written

# A slot off rsp names the same slot next iteration only on the path that
# leaves rsp where it found it; both paths write rsp.
.globl shared_rsp
.type shared_rsp,@function
shared_rsp:
1:
  mov rax, qword ptr [rdi]
  add rax, qword ptr [rsp + 8]
  test eax, 1
  jne 2f
  push rax
  jmp 3f
2:
  push rax
  pop rax
3:
  dec rcx
  jne 1b
  ret
.size shared_rsp, .-shared_rsp

# The mul's rax goes on only to the add of the first block (its rdx to no
# one): the dependency into it takes rax's latency only where the add's
# reading of it is known.
.globl shared_region
.type shared_region,@function
shared_region:
  mov rax, qword ptr [rdi]
  mul rsi
  add rax, 1
  mov qword ptr [rdi + 8], rax
  test ecx, ecx
  je 1f
  imul rax, rax
  mov qword ptr [rdi + 8], rax
  add r8, qword ptr [rdi + 8]
1:
  add rax, qword ptr [rdi + 8]
  ret
.size shared_region, .-shared_region

# The add's rdx comes from the last iteration on the path that writes it
# and from no one on the other.
.globl shared_carried
.type shared_carried,@function
shared_carried:
1:
  add rax, rdx
  test eax, 1
  jne 2f
  imul rdx, rax
  jmp 3f
2:
  add r9, 1
3:
  dec rcx
  jne 1b
  ret
.size shared_carried, .-shared_carried
