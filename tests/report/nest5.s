# Five nested counting loops: the listing's gutter draws depths 1 to 3 only.
  .text
  .globl nest5
  .type nest5,@function
nest5:
  movl $2, %ecx
.L1:
  movl $2, %edx
.L2:
  movl $2, %esi
.L3:
  movl $2, %edi
.L4:
  movl $2, %r8d
.L5:
  addl $1, %eax
  decl %r8d
  jnz .L5
  decl %edi
  jnz .L4
  decl %esi
  jnz .L3
  decl %edx
  jnz .L2
  decl %ecx
  jnz .L1
  ret
  .size nest5, .-nest5
