# A function split into a hot part and a ".cold" part that share one frame:
# the cold part reloads a slot the hot part stored, and has a slot of its own.
        .intel_syntax noprefix
        .text
        .globl hc
        .type hc,@function
hc:
        sub rsp, 0x28
        mov qword ptr [rsp + 0x10], rcx
        test edi, edi
        jne hc.cold
        mov rcx, qword ptr [rsp + 0x10]
        add rsp, 0x28
        ret
        .size hc, .-hc

        .globl _start
        .type _start,@function
_start:
        call hc
        ud2
        .size _start, .-_start

        .section .text.unlikely,"ax",@progbits
        .type hc.cold,@function
hc.cold:
        mov rdx, qword ptr [rsp + 0x10]
        mov qword ptr [rsp + 0x18], rdx
        mov rax, qword ptr [rsp + 0x18]
        add rsp, 0x28
        ret
        .size hc.cold, .-hc.cold
