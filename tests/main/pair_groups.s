# Two builds for the two-build overview: pick changes, kept stays the same,
# only_a and only_b are each in one build alone, and build B splits a cold
# part pick.cold off pick, which pairs by its stem with a second region of
# A's pick.
        .text
        .globl  pick
        .type   pick,@function
pick:
        movq    %rdi, %rax
        cmpq    %rsi, %rax
.ifndef B_BUILD
        cmovlq  %rsi, %rax
.else
        jl      pick.cold
.endif
        ret
        .size   pick, .-pick

        .globl  kept
        .type   kept,@function
kept:
        xorl    %eax, %eax
1:      addq    (%rdi), %rax
        addq    $8, %rdi
        decq    %rsi
        jne     1b
        ret
        .size   kept, .-kept

.ifndef B_BUILD
        .globl  only_a
        .type   only_a,@function
only_a:
        leaq    (%rdi,%rdi,2), %rax
        ret
        .size   only_a, .-only_a
.else
        .globl  only_b
        .type   only_b,@function
only_b:
        subq    %rsi, %rdi
        movq    %rdi, %rax
        ret
        .size   only_b, .-only_b

        .type   pick.cold,@function
pick.cold:
        movq    %rsi, %rax
        ret
        .size   pick.cold, .-pick.cold
.endif
