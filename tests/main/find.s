# Instructions for the mnemonic search. Every function lies in a section of
# its own, so each starts at offset 0 of a relocatable object.
        .section .text.vec,"ax",@progbits
        .globl  vec
        .type   vec,@function
vec:
        vpermd  %ymm0, %ymm1, %ymm2
qelt.begin.inner.0:
        vpgatherdd %ymm3, (%rdi,%ymm4,4), %ymm5
        lock addl $1, (%rdi)
        addl    $2, %eax
qelt.end.inner.0:
        rep movsb
        .byte   0x06
        vpermd  %ymm2, %ymm1, %ymm0
        ret
        .size   vec, .-vec

        .section .text.other,"ax",@progbits
        .globl  other
        .type   other,@function
other:
        vpermd  %ymm0, %ymm1, %ymm2
        addq    $3, %rax
        ret
        .size   other, .-other

        .section .text.odd,"ax",@progbits
        .globl  "odd_ÿname"
        .type   "odd_ÿname",@function
"odd_ÿname":
        vpgatherdd %ymm3, (%rdi,%ymm4,4), %ymm5
        ret
        .size   "odd_ÿname", .-"odd_ÿname"
