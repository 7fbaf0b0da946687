# Two small functions: enough for the driver to load a binary.
        .text
        .globl  count_down
        .type   count_down,@function
count_down:
        xorl    %eax, %eax
1:      addq    %rdi, %rax
        decq    %rdi
        jne     1b
        ret
        .size   count_down, .-count_down

        .globl  twice
        .type   twice,@function
twice:
        leaq    (%rdi,%rdi), %rax
        ret
        .size   twice, .-twice
