# Instructions that share an opcode but differ in what the bounds take of
# them: a string move with and without rep, a load with and without an index
# register, a zeroing xor beside a plain one, a division beside a multiply,
# a compare fused with its jump beside one that is not, a call and a return.
.intel_syntax noprefix
.text

.globl forms
.type forms,@function
forms:
1:
  movsb
  rep movsb
  mov rax, [rbx]
  mov rax, [rbx + rcx*8]
  add rax, [rbx]
  add rax, [rbx + rcx*8]
  vaddps ymm0, ymm1, [rbx]
  vaddps ymm0, ymm1, [rbx + rcx*4]
  mov [rdi + rcx*8], rax
  mov [rdi], rax
  xor eax, eax
  xor eax, edx
  div rsi
  imul rax, rsi
  sqrtsd xmm0, xmm1
  lock add [rdi], eax
  add [rdi + 8], eax
  cmp rax, [rdi + 16]
  je 2f
  test eax, eax
  add r8, 1
  call forms
2:
  dec ecx
  jne 1b
  ret
.size forms, .-forms
