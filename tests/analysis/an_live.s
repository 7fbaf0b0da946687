# Small functions whose liveness, pressure and dead results the liveness
# tests check.
        .intel_syntax noprefix
        .text
        .macro fn name
        .type \name,@function
\name:
        .endm

fn lv_xor_unread
        xor ecx, ecx
        mov eax, 5
        ret
        .size lv_xor_unread, .-lv_xor_unread

fn lv_xor_read
        xor ecx, ecx
        mov eax, ecx
        ret
        .size lv_xor_read, .-lv_xor_read

fn lv_xor_flags
        xor ecx, ecx
        sete al
        ret
        .size lv_xor_flags, .-lv_xor_flags

fn lv_dead_load
        mov rcx, qword ptr [rdi]
        cmp edi, 1
        ret
        .size lv_dead_load, .-lv_dead_load

fn lv_callee_saved
        mov ebx, edi
        ret
        .size lv_callee_saved, .-lv_callee_saved

fn lv_tail_arg
        mov edi, 5
        mov r10d, 7
        jmp lv_target
        .size lv_tail_arg, .-lv_tail_arg

fn lv_target
        ret
        .size lv_target, .-lv_target

fn lv_indirect
        mov ecx, 1
        jmp rax
        .size lv_indirect, .-lv_indirect

fn lv_side_effects
        rdrand ecx
        ret
        .size lv_side_effects, .-lv_side_effects

fn lv_pressure
        mov rax, rdi
        add rax, rsi
        ret
        .size lv_pressure, .-lv_pressure

fn lv_evex
        {evex} vaddps xmm0, xmm1, xmm2
        ret
        .size lv_evex, .-lv_evex

fn lv_vex
        vaddps xmm0, xmm1, xmm2
        ret
        .size lv_vex, .-lv_vex

fn lv_frame_pointer
        push rbp
        mov rbp, rsp
        mov rax, qword ptr [rbp + 16]
        pop rbp
        ret
        .size lv_frame_pointer, .-lv_frame_pointer

# Two blocks: the second writes ecx and eax before it reads them, so
# neither is live into it, and the first block's write of ecx is dead.
fn lv_two_blocks
        mov ecx, 1
        mov edx, edi
        jmp 1f
1:
        mov ecx, edx
        mov eax, ecx
        ret
        .size lv_two_blocks, .-lv_two_blocks

fn lv_apx
        mov r16, rdi
        mov rax, r16
        ret
        .size lv_apx, .-lv_apx

# Runs off its end into the next function: its results leave the function
# as at a return, while a register no return reads is still dead.
fn lv_runs_off
        mov ecx, 1
        mov eax, edi
        add eax, 1
        .size lv_runs_off, .-lv_runs_off

fn lv_runs_off_next
        ret
        .size lv_runs_off_next, .-lv_runs_off_next
