# Stack slot patterns, one small function each. The tests name instructions
# by their index in the function, so keep the instruction order as it is.
        .intel_syntax noprefix
        .text

        .globl sp_high
        .type sp_high,@function
sp_high:                                  # stored register rewritten before the reload
        sub rsp, 0x28
        mov qword ptr [rsp + 0x20], rcx
        mov ecx, 5
        mov rcx, qword ptr [rsp + 0x20]
        add rsp, 0x28
        ret
        .size sp_high, .-sp_high

        .globl sp_medium
        .type sp_medium,@function
sp_medium:                                # register untouched between store and reload
        sub rsp, 0x28
        mov qword ptr [rsp + 0x20], rcx
        mov eax, 5
        mov rcx, qword ptr [rsp + 0x20]
        add rsp, 0x28
        ret
        .size sp_medium, .-sp_medium

        .globl sp_rmw
        .type sp_rmw,@function
sp_rmw:                                   # read-modify-write of the slot
        sub rsp, 0x28
        mov qword ptr [rsp + 0x10], rax
        add qword ptr [rsp + 0x10], rax
        mov rax, qword ptr [rsp + 0x10]
        add rsp, 0x28
        ret
        .size sp_rmw, .-sp_rmw

        .globl sp_mixed
        .type sp_mixed,@function
sp_mixed:                                 # 4-byte store, then an 8-byte load
        sub rsp, 0x28
        mov qword ptr [rsp + 8], rax
        mov rax, qword ptr [rsp + 8]
        mov dword ptr [rsp + 8], ecx
        mov rdx, qword ptr [rsp + 8]
        add rsp, 0x28
        ret
        .size sp_mixed, .-sp_mixed

        .globl sp_mixed_below
        .type sp_mixed_below,@function
sp_mixed_below:                           # the newest overlapping store starts below the load and is narrower
        sub rsp, 0x28
        mov qword ptr [rsp + 8], rax
        mov word ptr [rsp + 7], cx
        mov rdx, qword ptr [rsp + 8]
        add rsp, 0x28
        ret
        .size sp_mixed_below, .-sp_mixed_below

        .globl sp_wide_below
        .type sp_wide_below,@function
sp_wide_below:                            # a narrow store, then a wide one from below covering it: not mixed
        sub rsp, 0x28
        mov qword ptr [rsp + 8], rax
        mov word ptr [rsp + 8], cx
        mov qword ptr [rsp + 6], rdx
        mov rdx, qword ptr [rsp + 8]
        add rsp, 0x28
        ret
        .size sp_wide_below, .-sp_wide_below

        .globl sp_widths
        .type sp_widths,@function
sp_widths:                                # two sizes at one offset, never mixed in a block
        sub rsp, 0x28
        mov qword ptr [rsp + 8], rax
        mov rax, qword ptr [rsp + 8]
        test edi, edi
        je 1f
        mov dword ptr [rsp + 8], ecx
        mov ecx, dword ptr [rsp + 8]
1:
        add rsp, 0x28
        ret
        .size sp_widths, .-sp_widths

        .globl sp_escape
        .type sp_escape,@function
sp_escape:                                # the address of [rsp+0x30] is passed on
        sub rsp, 0x48
        mov qword ptr [rsp + 0x38], rcx
        mov qword ptr [rsp + 0x8], rdx
        lea rdi, [rsp + 0x30]
        call sp_ext
        mov rcx, qword ptr [rsp + 0x38]
        mov rdx, qword ptr [rsp + 0x8]
        add rsp, 0x48
        ret
        .size sp_escape, .-sp_escape

        .globl sp_escape_copy
        .type sp_escape_copy,@function
sp_escape_copy:                           # the address of [rsp] is passed on by a copy
        sub rsp, 0x28
        mov qword ptr [rsp], rcx
        mov rdi, rsp
        call sp_ext
        mov rcx, qword ptr [rsp]
        add rsp, 0x28
        ret
        .size sp_escape_copy, .-sp_escape_copy

        .globl sp_fp_copy
        .type sp_fp_copy,@function
sp_fp_copy:                               # mov rbp, rsp sets up a frame, it passes nothing on
        push rbp
        sub rsp, 16
        mov rbp, rsp
        mov qword ptr [rbp + 8], rcx
        xor ecx, ecx
        mov rcx, qword ptr [rbp + 8]
        mov rsp, rbp
        add rsp, 16
        pop rbp
        ret
        .size sp_fp_copy, .-sp_fp_copy

        .globl sp_index
        .type sp_index,@function
sp_index:                                 # index register and segment override
        sub rsp, 0x28
        mov qword ptr [rsp + 8*rax + 0x10], rcx
        mov rcx, qword ptr [rsp + 8*rax + 0x10]
        mov qword ptr fs:[rsp + 0x10], rcx
        mov rcx, qword ptr fs:[rsp + 0x10]
        add rsp, 0x28
        ret
        .size sp_index, .-sp_index

        .globl sp_callee
        .type sp_callee,@function
sp_callee:                                # rbx saved at entry, restored before the return
        sub rsp, 0x18
        mov qword ptr [rsp + 8], rbx
        mov ebx, edi
        call sp_ext
        add eax, ebx
        mov rbx, qword ptr [rsp + 8]
        add rsp, 0x18
        ret
        .size sp_callee, .-sp_callee

        .globl sp_callee_written
        .type sp_callee_written,@function
sp_callee_written:                        # rbx written before the store: a spill
        sub rsp, 0x18
        mov ebx, edi
        mov qword ptr [rsp + 8], rbx
        call sp_ext
        mov rbx, qword ptr [rsp + 8]
        add rsp, 0x18
        ret
        .size sp_callee_written, .-sp_callee_written

        .globl sp_rbp
        .type sp_rbp,@function
sp_rbp:                                   # a slot addressed through the frame pointer
        push rbp
        mov rbp, rsp
        sub rsp, 16
        mov qword ptr [rbp - 8], rcx
        xor ecx, ecx
        mov rcx, qword ptr [rbp - 8]
        leave
        ret
        .size sp_rbp, .-sp_rbp

        .globl sp_vec
        .type sp_vec,@function
sp_vec:                                   # a vector slot used as an operand
        sub rsp, 0x28
        vmovups xmmword ptr [rsp + 0x10], xmm1
        vxorps xmm1, xmm1, xmm1
        vaddps xmm0, xmm0, xmmword ptr [rsp + 0x10]
        add rsp, 0x28
        ret
        .size sp_vec, .-sp_vec

        .globl sp_only
        .type sp_only,@function
sp_only:                                  # written only, read only
        sub rsp, 0x28
        mov qword ptr [rsp + 8], rax
        mov rcx, qword ptr [rsp + 0x10]
        add rsp, 0x28
        ret
        .size sp_only, .-sp_only

        .globl sp_invariant
        .type sp_invariant,@function
sp_invariant:                             # RIP-relative loads inside and outside a loop
        xor eax, eax
2:
        add rax, qword ptr [rip + sp_data]
        dec edi
        jnz 2b
        mov rcx, qword ptr [rip + sp_data]
        ret
        .size sp_invariant, .-sp_invariant

        .globl sp_unknown
        .type sp_unknown,@function
sp_unknown:                               # rsp lost; rbp without a frame pointer
        sub rsp, 0x18
        mov qword ptr [rsp + 8], rcx
        mov rcx, qword ptr [rsp + 8]
        sub rsp, rax
        mov qword ptr [rsp], rdx
        mov rdx, qword ptr [rsp]
        mov qword ptr [rbp - 8], rsi
        mov rsi, qword ptr [rbp - 8]
        ud2
        .size sp_unknown, .-sp_unknown

        .globl sp_ext
        .type sp_ext,@function
sp_ext:
        ret
        .size sp_ext, .-sp_ext

        .data
sp_data:
        .quad 7
