# Functions at fixed offsets for address ranges and callers: f1 is 0x30 bytes,
# f2 calls it, tail jumps to helper and recurses, rec calls itself only, and
# a stretch of code with no function symbol follows.
        .text
        .globl f1
        .type f1,@function
f1:
        .fill 0x2f, 1, 0x90
        ret
        .size f1, .-f1

        .globl f2
        .type f2,@function
f2:
        call f1
        call f2
        jmp helper
        .size f2, .-f2

        .type helper,@function
helper:
        ret
        .size helper, .-helper

        .globl rec
        .type rec,@function
rec:
        test %edi, %edi
        je 1f
        dec %edi
        call rec
1:      ret
        .size rec, .-rec

        .globl tail
        .type tail,@function
tail:
        jmp f1
        .size tail, .-tail

        .p2align 4
unsized:
        nop
        nop
        ret

        .section .text.other,"ax",@progbits
        nop
qelt.begin.stray.1:
        nop
qelt.end.stray.1:
        ret
