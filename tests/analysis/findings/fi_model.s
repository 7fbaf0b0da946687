# Loops whose findings need the real cost model: a floating-point reduction
# bound by its loop-carried add, the same adds made independent, and a value
# carried through a stack slot (shorter where the CPU renames memory), and a
# rep movsb, microcoded by its measured form, and an x87 exchange, which is
# not.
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

	# Chains that no reassociation splits: a pointer chase, a carry chain, a
	# division taking the previous remainder.
	.globl lb_chase
	.type lb_chase,@function
lb_chase:
	mov ecx, 100
.Llb_chase:
	mov rax, qword ptr [rax]
	dec ecx
	jnz .Llb_chase
	ret
	.size lb_chase, .-lb_chase

	.globl lb_carry
	.type lb_carry,@function
lb_carry:
	mov rcx, 100
.Llb_carry:
	.rept 6
	adc rax, r8
	adc rdx, r9
	.endr
	lea rcx, [rcx - 1]
	jrcxz .Llb_carry_done
	jmp .Llb_carry
.Llb_carry_done:
	ret
	.size lb_carry, .-lb_carry

	.globl lb_divide
	.type lb_divide,@function
lb_divide:
	xor edx, edx
	mov ecx, 100
.Llb_divide:
	mov rax, qword ptr [rdi + 8*rcx]
	div rsi
	dec ecx
	jnz .Llb_divide
	ret
	.size lb_divide, .-lb_divide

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

	.globl sl_lea
	.type sl_lea,@function
sl_lea:                                 # a three-component LEA and a two-component one
	mov ecx, 100
.Lsl_lea:
	lea rdx, [rsi + rcx - 0x1]
	lea rax, [rsi + rcx]
	dec ecx
	jnz .Lsl_lea
	ret
	.size sl_lea, .-sl_lea

	.globl mc_icall
	.type mc_icall,@function
mc_icall:                               # an indirect call through memory and an endbr64
	push rbx
	mov ebx, 100
.Lmc_icall:
	endbr64
	mov rax, qword ptr [rdi]
	call qword ptr [rax + 0x10]
	dec ebx
	jnz .Lmc_icall
	pop rbx
	ret
	.size mc_icall, .-mc_icall

	.globl mc_lock
	.type mc_lock,@function
mc_lock:
.Lmc_lock:
	lock add qword ptr [rdi], 1
	lock cmpxchg16b xmmword ptr [rsi]
	dec edx
	jnz .Lmc_lock
	ret
	.size mc_lock, .-mc_lock

	# Read-modify-write ADC of a byte: indexed, its micro-fused form is
	# un-laminated at issue (5 slots on Skylake from 4 decoded micro-ops), which
	# is no microcode; the plain form has 4 slots.
	.globl mc_adc
	.type mc_adc,@function
mc_adc:
	mov ecx, 10
.Lmc_adc:
	adc byte ptr [rdi + rdx + 8], r9b
	adc byte ptr [rdi + 8], r9b
	dec ecx
	jne .Lmc_adc
	ret
	.size mc_adc, .-mc_adc

	# A call through memory in a loop: on Zen 5 its micro-operations come from
	# cost classes, not from a measurement.
	.globl mc_call
	.type mc_call,@function
mc_call:
	push rbx
	mov ebx, 10
.Lmc_call:
	call qword ptr [rdi]
	dec ebx
	jne .Lmc_call
	pop rbx
	ret
	.size mc_call, .-mc_call

	.globl mc_shld
	.type mc_shld,@function
mc_shld:                                # 4 ops on Zen 5 in its cost classes and in LLVM's model
.Lmc_shld:
	shld rax, rcx, 5
	dec ebx
	jne .Lmc_shld
	ret
	.size mc_shld, .-mc_shld

	.globl mc_div
	.type mc_div,@function
mc_div:                                 # a 64-bit division of a 64-bit dividend
.Lmc_div:
	mov rax, rdi
	xor edx, edx
	div rcx
	add rsi, rdx
	dec ebx
	jne .Lmc_div
	ret
	.size mc_div, .-mc_div

	.globl mc_fxch
	.type mc_fxch,@function
mc_fxch:                                # an x87 exchange: a placeholder in LLVM's Intel models
.Lmc_fxch:
	fxch st(1)
	fadd st, st(1)
	dec ecx
	jnz .Lmc_fxch
	ret
	.size mc_fxch, .-mc_fxch

	.globl mc_fsin
	.type mc_fsin,@function
mc_fsin:                                # LLVM's Intel models have only a placeholder for fsin
.Lmc_fsin:
	fsin
	dec ecx
	jnz .Lmc_fsin
	ret
	.size mc_fsin, .-mc_fsin
