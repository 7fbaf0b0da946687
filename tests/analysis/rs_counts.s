# Counters of a region: stack references with and without a frame pointer,
# vector widths, calls and branches in a loop. The tests name instructions by
# their index, so keep the order.
        .intel_syntax noprefix
        .text

        .globl rs_fp
        .type rs_fp,@function
rs_fp:
        push rbp                          # 0  push: no stack reference
        mov rbp, rsp                      # 1
        sub rsp, 0x20                     # 2
        mov qword ptr [rsp + 8], rdi      # 3  stack reference
        lea rax, [rsp + 16]               # 4  address only
        mov rcx, qword ptr [rbp - 8]      # 5  stack reference through rbp
1:      add qword ptr [rsp + 8], rsi      # 6  stack reference in the loop
        vaddps ymm0, ymm0, ymm1           # 7  ymm
        addps xmm2, xmm3                  # 8  xmm
        call qword ptr [rsp + 8]          # 9  call: no stack reference
        dec rdx                           # 10
        jne 1b                            # 11 conditional branch in the loop
        xor eax, eax                      # 12
        mov rsp, rbp                      # 13
        pop rbp                           # 14
        ret                               # 15
        .size rs_fp, .-rs_fp

        .globl rs_nofp
        .type rs_nofp,@function
rs_nofp:
        mov rax, qword ptr [rbp - 8]      # 0  rbp is no frame pointer here
        mov qword ptr [rsp - 8], rax      # 1  stack reference
        vpxord zmm0, zmm1, zmm2           # 2  zmm
        ret                               # 3
        .size rs_nofp, .-rs_nofp
