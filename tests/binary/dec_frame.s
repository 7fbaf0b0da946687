# Prologue and stack-pointer sequences for the frame scan.
        .intel_syntax noprefix
        .text
        .macro fn name
        .globl \name
        .type \name,@function
\name:
        .endm

fn frame_pointer
        push rbp
        mov rbp, rsp
        push rbx
        sub rsp, 24
        call frame_pointer
        add rsp, 24
        pop rbx
        pop rbp
        ret

fn realigned
        push rbp
        mov rbp, rsp
        and rsp, -64
        sub rsp, 128
        sub rsp, 64
        leave
        ret

fn push2_frame
        push2 r15, r14
        push r13
        pushp r12
        sub rsp, 8
        ret

fn branch_first
        test edi, edi
        je 1f
        sub rsp, 40
1:
        ret

fn ret_first
        ret
        sub rsp, 40

fn long_prologue
        .rept 47
        nop
        .endr
        sub rsp, 8                  # the 48th instruction: seen
        sub rsp, 16                 # the 49th: not seen
        ret

fn offsets
        push rbx                    # {0, -16}
        sub rsp, 32                 # {0, -48}
        mov rbp, rsp                # fp = sp
        and rsp, -32                # {A, 0}
        lea rsp, [rbp - 8]          # {0, -56}
        leave                       # sp = fp + 8 = {0, -40}, fp unknown
        mov rbp, rsp                # fp {0, -40}
        call offsets                # nothing changes
        push ax                     # {0, -42}
        pop ax                      # {0, -40}
        pushf                       # 8 bytes: {0, -48}
        .byte 0x66, 0x9c            # pushfw, 2 bytes: {0, -50}
        .byte 0x66, 0x9d            # popfw: {0, -48}
        popf                        # {0, -40}
        .byte 0x66, 0x6a, 0x05      # pushw 5: {0, -42}
        .byte 0x66, 0x58            # pop ax: {0, -40}
        push2 rax, rbx              # {0, -56}
        pop2 rbx, rax               # {0, -40}
        add rsp, 16                 # {0, -24}
        pop rbp                     # {0, -16}, fp unknown
        add rsp, rax                # sp unknown
        push rcx                    # still unknown
        mov rsp, rbp                # unknown from unknown fp
        lea rsp, [rsp + 8*rax]      # an index register: unknown
        and rsp, -16                # {B, 0} again
        mov rbp, rsp
        lea rsp, [rbp + 16]         # {B, 16}
        mov rsp, rax                # unknown
        ret
