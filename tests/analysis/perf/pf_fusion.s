# Loops closed by a flag producer and a conditional jump, for the pairs each
# CPU family fuses and the ports they take, and a rep string instruction
# whose count the bounds cannot know.
        .intel_syntax noprefix
        .text
        .macro fn name
        .globl \name
        .type \name,@function
\name:
        .endm

# Four adds and dec; jnz: five micro-operations on the ALU ports when the
# pair fuses.
fn fu_dec
1:      add rax, 1
        add rcx, 1
        add rdx, 1
        add r8, 1
        dec rdi
        jnz 1b
        ret
        .size fu_dec, .-fu_dec

# The same with inc; cmp; jne: the inc stays, the cmp fuses.
fn fu_inc_cmp
1:      add rax, 1
        add rcx, 1
        add rdx, 1
        add r8, 1
        inc rdi
        cmp rdi, rsi
        jne 1b
        ret
        .size fu_inc_cmp, .-fu_inc_cmp

# A compare of memory with an immediate.
fn fu_cmp_mi
1:      add rdi, 4
        cmp dword ptr [rdi], 0
        jne 1b
        ret
        .size fu_cmp_mi, .-fu_cmp_mi

# A subtraction whose destination is memory.
fn fu_sub_m
1:      add rsi, 4
        sub dword ptr [rsi], 1
        jne 1b
        ret
        .size fu_sub_m, .-fu_sub_m

# A compare of a register with memory: its load stays, its ALU
# micro-operation goes into the jump.
fn fu_cmp_rm
1:      add rdi, 4
        cmp eax, dword ptr [rdi]
        jne 1b
        ret
        .size fu_cmp_rm, .-fu_cmp_rm

# The same compare through a RIP-relative address.
fn fu_cmp_rip
1:      add eax, 4
        cmp eax, dword ptr [rip + fu_data]
        jne 1b
        ret
        .size fu_cmp_rip, .-fu_cmp_rip

# dec before jb, which reads the carry dec leaves alone.
fn fu_dec_jb
1:      add rax, 1
        dec ecx
        jb 1b
        ret
        .size fu_dec_jb, .-fu_dec_jb

# cmp before jb, after a dec.
fn fu_cmp_jb
1:      dec ecx
        cmp eax, 1
        jb 1b
        ret
        .size fu_cmp_jb, .-fu_cmp_jb

# add before js: Intel fuses add only with jumps that do not read the sign,
# parity or overflow flags; test before js fuses.
fn fu_add_js
1:      add eax, 1
        js 1b
        ret
        .size fu_add_js, .-fu_add_js

fn fu_test_js
1:      add eax, 1
        test eax, eax
        js 1b
        ret
        .size fu_test_js, .-fu_test_js

# rep stosb with 32 bytes a pass.
fn fu_rep_stosb
1:      mov rdi, rsi
        mov ecx, 32
        rep stosb
        dec edx
        jne 1b
        ret
        .size fu_rep_stosb, .-fu_rep_stosb

        .data
fu_data:
        .long 0
