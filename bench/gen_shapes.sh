#!/usr/bin/env bash
# Writes the inputs of the scale benchmark's shapes, patterns of generated and
# unity-built code whose analysis must stay linear in their size:
#   straight.o  one function, "straight", of about 111,000 instructions in
#               one block: loads, stores to stack slots and to memory
#               behind a pointer, arithmetic (spill-heavy generated code);
#   loops.o     one function, "loops", of 2,000 natural loops: 500 nests of
#               an outer loop around three inner ones of about forty
#               instructions each;
#   many.o      50,000 small functions in one relocatable object, each
#               calling the next;
#   many        the same object linked into an executable.
#
#   bench/gen_shapes.sh DIR
set -euo pipefail
dir=${1:?usage: $0 DIR}
mkdir -p "$dir"
asm() { llvm-mc-22 -triple=x86_64-linux-gnu -filetype=obj -o "$2" "$1"; }

awk 'BEGIN {
  print ".intel_syntax noprefix\n.text\n.globl straight\n.type straight,@function\nstraight:"
  print "  sub rsp, 4120"
  for (k = 0; k < 11100; ++k) {
    s = 16 + 8 * (k % 509); t = 16 + 8 * ((k * 7 + 3) % 509)
    printf "  mov rax, qword ptr [rdi + %d]\n", 8 * k
    printf "  add rax, rsi\n"
    printf "  mov qword ptr [rsp + %d], rax\n", s
    printf "  mov rcx, qword ptr [rsp + %d]\n", t
    printf "  imul rcx, rcx, 3\n"
    printf "  mov dword ptr [rdx + %d], ecx\n", 4 * k
    printf "  lea r8, [rcx + rax]\n"
    printf "  xor r8, rsi\n"
    printf "  mov byte ptr [rsp + %d], r8b\n", t + 1
    printf "  movzx r9d, word ptr [rsp + %d]\n", s
  }
  print "  add rsp, 4120\n  ret\n.size straight, .-straight"
}' >"$dir/straight.s"
asm "$dir/straight.s" "$dir/straight.o"

awk 'BEGIN {
  print ".intel_syntax noprefix\n.text\n.globl loops\n.type loops,@function\nloops:"
  print "  xor eax, eax"
  for (n = 0; n < 500; ++n) {
    printf "  xor r10d, r10d\n.Lo%d:\n", n
    for (i = 0; i < 3; ++i) {
      printf "  xor ecx, ecx\n.Li%d_%d:\n", n, i
      # a body of about forty instructions: loads, arithmetic, a store
      for (j = 0; j < 9; ++j) {
        printf "  mov r8, qword ptr [rdi + 8*rcx + %d]\n", 8 * (i + j)
        printf "  imul r8, r9\n  add rax, r8\n  xor r9, rax\n"
      }
      printf "  mov qword ptr [rdx + 8*rcx], rax\n"
      printf "  inc rcx\n  cmp rcx, rsi\n  jl .Li%d_%d\n", n, i
    }
    printf "  inc r10\n  cmp r10, rdx\n  jl .Lo%d\n", n
  }
  print "  ret\n.size loops, .-loops"
}' >"$dir/loops.s"
asm "$dir/loops.s" "$dir/loops.o"

awk 'BEGIN {
  print ".intel_syntax noprefix\n.text"
  n = 50000
  for (k = 0; k < n; ++k) {
    printf ".globl f%d\n.type f%d,@function\nf%d:\n", k, k, k
    printf "  push rbx\n  mov ebx, edi\n  lea edi, [rdi + %d]\n", k
    printf "  call f%d\n", (k + 1) % n
    printf "  add eax, ebx\n  pop rbx\n  ret\n.size f%d, .-f%d\n", k, k
  }
}' >"$dir/many.s"
asm "$dir/many.s" "$dir/many.o"
ld.lld-22 -e f0 -o "$dir/many" "$dir/many.o"
