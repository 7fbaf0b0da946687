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
# The bound in memory that the loop writes: never its entry value.
case bound_written
        xor eax, eax
1:      add rax, 1
        sub qword ptr [rsi], 1
        cmp rax, qword ptr [rsi]
        jl 1b
end bound_written
# The same bound, only read: the count is the entry value.
case bound_read
        xor eax, eax
1:      add rax, 1
        cmp rax, qword ptr [rsi]
        jl 1b
end bound_read
# A call in the loop may change the bound in memory.
case bound_call
        push rbx
        xor ebx, ebx
1:      call bound_read
        add rbx, 1
        cmp rbx, qword ptr [r12]
        jl 1b
        pop rbx
end bound_call
# The address of a frame slot goes to a call, which may set the bound.
case frame_escape
        sub rsp, 24
        mov qword ptr [rsp + 8], 0
        lea rdi, [rsp + 8]
        call bound_read
        xor eax, eax
1:      cmp rax, qword ptr [rsp + 8]
        jge 2f
        add rax, 1
        jmp 1b
2:      add rsp, 24
end frame_escape
# The same when the frame pointer holds the frame's address.
case frame_pointer_escape
        push rbp
        mov rbp, rsp
        sub rsp, 16
        mov qword ptr [rbp - 8], 0
        call bound_read
        xor eax, eax
1:      cmp rax, qword ptr [rbp - 8]
        jge 2f
        add rax, 1
        jmp 1b
2:      leave
end frame_pointer_escape
# A loop behind a test of two inputs of unknown types: both sides run.
case unordered_guard
        cmp rdi, rsi
        jl 2f
        xor eax, eax
1:      add rax, 1
        cmp rax, rdi
        jne 1b
2:
end unordered_guard
# An inner loop that runs on the rows whose data has bit 1 set.
case guarded_inner
        xor eax, eax
1:      test byte ptr [rdx + rax], 2
        je 3f
        xor ecx, ecx
2:      add rcx, 1
        cmp rcx, rsi
        jne 2b
3:      add rax, 1
        cmp rax, rdi
        jne 1b
end guarded_inner
# i < n - m compared unsigned, n - m negative for large inputs (m comes
# later): the loop goes round 2^64 first.
case unsigned_wrap
        mov rcx, rdi
        sub rcx, rsi
        xor eax, eax
1:      add rax, 1
        cmp rax, rcx
        jb 1b
end unsigned_wrap
# A remainder below 16 counted down by 4 and compared unsigned after the
# step: behind the guard rcx >= 4 it never steps below zero.
case rem_down_guarded
        mov rcx, rdi
        and ecx, 15
        cmp rcx, 4
        jb 2f
1:      add rcx, -4
        cmp rcx, 3
        ja 1b
2:
end rem_down_guarded
# The same guard on the low half, and the loop left by a signed compare.
case rem_down_guarded32
        mov ecx, edi
        and ecx, 15
        cmp ecx, 3
        jbe 2f
1:      sub ecx, 4
        cmp ecx, 4
        jge 1b
2:
end rem_down_guarded32
# The guard tests rcx before it is replaced: nothing keeps the new value
# from stepping below zero.
case rem_guard_rewritten
        mov rcx, rdi
        and ecx, 15
        mov rax, rsi
        and eax, 15
        cmp rcx, 4
        mov rcx, rax
        jb 2f
1:      add rcx, -4
        cmp rcx, 3
        ja 1b
2:
end rem_guard_rewritten
# Without the guard a start below 4 steps below zero and wraps around.
case rem_down_unguarded
        mov rcx, rdi
        and ecx, 15
1:      add rcx, -4
        cmp rcx, 3
        ja 1b
end rem_down_unguarded
# Behind the guard rcx - 4 is below 12: the loop by 16 never runs.
case rem_guard_skips
        mov rcx, rdi
        and ecx, 15
        cmp rcx, 4
        jb 2f
        lea rdx, [rcx - 4]
        cmp rdx, 12
        jb 2f
1:      sub rdx, 16
        cmp rdx, 11
        ja 1b
2:
end rem_guard_skips
# Bounds the walk cannot follow: a quotient, a call's result, a value the
# loop does not change.
case bound_idiv
        mov rax, rdi
        cqo
        idiv rsi
        mov rcx, rax
        xor eax, eax
1:      add rax, 1
        cmp rax, rcx
        jne 1b
end bound_idiv
case bound_returned
        push rbx
        call bound_read
        mov rcx, rax
        xor ebx, ebx
1:      add rbx, 1
        cmp rbx, rcx
        jne 1b
        pop rbx
end bound_returned
case exit_invariant
        xor eax, eax
1:      add rax, 1
        cmp rdi, rsi
        jne 1b
end exit_invariant
# Masks that clear the sign bit of a positive 32-bit count (clang's vector
# trip count of an int loop): a rounding to 8, then n/8 rounded down.
case mask_top_bits
        mov ecx, edi
        and ecx, 0x7ffffff8
        xor eax, eax
1:      add rax, 8
        cmp rax, rcx
        jne 1b
        mov edx, edi
        shr edx, 3
        and edx, 0xfffffff
        xor eax, eax
2:      add rax, 1
        cmp rax, rdx
        jne 2b
end mask_top_bits
# gcc's n/2 of a signed n: (n + (n >> 31)) >> 1.
case signed_half
        mov ecx, edi
        shr ecx, 31
        add ecx, edi
        sar ecx, 1
        xor eax, eax
1:      add eax, 1
        cmp eax, ecx
        jl 1b
end signed_half
# A block reached only over a retreating edge that is no back edge.
case retreat_only
        xor eax, eax
        cmp rdi, 8
        jb 2f
        jmp 3f
2:      add rax, 1
3:      add rax, 2
        cmp rax, rdi
        jne 2b
end retreat_only
# A stack argument that an inner loop counts down: the outer loop's bound
# is no entry value.
case stack_arg_nested
        xor eax, eax
1:      mov rcx, 3
2:      sub qword ptr [rsp + 8], 1
        dec rcx
        jne 2b
        add rax, 1
        cmp rax, qword ptr [rsp + 8]
        jl 1b
end stack_arg_nested

# A constant counter kept in a byte register.
case byte_counter
        xor eax, eax
1:      add al, 1
        cmp al, 4
        jne 1b
end byte_counter

# Byte counters stepped to their wrap: by an odd step, 0 comes back within
# 256 steps from any start; by an even one it may never come; and a second
# write of the byte in the loop leaves it unknown.
case byte_wrap
        mov eax, esi
1:      add dword ptr [rdi], 1
        add al, 3
        jne 1b
end byte_wrap

case byte_wrap_even
        mov eax, esi
1:      add dword ptr [rdi], 1
        add al, 2
        jne 1b
end byte_wrap_even

case byte_wrap_rewritten
        mov eax, esi
1:      test byte ptr [rdi + 8], 1
        je 2f
        mov al, 1
2:      add al, 1
        jne 1b
end byte_wrap_rewritten

# A word counter compared for equality with a word the loop leaves alone
# (clang's remainder of a uint16_t count): the difference steps by 1 at 16
# bits and meets 0 within 65536 steps. Compared with a word the loop also
# writes, it may never meet it.
case word_cmp_counter
        movzx edx, si
        xor esi, esi
1:      add dword ptr [rdi], 1
        inc rsi
        cmp dx, si
        jne 1b
end word_cmp_counter

case word_cmp_both_written
        movzx edx, si
        xor esi, esi
1:      add edx, 2
        inc rsi
        cmp dx, si
        jne 1b
end word_cmp_both_written

# A byte the loop loads, tested through the register it was loaded into.
case byte_loaded
        xor eax, eax
1:      movzx ecx, byte ptr [rdi + rax]
        add rax, 1
        test cl, cl
        jne 1b
end byte_loaded
# A negated 32-bit range read as a whole register: zero-extended, it is
# below 2^32 (2^32 - x, or 0), so a counter by 8 up to it has a bound.
case neg_low_half
        mov eax, dword ptr [rsi]
        and eax, 0x1fffffff
        neg eax
        xor edx, edx
1:      add rdx, 8
        cmp rdx, rax
        jb 1b
end neg_low_half
# Wholly below zero, the negated range stays one range 2^32 higher.
case neg_low_half_below
        mov eax, dword ptr [rsi]
        and eax, 0xff
        add eax, 1
        neg eax
        xor edx, edx
1:      add rdx, 1
        cmp rdx, rax
        jae 2f
        cmp rdx, 4096
        jne 1b
2:
end neg_low_half_below

# A 16-bit count n in si, as gcc reads it: only n's own bytes, since its
# callers may leave the rest of rsi as it was (lea eax, [rsi - 1]; movzx).
case word_low
        lea eax, [rsi - 1]
        movzx eax, ax
        lea rcx, [rdi + 2*rax + 2]
1:      add rdi, 2
        cmp rdi, rcx
        jne 1b
end word_low
# The same without the movzx: eax's upper half holds what the caller left,
# unless the code's compiler takes n as widened to 32 bits.
case word_whole
        lea eax, [rsi - 1]
        lea rcx, [rdi + 2*rax + 2]
1:      add rdi, 2
        cmp rdi, rcx
        jne 1b
end word_whole
# A byte count n in sil against the low byte of a 64-bit counter (clang's
# inc rdx; cmp cl, dl).
case byte_of_counter
        movzx ecx, sil
        xor edx, edx
1:      add rdx, 1
        cmp cl, dl
        jne 1b
end byte_of_counter

# A byte count n in sil kept below 8 by cmp al, 8 in its accumulator
# encoding (3C 08), whose register is implicit: the count down from it
# runs 1 to 7 times.
case acc_below
        movzx eax, sil
        test eax, eax
        je 2f
        cmp al, 8
        jae 2f
1:      dec eax
        jne 1b
2:
end acc_below
# n & 31 taken after the branches that narrowed the residue it is: n & -32
# unequal to n rules 0 out, and test al, 0x18 (again in the accumulator
# encoding; test dil, 0x18 in the other) finds bits 3 and 4 clear (1 to 7)
# or not (8 to 31).
case mask_clear
        mov eax, edi
        mov ecx, eax
        and ecx, -32
        cmp ecx, eax
        je 2f
        test al, 0x18
        jne 2f
        and eax, 31
1:      dec eax
        jne 1b
2:
end mask_clear
case mask_set
        mov eax, edi
        mov ecx, eax
        and ecx, -32
        cmp ecx, eax
        je 2f
        test dil, 0x18
        je 2f
        and eax, 31
1:      dec eax
        jne 1b
2:
end mask_set
# Two ways that narrow n mod 32 differently (to 0..3 and to 0..7) meet
# before n & 31 is taken: the residue both ways hold, 0 to 7.
case mask_join
        mov eax, edi
        cmp byte ptr [rsi], 0
        je 1f
        test al, 0x1c
        jne 3f
        jmp 2f
1:      test al, 0x18
        jne 3f
2:      and eax, 31
        inc eax
4:      dec eax
        jne 4b
3:
end mask_join
# Only one of the two ways narrows n mod 32: after they meet, n & 31 is
# anything from 0 to 31 again.
case mask_one_way
        mov eax, edi
        cmp byte ptr [rsi], 0
        je 2f
        test al, 0x18
        jne 3f
2:      and eax, 31
        inc eax
4:      dec eax
        jne 4b
3:
end mask_one_way
# Where the ways meet at 2, ecx is 2 on the first, 3 on the last, and on
# the edge of jb, which reaches 2 after the first did, n & 15 below 4: a
# count of 1 to 3.
case narrow_at_join
        mov ecx, 2
        cmp byte ptr [rsi], 0
        jne 2f
        mov ecx, edi
        and ecx, 15
        cmp ecx, 4
        jb 2f
        mov ecx, 3
2:      test ecx, ecx
        je 3f
4:      dec ecx
        jne 4b
3:
end narrow_at_join
# The same with a compare against memory, which narrows nothing: the edge
# of jb brings all of n & 15.
case no_narrow_at_join
        mov ecx, 2
        cmp byte ptr [rsi], 0
        jne 2f
        mov ecx, edi
        and ecx, 15
        cmp ecx, dword ptr [rdx]
        jb 2f
        mov ecx, 3
2:      test ecx, ecx
        je 3f
4:      dec ecx
        jne 4b
3:
end no_narrow_at_join
# A byte count n in sil: where cmp sil, 32; jb finds it below 32, the 0
# in ecx is n & -32 there too, so where the ways meet ecx is n less one
# residue, and n - ecx that residue: a count of 1 to 31.
case below_meets
        movzx eax, sil
        cmp sil, 32
        jb 1f
        mov ecx, eax
        and ecx, -32
        jmp 2f
1:      xor ecx, ecx
2:      mov edx, eax
        sub edx, ecx
        test edx, edx
        je 3f
4:      dec edx
        jne 4b
3:
end below_meets

# No loop at all: not walked, though an assumption may still name rdi.
case no_loop
        lea rax, [rdi + 1]
end no_loop
