# Functions of the binary itself that never return, with no DWARF to say so:
# every path of fail_hard ends in a call that never returns or a trap,
# fail_again jumps to it, and a loop that calls fail_again on one way out
# holds no call. may_fail returns on one path: its call stays in the loop.
# fail_to_end jumps to its own end, where fail_after begins, which never
# returns.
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
