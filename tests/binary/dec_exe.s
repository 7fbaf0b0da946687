# A small executable: calls that leave the decoded range are labelled.
        .intel_syntax noprefix
        .text
        .globl _start
        .type _start,@function
_start:
        call helper
        call helper + 1
        jmp 1f
1:
        ret
        .size _start, . - _start

        .globl helper
        .type helper,@function
helper:
        nop
        ret
        .size helper, . - helper
