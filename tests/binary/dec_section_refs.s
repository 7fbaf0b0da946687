# References through section symbols: a relocation that points at a local
# label of another section names that section's symbol with an addend.
        .intel_syntax noprefix
        .text
        .globl hot
        .type hot,@function
hot:
        jne .Lcold                        # the start of the cold part
        jne .Lcold_mid                    # inside it
        lea rax, [rip + .Ldata + 0x10]
        cmp dword ptr [rip + .Ldata + 0x20], 5   # an immediate after the field
        mov eax, offset .Ldata + 0x30     # an absolute address
        jmp .Lpast                        # past every function of its section
        ret
        .size hot, .-hot

        .section .text.unlikely,"ax",@progbits
        nop
        .type hot.cold,@function
hot.cold:
.Lcold:
        nop
.Lcold_mid:
        ret
        .size hot.cold, .-hot.cold
.Lpast:
        ud2

        .section .rodata,"a",@progbits
.Ldata:
        .fill 0x40, 1, 0
