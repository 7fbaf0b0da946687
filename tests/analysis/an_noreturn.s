# Calls to functions that never return, followed by code that only looks
# like their continuation: a landing pad that jumps back (a loop if the call
# fell through), a failed-check call before the next function's code. The
# callees are found by relocation in the object, through the PLT in the
# shared library (abort is preemptible there) and by symbol in the
# executable, where the undefined weak callees resolve to address 0 and name
# nothing.
	.intel_syntax noprefix
	.text

	.weak _Unwind_Resume
	.weak _ZSt20__throw_length_errorPKc

	.globl _start
	.type _start,@function
_start:
	ret
	.size _start, .-_start

	.globl abort
	.type abort,@function
abort:
	ud2
	.size abort, .-abort

	.globl helper
	.type helper,@function
helper:
	ret
	.size helper, .-helper

	.globl nr_resume
	.type nr_resume,@function
nr_resume:
	push rbx
	mov rbx, rdi
.Lnr_resume:
	mov rdi, rbx
	call _Unwind_Resume
	mov rbx, rax                    # landing pad, entered by the unwinder
	jmp .Lnr_resume
	.size nr_resume, .-nr_resume

	.globl nr_plain
	.type nr_plain,@function
nr_plain:                               # the same shape around a call that returns
	push rbx
	mov rbx, rdi
.Lnr_plain:
	mov rdi, rbx
	call helper
	mov rbx, rax
	jmp .Lnr_plain
	.size nr_plain, .-nr_plain

	.globl nr_abort
	.type nr_abort,@function
nr_abort:
	test edi, edi
	jne .Lnr_abort
	call abort
.Lnr_abort:
	ret
	.size nr_abort, .-nr_abort

	.globl nr_throw
	.type nr_throw,@function
nr_throw:
	mov rbx, rdi
.Lnr_throw:
	call _ZSt20__throw_length_errorPKc
	dec rbx
	jne .Lnr_throw
	ret
	.size nr_throw, .-nr_throw

	.weak nr_elsewhere
	.globl nr_outside
	.type nr_outside,@function
nr_outside:                             # the loop of nr_plain around a callee no object here defines
	push rbx
	mov rbx, rdi
.Lnr_outside:
	mov rdi, rbx
	call nr_elsewhere
	mov rbx, rax
	jmp .Lnr_outside
	.size nr_outside, .-nr_outside
