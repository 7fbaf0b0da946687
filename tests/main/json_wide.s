# One long function whose two builds differ in every instruction: too many
# edits to align.
        .text
        .globl  wide
        .type   wide,@function
wide:
        .rept   1600
.ifdef B_BUILD
        subq    %rax, %rbx
.else
        addq    %rax, %rbx
.endif
        .endr
        ret
        .size   wide, .-wide
