# Labelled snippets for the instruction semantics of the trip walk: the test
# sets the start forms, applies every instruction of one snippet and checks
# registers, flags and cells.
        .intel_syntax noprefix
        .text
        .macro case name
        .globl \name
        .type \name,@function
\name:
        .endm
        .macro end name
        ret
        .size \name, .-\name
        .endm

case mov_regs
        mov eax, -1
        mov rcx, rdi
        mov edx, esi
        mov r8d, 5
        mov r9, -2
end mov_regs
case mov_al
        mov al, 5
end mov_al
case mov_ah
        mov ah, 5
end mov_ah
case mov_al_range
        mov al, cl
end mov_al_range
case lea_scaled
        lea rax, [rdi + 2*rsi + 8]
        lea rcx, [rip + 0x100]
end lea_scaled
case cdqe_neg
        cdqe
end cdqe_neg
case movsx_byte
        movsx rax, cl
        movsx edx, cl
        movzx r8d, cl
        movsx r9, word ptr [rsp - 16]
end movsx_byte
case movsxd_reg
        movsxd rax, ecx
        movsxd rdx, edi
end movsxd_reg
case movzx_stored_byte
        mov byte ptr [rsp - 1], 0xf0
        movzx ecx, byte ptr [rsp - 1]
        mov word ptr [rsp - 4], -2
        movsx edx, word ptr [rsp - 4]
end movzx_stored_byte
case xor_same
        xor eax, eax
end xor_same
case sub_same
        sub rax, rax
end sub_same
case add_imm
        add rax, 4096
        add rcx, 4096
end add_imm
case add_eax_wraps
        add eax, 1
end add_eax_wraps
case cmp_al_imm
        cmp al, 0x80
end cmp_al_imm
case cmp_regs
        cmp rdi, rsi
end cmp_regs
case test_eax
        test eax, eax
end test_eax
case alu_mem
        add qword ptr [rsp - 8], 3
        mov rax, qword ptr [rsp - 8]
        sub rax, qword ptr [rsp - 8]
end alu_mem
case and_rsp
        and rsp, -16
        and rsp, -32
end and_rsp
case and_mask
        and rax, 7
        or rcx, 1
        xor rdx, 0
end and_mask
case residues_add_up
        mov rcx, rdi
        and rdi, -8
        and rcx, 7
        add rdi, rcx
        mov rax, rsi
        shr rax, 4
        shl rax, 4
        mov rdx, rsi
        and edx, 15
        add rax, rdx
        mov r8, rsi
        and r8, 3
end residues_add_up
case inc_not
        inc rdi
        dec rsi
        neg rcx
        not rax
end inc_not
case neg_flags
        neg rdi
end neg_flags
case shifts
        shl eax, 4
        shl rcx, 63
        shl rdx, 3
        sar r8d, 1
        shr r9, 1
end shifts
case shl_masked_count
        shl eax, 32
end shl_masked_count
case shr_cl
        shr rax, cl
end shr_cl
case shrx_unknown
        shrx rax, rdi, rcx
end shrx_unknown
case imul_forms
        imul rax, rdi, 12
        imul rcx, rsi
        imul rdx, qword ptr [rsp + 8], 3
end imul_forms
case cmov_known
        cmp rax, rcx
        cmovl rax, rcx
end cmov_known
case cmov_undecided
        cmp rdx, 0
        cmovl rax, rcx
end cmov_undecided
case setcc_forms
        cmp rdx, 0
        setl al
        cmp rdi, 10
        setg cl
end setcc_forms
case push_pop
        push rbx
        pop rcx
        push 7
        pop rax
end push_pop
case leave_frame
        push rbp
        mov rbp, rsp
        sub rsp, 32
        mov qword ptr [rbp - 8], rdi
        leave
end leave_frame
case call_clobbers
        mov qword ptr [rsp - 8], 5
        call leave_frame
end call_clobbers
case vector_default
        cmp rdi, rsi
        addps xmm0, xmm1
        movq xmm2, rdi
        movq rcx, xmm2
end vector_default
case store_unknown_ptr
        mov qword ptr [rax], 0
        mov qword ptr [rsi], 1
        rep stosb
        pushfq
end store_unknown_ptr
case high_byte_read
        movzx ecx, ah
        movzx edx, al
        mov r8w, ax
end high_byte_read
case movd_narrow
        movq xmm1, rax
        movd ecx, xmm1
end movd_narrow
case array_store
        mov qword ptr [rsp - 16], 4
        mov qword ptr [rsp + 8*rcx - 64], 0
end array_store
case push_unknown_sp
        mov qword ptr [rsp - 16], 4
        mov rsp, rax
        push 1
end push_unknown_sp
case byte_scan
        movzx eax, byte ptr [rdi]
        test eax, eax
end byte_scan
case byte_cmp
        cmp byte ptr [rdi], 0
end byte_cmp
# A frame address in an argument register reaches the call, which clobbers
# the register: the escape is seen first.
case call_escape
        sub rsp, 32
        mov qword ptr [rsp + 8], 5
        lea rdi, [rsp + 8]
        call leave_frame
end call_escape
# The frame pointer holds a frame address across the call.
case call_frame_pointer
        push rbp
        mov rbp, rsp
        sub rsp, 16
        mov qword ptr [rbp - 8], 5
        call leave_frame
end call_frame_pointer

case bmi_ops
        mov edx, 0x1906
        bextr eax, esi, edx
        mov ecx, 15
        andn r8, rcx, rdi
end bmi_ops

case magic_mul
        movabs rax, 0xaaaaaaaaaaaaaaab
        mul rdi
        shr rdx, 4
        mov r8, rdx
        mov rdx, rsi
        movabs rcx, 0xcccccccccccccccd
        mulx r9, r10, rcx
        movabs rcx, 0x123456789abcdef1
        mov rax, rdi
        mul rcx
end magic_mul

case add_carry
        add rdi, -1
end add_carry

case zext_wrap_guard
        mov eax, esi
        lea rcx, [rax - 1]
        shr rcx, 32
        lea rdx, [rdi - 1]
        shr rdx, 32
end zext_wrap_guard

case zext_half
        movzx ecx, dl
        add rcx, rsi
        shr rcx, 1
        mov eax, ecx
end zext_half

case zext_double
        lea rcx, [rsi + rsi]
        mov eax, ecx
end zext_double

case two_conditions
        cmp rdi, r11
        setl al
        cmp rsi, r11
        setg cl
        test al, cl
end two_conditions
case carry_ops
        cmp eax, 1
        adc rdi, 0
        sbb rcx, rcx
        sbb rdx, rsi
end carry_ops
case lea_low_half
        neg esi
        lea eax, [rsi + rdi + 4]
        lea rcx, [rsi + rdi]
end lea_low_half
