# One function of 600 marker pairs of one name, each pair raising findings of
# the checks that walk the whole function (dirty upper state around legacy
# SSE, a load that overlaps a store): more regions than one thread takes.
        .text
        .globl mk
        .type mk,@function
        .macro pair
qelt.begin.x.\@:
        vaddps %ymm0, %ymm0, %ymm0
        addps %xmm1, %xmm1
        movq %rax, 8(%rsp)
        movl 12(%rsp), %ecx
qelt.end.x.\@:
        nop
        .endm
mk:
        .rept 600
        pair
        .endr
        ret
        .size mk, .-mk
