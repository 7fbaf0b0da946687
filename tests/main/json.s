# Functions for the JSON document: a scaling, a bounded and an unknown loop,
# a recurrence through memory, an indirect jump and a symbol whose name is
# not valid UTF-8. Assembled with B_BUILD defined it is the second build:
# count_down gains an instruction, chase is gone and "added" is new.
        .text
        .globl  count_down
        .type   count_down,@function
count_down:
        xorl    %eax, %eax
1:      addq    %rdi, %rax
        decq    %rdi
        jne     1b
.ifdef B_BUILD
        incq    %rax
.endif
        ret
        .size   count_down, .-count_down

        .globl  sixteen
        .type   sixteen,@function
sixteen:
        movq    %rbx, -8(%rsp)
        movl    $16, %ebx
        xorl    %eax, %eax
1:      addq    (%rdi), %rax
        addq    $8, %rdi
        decl    %ebx
        jne     1b
        movq    -8(%rsp), %rbx
        ret
        .size   sixteen, .-sixteen

.ifndef B_BUILD
        .globl  chase
        .type   chase,@function
chase:
1:      movq    (%rdi), %rdi
        testq   %rdi, %rdi
        jne     1b
        ret
        .size   chase, .-chase
.else
        .globl  added
        .type   added,@function
added:
        movq    %rsi, %rax
        ret
        .size   added, .-added
.endif

        .globl  mem_sum
        .type   mem_sum,@function
mem_sum:
1:      addq    %rdx, (%rsi)
        decq    %rdi
        jne     1b
        ret
        .size   mem_sum, .-mem_sum

        .globl  jump
        .type   jump,@function
jump:
        movq    %rdi, %rax
        jmpq    *%rsi
        .size   jump, .-jump
        .globl  "badÿname"
        .type   "badÿname",@function
"badÿname":
        leaq    (%rdi,%rdi), %rax
        ret
        .size   "badÿname", .-"badÿname"
