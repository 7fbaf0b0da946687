# General-purpose values parked in vector registers (and the reverse). The
# tests name instructions by their index in the function.
        .intel_syntax noprefix
        .text

        .globl pk_basic
        .type pk_basic,@function
pk_basic:
        vmovq xmm5, rcx
        add rcx, 1
        vmovq rcx, xmm5
        ret
        .size pk_basic, .-pk_basic

        .globl pk_arith
        .type pk_arith,@function
pk_arith:                       # the parked copy is read by arithmetic
        vmovq xmm5, rcx
        vaddps xmm0, xmm5, xmm5
        vmovq rcx, xmm5
        ret
        .size pk_arith, .-pk_arith

        .globl pk_overwrite
        .type pk_overwrite,@function
pk_overwrite:                   # the parked copy is overwritten unread
        vmovq xmm5, rcx
        vxorps xmm5, xmm5, xmm5
        vmovq rcx, xmm5
        ret
        .size pk_overwrite, .-pk_overwrite

        .globl pk_copy
        .type pk_copy,@function
pk_copy:                        # restored through a register copy
        vmovq xmm5, rcx
        vmovaps xmm6, xmm5
        vmovq rcx, xmm6
        ret
        .size pk_copy, .-pk_copy

        .globl pk_call
        .type pk_call,@function
pk_call:                        # a call between parking and restore
        vmovq xmm5, rcx
        call pk_basic
        vmovq rcx, xmm5
        ret
        .size pk_call, .-pk_call

        .globl pk_loop
        .type pk_loop,@function
pk_loop:                        # restored in the next iteration
        vmovq xmm5, rcx
1:
        vmovq rcx, xmm5
        add rcx, 1
        vmovq xmm5, rcx
        dec edx
        jnz 1b
        ret
        .size pk_loop, .-pk_loop

        .globl pk_widen
        .type pk_widen,@function
pk_widen:                       # 4 bytes, then 8 bytes in the same register
        vmovd xmm0, eax
        vmovd eax, xmm0
        vmovq xmm0, rcx
        vmovq rcx, xmm0
        ret
        .size pk_widen, .-pk_widen

        .globl pk_gpr
        .type pk_gpr,@function
pk_gpr:                         # a vector value parked in a general-purpose register
        vmovq rcx, xmm3
        vxorps xmm3, xmm3, xmm3
        vmovq xmm3, rcx
        ret
        .size pk_gpr, .-pk_gpr

        .globl pk_stack
        .type pk_stack,@function
pk_stack:                       # a store of the parked copy to the stack is allowed
        sub rsp, 0x18
        vmovq xmm5, rcx
        vmovq qword ptr [rsp + 8], xmm5
        add rcx, 1
        vmovq rcx, xmm5
        add rsp, 0x18
        ret
        .size pk_stack, .-pk_stack

        .globl pk_mask
        .type pk_mask,@function
pk_mask:                        # a mask register as the parking register
        kmovq k3, rcx
        add rcx, 1
        kmovq rcx, k3
        ret
        .size pk_mask, .-pk_mask

        .globl pk_callee
        .type pk_callee,@function
pk_callee:                      # rbx kept in xmm5 from entry to the return
        vmovq xmm5, rbx
        mov ebx, edi
        add eax, ebx
        vmovq rbx, xmm5
        ret
        .size pk_callee, .-pk_callee

        .globl pk_in_loop
        .type pk_in_loop,@function
pk_in_loop:                     # rbx parked and restored inside a loop
        xor eax, eax
1:
        vmovq xmm5, rbx
        mov ebx, edi
        add eax, ebx
        vmovq rbx, xmm5
        dec edi
        jnz 1b
        ret
        .size pk_in_loop, .-pk_in_loop
