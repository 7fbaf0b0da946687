# Loops with a known loop-carried recurrence, and a straight region, for the
# latency, ports and dispatch bounds.
        .intel_syntax noprefix
        .text
        .macro fn name
        .globl \name
        .type \name,@function
\name:
        .endm

# A one-cycle add chain through rax.
fn pf_add
1:      add rax, 1
        dec rcx
        jne 1b
        ret
        .size pf_add, .-pf_add

# An imul chain through rax.
fn pf_imul
1:      imul rax, rdx
        dec rcx
        jne 1b
        ret
        .size pf_imul, .-pf_imul

# A counter kept in memory: load, add, store back through an address that
# does not change.
fn pf_mem
1:      mov rax, qword ptr [rdi]
        add rax, 1
        mov qword ptr [rdi], rax
        dec rcx
        jne 1b
        ret
        .size pf_mem, .-pf_mem

# The imul chain passes through a call, which ends it; rbx survives the call.
fn pf_call
1:      imul rax, rdx
        call pf_add
        dec rbx
        jne 1b
        ret
        .size pf_call, .-pf_call

# Three recurrences of one cycle each: the first one found stands.
fn pf_equal
1:      add rax, 1
        add rdx, 1
        dec rcx
        jne 1b
        ret
        .size pf_equal, .-pf_equal

# No loop: the critical path of mov, imul and add.
fn pf_straight
        mov rax, rdi
        imul rax, rsi
        add rax, rdx
        ret
        .size pf_straight, .-pf_straight

# A push inside the body: [rsp] before it and [rsp] after it are two slots,
# so nothing is carried through memory.
fn pf_push_apart
1:      mov rax, qword ptr [rsp]
        imul rax, rax
        push rbx
        mov qword ptr [rsp], rax
        pop rbx
        dec rcx
        jne 1b
        ret
        .size pf_push_apart, .-pf_push_apart

# [rsp + 8] after the push is the slot [rsp] read at the top: a recurrence
# through memory.
fn pf_push_same
1:      mov rax, qword ptr [rsp]
        add rax, 1
        push rbx
        mov qword ptr [rsp + 8], rax
        pop rbx
        dec rcx
        jne 1b
        ret
        .size pf_push_same, .-pf_push_same

# The same slot after a push that the loop never pops: each iteration sees a
# different slot, so nothing on the stack is tracked.
fn pf_push_drift
1:      mov rax, qword ptr [rsp]
        add rax, 1
        push rbx
        mov qword ptr [rsp + 8], rax
        dec rcx
        jne 1b
        ret
        .size pf_push_drift, .-pf_push_drift

# Fusion: a compare before the loop-closing jump, then an add.
fn pf_fuse_cmp
1:      add rax, 1
        cmp rax, rdx
        jne 1b
        ret
        .size pf_fuse_cmp, .-pf_fuse_cmp

fn pf_fuse_add
1:      imul rdx, rdx
        add rax, 1
        jne 1b
        ret
        .size pf_fuse_add, .-pf_fuse_add

# Enough independent work to be bound by the ports: loads and ALU operations.
fn pf_ports
1:      add rax, qword ptr [rdi]
        add rdx, qword ptr [rdi + 8]
        add rsi, qword ptr [rdi + 16]
        add r8, qword ptr [rdi + 24]
        add r9, qword ptr [rdi + 32]
        dec rcx
        jne 1b
        ret
        .size pf_ports, .-pf_ports

# A division in a loop, and a two-path loop.
fn pf_div
1:      mov rax, rdi
        xor edx, edx
        div rsi
        test rdx, 1
        je 2f
        add r8, 1
        jmp 3f
2:      add r9, 1
3:      dec rcx
        jne 1b
        ret
        .size pf_div, .-pf_div

# An x87 sine, which LLVM's models describe only by their catch-all entry.
fn pf_fsin
1:      fsin
        dec rcx
        jne 1b
        ret
        .size pf_fsin, .-pf_fsin

# No-ops of one and three bytes in a counting loop.
fn pf_nops
1:      nop
        nop dword ptr [rax]
        dec rcx
        jne 1b
        ret
        .size pf_nops, .-pf_nops
