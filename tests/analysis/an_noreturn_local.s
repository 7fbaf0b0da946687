# Functions of the binary itself that never return, with no DWARF to say so:
# every path of fail_hard ends in a call that never returns or a trap,
# fail_again jumps to it, and a loop that calls fail_again on one way out
# holds no call. may_fail returns on one path: its call stays in the loop.
# fail_to_end jumps to its own end, where fail_after begins, which never
# returns.
# deep_0 calls deep_1 and so on down to deep_9, which calls abort: deeper
# than calls are followed from deep_0, not from deep_2. cyc_a and cyc_b call
# each other. mid_trap and mid_ret call themselves, so that their answers
# rest on a guess and each question walks them again, and jump into the
# middle of an instruction, whose immediate reads ud2 or ret.
	.intel_syntax noprefix
	.text

	.globl fail_hard
	.type fail_hard,@function
fail_hard:
	test edi, edi
	je 1f
	call abort
1:	ud2
	.size fail_hard, .-fail_hard

	.globl fail_again
	.type fail_again,@function
fail_again:
	mov edi, 1
	jmp fail_hard
	.size fail_again, .-fail_again

	.globl may_fail
	.type may_fail,@function
may_fail:
	test edi, edi
	je 1f
	ret
1:	jmp fail_hard
	.size may_fail, .-may_fail

	.globl loop_fails
	.type loop_fails,@function
loop_fails:
	push rbx
	mov ebx, 10
.Lloop_fails:
	cmp ebx, esi
	jne 2f
	call fail_again
2:	dec ebx
	jne .Lloop_fails
	pop rbx
	ret
	.size loop_fails, .-loop_fails

	.globl loop_may_fail
	.type loop_may_fail,@function
loop_may_fail:
	push rbx
	mov ebx, 10
.Lloop_may_fail:
	cmp ebx, esi
	jne 2f
	call may_fail
2:	dec ebx
	jne .Lloop_may_fail
	pop rbx
	ret
	.size loop_may_fail, .-loop_may_fail

	.type fail_to_end,@function
fail_to_end:
	mov edi, 2
	jmp fail_after
	.size fail_to_end, .-fail_to_end

	.type fail_after,@function
fail_after:
	call abort
	.size fail_after, .-fail_after

	.type deep_0,@function
deep_0:
	call deep_1
	.size deep_0, .-deep_0
	.type deep_1,@function
deep_1:
	call deep_2
	.size deep_1, .-deep_1
	.type deep_2,@function
deep_2:
	call deep_3
	.size deep_2, .-deep_2
	.type deep_3,@function
deep_3:
	call deep_4
	.size deep_3, .-deep_3
	.type deep_4,@function
deep_4:
	call deep_5
	.size deep_4, .-deep_4
	.type deep_5,@function
deep_5:
	call deep_6
	.size deep_5, .-deep_5
	.type deep_6,@function
deep_6:
	call deep_7
	.size deep_6, .-deep_6
	.type deep_7,@function
deep_7:
	call deep_8
	.size deep_7, .-deep_7
	.type deep_8,@function
deep_8:
	call deep_9
	.size deep_8, .-deep_8
	.type deep_9,@function
deep_9:
	call abort
	.size deep_9, .-deep_9

	.type cyc_a,@function
cyc_a:
	call cyc_b
	ud2
	.size cyc_a, .-cyc_a

	.type cyc_b,@function
cyc_b:
	call cyc_a
	ret
	.size cyc_b, .-cyc_b

	.globl mid_trap
	.type mid_trap,@function
mid_trap:
	test edi, edi
	je .Lmid_trap_mov+1
	call mid_trap
.Lmid_trap_mov:
	mov eax, 0x90900b0f
	ud2
	.size mid_trap, .-mid_trap

	.globl mid_ret
	.type mid_ret,@function
mid_ret:
	test edi, edi
	je .Lmid_ret_mov+1
	call mid_ret
.Lmid_ret_mov:
	mov eax, 0x909090c3
	ud2
	.size mid_ret, .-mid_ret
