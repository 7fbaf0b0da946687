# One loop per case, with rdi = n and rsi = m, so the trip counts are exact.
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

case up_jne
        xor eax, eax
1:      add rax, 1
        cmp rax, rdi
        jne 1b
end up_jne
case up_jl
        xor eax, eax
1:      add rax, 1
        cmp rax, rdi
        jl 1b
end up_jl
case up_jb
        xor eax, eax
1:      add rax, 1
        cmp rax, rdi
        jb 1b
end up_jb
case up_jae
        xor eax, eax
1:      cmp rax, rdi
        jae 2f
        add rax, 1
        jmp 1b
2:
end up_jae
case down
        mov rax, rdi
1:      dec rax
        jne 1b
end down
case stride4
        xor eax, eax
1:      add rax, 4
        cmp rax, rdi
        jb 1b
end stride4
case const10
        xor eax, eax
1:      add rax, 1
        cmp rax, 10
        jne 1b
end const10
case stack_counter
        mov qword ptr [rsp - 8], 0
1:      mov rax, qword ptr [rsp - 8]
        add rax, 1
        mov qword ptr [rsp - 8], rax
        cmp rax, rdi
        jne 1b
end stack_counter
case two_exits
        lea rdx, [rdi + rdi]
        xor eax, eax
1:      add rax, 1
        cmp rax, rdx
        je 2f
        cmp rax, rdi
        jne 1b
        ret
2:      xor ecx, ecx
3:      add rcx, 1
        cmp rcx, rsi
        jne 3b
end two_exits
case break_jmp
        xor eax, eax
1:      cmp byte ptr [rsi + rax], 0
        je 2f
        add rax, 1
        cmp rax, rdi
        jne 1b
        ret
2:      jmp 3f
3:
end break_jmp
case no_exit
        xor eax, eax
1:      add rax, 1
        jmp 1b
        .size no_exit, .-no_exit
case unknown_start
        mov rax, rdi
        imul rax, rsi
1:      add rax, 1
        cmp rax, rdx
        jne 1b
end unknown_start
case step0
        xor eax, eax
1:      add rax, 0
        cmp rax, rdi
        jne 1b
end step0
case step_var
        xor eax, eax
1:      add rax, rsi
        cmp rax, rdi
        jne 1b
end step_var
case nested
        xor eax, eax
1:      xor ecx, ecx
2:      add rcx, 1
        cmp rcx, rsi
        jne 2b
        add rax, 1
        cmp rax, rdi
        jne 1b
end nested
case triangular
        xor eax, eax
1:      add rax, 1
        xor ecx, ecx
2:      add rcx, 1
        cmp rcx, rax
        jb 2b
        cmp rax, rdi
        jne 1b
end triangular
case guarded
        cmp rdi, 5
        jae 2f
        xor eax, eax
1:      add rax, 1
        cmp rax, rdi
        jne 1b
2:
end guarded
callee:
        ret
case with_call
        push rbx
        push r12
        mov r12, rdi
        xor ebx, ebx
1:      call callee
        add rbx, 1
        cmp rbx, r12
        jne 1b
        pop r12
        pop rbx
end with_call
case strlen_loop
1:      add rdi, 1
        cmp byte ptr [rdi], 0
        jne 1b
end strlen_loop
case jump_table
        xor eax, eax
1:      add rax, 1
        lea rcx, [rip + 2f]
        cmp rax, rdi
        jne 1b
        jmp rcx
2:
end jump_table
case irreducible
        xor eax, eax
        test rsi, rsi
        je 2f
1:      add rax, 1
2:      add rax, 2
        cmp rax, rdi
        jb 1b
end irreducible
# Two exits of [10, 10] and [10, 11]: the second can fire at run 10 too, so
# the loop behind it is reached.
case close_exits
        xor eax, eax
1:      add rax, 1
        cmp rax, 10
        je 2f
        cmp rax, 10
        jb 1b
        xor ecx, ecx
3:      add rcx, 1
        cmp rcx, rdi
        jne 3b
2:
end close_exits
