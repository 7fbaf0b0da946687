# Decoding edge cases in a relocatable object.
        .intel_syntax noprefix
        .text
        .globl undecodable
        .type undecodable,@function
undecodable:
        .byte 0x06                  # no instruction in 64-bit mode
        .byte 0x0f, 0xff, 0xc3      # 0f does not decode; ff c3 is inc ebx
        nop

        .globl locks
        .type locks,@function
locks:
        .byte 0xf0, 0x06            # a lock prefix before an undecodable byte
        .byte 0xf0, 0xf0, 0x01, 0x07  # a lock before a locked add
        lock xchg qword ptr [rsi], rax

        .globl reloc_call
        .type reloc_call,@function
reloc_call:
        nop
        call ext_func               # its raw target is after_call
        .globl after_call
        .type after_call,@function
after_call:
        ret

        .globl att_store
        .type att_store,@function
att_store:
        mov dword ptr [rdi], eax
        lock add qword ptr [rdi + 8], 1
        ret

        .globl markers
        .type markers,@function
markers:
qelt.ec.at_start:
        mov rax, rcx
        .byte 0x48
qelt.ec.inside:
        .byte 0x89, 0xc8            # the marker sits inside mov rax, rcx
qelt.opaque.probe:
        add rax, 1
qelt.begin.r.0:
        ret

        # More instructions than one decoding thread keeps room for between
        # calls, each with a call whose relocation name is its ref: short
        # instructions, which the estimate from the byte count misses, and
        # long ones, which the estimate sees.
        .globl long_run
        .type long_run,@function
long_run:
        .rept 3000
        push rax
        pop rax
        .endr
        call att_store
        ret

        .globl long_wide
        .type long_wide,@function
long_wide:
        .rept 20000
        add eax, 1
        .endr
        call att_store
        ret

        # The same bytes at different addresses: a branch and a call print
        # their targets, which differ; a load relative to rip prints its
        # displacement, which does not.
        .globl repeats
        .type repeats,@function
repeats:
        mov rax, qword ptr [rip + 0x40]
        jne 1f
        nop
1:      mov rax, qword ptr [rip + 0x40]
        jne 2f
        nop
2:      call repeats
        call repeats
        lock add dword ptr [rdi], 1
        add dword ptr [rdi], 1
        lock add dword ptr [rdi], 1
        ret
        .size repeats, .-repeats

        # Pairs that differ only in one thing the printer reads: an
        # immediate (also above 32 bits), a segment, a displacement's sign,
        # a scale, base and index swapped, operand order, a register number
        # of one class, a mask register, a rep prefix.
        .globl near_twins
        .type near_twins,@function
near_twins:
        mov eax, 1
        mov eax, 2
        movabs rax, 0x100000000
        movabs rax, 0x200000000
        mov rax, qword ptr fs:[0x28]
        mov rax, qword ptr gs:[0x28]
        mov rax, qword ptr [rdi + 8]
        mov rax, qword ptr [rdi - 8]
        mov rax, qword ptr [rdi + 4*rsi]
        mov rax, qword ptr [rdi + 8*rsi]
        mov rax, qword ptr [rdi + rsi]
        mov rax, qword ptr [rsi + rdi]
        add eax, ecx
        add ecx, eax
        movaps xmm1, xmm2
        movaps xmm9, xmm2
        kmovw k1, k2
        kmovw k1, k3
        vpternlogd zmm0 {k1}, zmm1, zmmword ptr [rdi + 8*rsi + 0x40], 1
        vpternlogd zmm0 {k1}, zmm1, zmmword ptr [rdi + 8*rsi + 0x40], 2
        vpternlogd zmm0 {k2}, zmm1, zmmword ptr [rdi + 8*rsi + 0x40], 1
        stosb byte ptr es:[rdi], al
        rep stosb byte ptr es:[rdi], al
        ret
        .size near_twins, .-near_twins

        # Branches of one kind to targets near and far, forward and back,
        # twice over; indirect ones, whose texts show no address.
        .globl near_jumps
        .type near_jumps,@function
near_jumps:
        jne 1f
        jne 2f
1:      jmp 2f
        jmp 1b
        jne 1b
2:      jmp rax
        jmp rax
        call qword ptr [rip + 0x40]
        notrack jmp rax
        .byte 0xf2, 0xeb, 0x00      # bnd jmp to the next instruction
3:      loop 3b
        jrcxz 3b
        xbegin 3b
        .byte 0x0f, 0x85, 0x78, 0x56, 0x34, 0x12  # jne far past the end
        ret
        .size near_jumps, .-near_jumps

        .globl lock_end
        .type lock_end,@function
        .size lock_end, 2
lock_end:
        ret
        .byte 0xf0                  # a lock prefix that ends the section

        .section .text.cxx,"ax",@progbits
        .globl _Z3foov
        .type _Z3foov,@function
_Z3foov:
        ret
