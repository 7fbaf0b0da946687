# Loops whose findings need the real cost model: a floating-point reduction
# bound by its loop-carried add, the same adds made independent, and a value
# carried through a stack slot (shorter where the CPU renames memory), and a
# rep movsb, microcoded by its measured form.
	.intel_syntax noprefix
	.text

	.globl lb_sum
	.type lb_sum,@function
lb_sum:
	mov ecx, 100
.Llb_sum:
	addsd xmm0, xmm1
	dec ecx
	jnz .Llb_sum
	ret
	.size lb_sum, .-lb_sum

	.globl lb_independent
	.type lb_independent,@function
lb_independent:
	mov ecx, 100
.Llb_independent:
	movapd xmm0, xmm2
	addsd xmm0, xmm1
	movsd qword ptr [rdi], xmm0
	dec ecx
	jnz .Llb_independent
	ret
	.size lb_independent, .-lb_independent

	.globl lb_memory
	.type lb_memory,@function
lb_memory:
	mov ecx, 100
.Llb_memory:
	mov rax, qword ptr [rsp - 8]
	add rax, 1
	mov qword ptr [rsp - 8], rax
	dec ecx
	jnz .Llb_memory
	ret
	.size lb_memory, .-lb_memory

	.globl mc_rep_movsb
	.type mc_rep_movsb,@function
mc_rep_movsb:
.Lmc_rep_movsb:
	rep movsb
	dec edx
	jnz .Lmc_rep_movsb
	ret
	.size mc_rep_movsb, .-mc_rep_movsb
