# Stack-pointer and frame-pointer states through prologues, loops and joins.
        .intel_syntax noprefix
        .text

        .globl so_frame
        .type so_frame,@function
so_frame:
        push rbp
        mov rbp, rsp
        sub rsp, 16
        mov qword ptr [rbp - 8], rdi
        leave
        ret
        .size so_frame, .-so_frame

        .globl so_push_loop
        .type so_push_loop,@function
so_push_loop:                   # pushes without popping in a loop
        mov ecx, 4
1:
        push rax
        dec ecx
        jnz 1b
        mov qword ptr [rsp], rax
        ud2
        .size so_push_loop, .-so_push_loop

        .globl so_join
        .type so_join,@function
so_join:                        # two paths that leave rsp where it was
        sub rsp, 8
        test edi, edi
        je 1f
        mov eax, 1
        jmp 2f
1:
        mov eax, 2
2:
        mov dword ptr [rsp], eax
        add rsp, 8
        ret
        .size so_join, .-so_join

        .globl so_indirect
        .type so_indirect,@function
so_indirect:                    # a block reached only through an indirect jump
        sub rsp, 24
        mov qword ptr [rsp + 8], rax
        mov qword ptr [rsp + 16], rax
        jmp rax
        mov qword ptr [rsp + 8], rcx
        add rsp, 24
        ret
        .size so_indirect, .-so_indirect

        .globl so_realign
        .type so_realign,@function
so_realign:                     # a realigned stack keys slots by the AND
        push rbp
        mov rbp, rsp
        and rsp, -32
        sub rsp, 64
        vmovaps ymmword ptr [rsp + 32], ymm1
        vxorps xmm1, xmm1, xmm1
        vmovaps ymm1, ymmword ptr [rsp + 32]
        mov rsp, rbp
        pop rbp
        ret
        .size so_realign, .-so_realign
