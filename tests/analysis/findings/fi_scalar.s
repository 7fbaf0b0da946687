# Loops and blocks for the scalar pipeline findings: length-changing
# prefixes, 64-bit divisions, three-component LEAs, store forwarding and
# loop-closing jumps with and without a fusible flag producer.
	.intel_syntax noprefix
	.text

	.globl lcp_forms
	.type lcp_forms,@function
lcp_forms:
	mov ecx, 10
.Llcp_forms:
	add dx, 0x1234                  # ADD16ri
	cmp word ptr [rdi], 0x1234      # CMP16mi
	add dx, 8                       # ADD16ri8: 8-bit immediate
	mov dx, 0x1234                  # MOV16ri
	mov word ptr [rdi], 0x1234      # MOV16mi
	imul dx, si, 0x1234             # IMUL16rri
	dec ecx
	jnz .Llcp_forms
	add dx, 0x1234                  # outside the loop
	ret
	.size lcp_forms, .-lcp_forms

	.globl dl_forms
	.type dl_forms,@function
dl_forms:
	mov ecx, 10
.Ldl_forms:
	xor edx, edx
	div rsi
	div esi
	lea rax, [rdi + rsi + 8]
	lea rax, [rdi + rsi]
	lea rax, [rdi + 8]
	dec ecx
	jnz .Ldl_forms
	div rsi                         # outside the loop
	lea rax, [rdi + rsi + 8]
	ret
	.size dl_forms, .-dl_forms

	.globl sf_block
	.type sf_block,@function
sf_block:
	mov qword ptr [rsp + 8], rax
	mov ecx, dword ptr [rsp + 8]    # contained
	mov rdx, qword ptr [rsp + 12]   # overlaps, not contained
	mov rdx, qword ptr [rsp + 16]   # past the store
	ret
	.size sf_block, .-sf_block

	.globl sf_rsp_written
	.type sf_rsp_written,@function
sf_rsp_written:
	mov qword ptr [rsp + 8], rax
	add rsp, 0
	mov rdx, qword ptr [rsp + 12]
	ret
	.size sf_rsp_written, .-sf_rsp_written

	.globl sf_newest
	.type sf_newest,@function
sf_newest:                              # the older store contains the load, the newer does not
	mov qword ptr [rsp + 8], rax
	mov word ptr [rsp + 12], ax
	mov edx, dword ptr [rsp + 10]
	ret
	.size sf_newest, .-sf_newest

	.globl sf_slots
	.type sf_slots,@function
sf_slots:                               # below the base and across eight-byte slots
	mov qword ptr [rsp - 20], rax
	mov dword ptr [rsp - 12], eax
	mov rdx, qword ptr [rsp - 16]   # overlaps both; the newer, not containing it, decides
	mov ecx, dword ptr [rsp - 20]   # contained in the older, which nothing newer overlaps
	ret
	.size sf_slots, .-sf_slots

	.globl sf_after_write
	.type sf_after_write,@function
sf_after_write:                         # a store after rsp is written is in play again
	mov qword ptr [rsp + 8], rax
	add rsp, 0
	mov dword ptr [rsp + 8], eax
	mov rdx, qword ptr [rsp + 8]
	ret
	.size sf_after_write, .-sf_after_write

	.globl sf_loop
	.type sf_loop,@function
sf_loop:
	mov ecx, 10
.Lsf_loop:
	mov qword ptr [rsp + 8], rax
	mov rdx, qword ptr [rsp + 12]
	add rax, rdx
	dec ecx
	jnz .Lsf_loop
	ret
	.size sf_loop, .-sf_loop

	# The same store and load 10 instructions apart, and 241 apart: beyond
	# a reorder buffer of 224 entries, within one of 320 or 512.
	.globl sf_near
	.type sf_near,@function
sf_near:
	mov qword ptr [rsp + 8], rax
	.rept 9
	add rcx, 1
	.endr
	mov rdx, qword ptr [rsp + 12]
	ret
	.size sf_near, .-sf_near

	.globl sf_far
	.type sf_far,@function
sf_far:
	mov qword ptr [rsp + 8], rax
	.rept 240
	add rcx, 1
	.endr
	mov rdx, qword ptr [rsp + 12]
	ret
	.size sf_far, .-sf_far

	.globl sf_next_block
	.type sf_next_block,@function
sf_next_block:                          # the load is in the next block
	mov qword ptr [rsp + 8], rax
	test edi, edi
	je .Lsf_next_block
	add rax, 1
.Lsf_next_block:
	mov rdx, qword ptr [rsp + 12]
	ret
	.size sf_next_block, .-sf_next_block

	.globl sf_wider
	.type sf_wider,@function
sf_wider:                               # a load wider than the store before it
	mov dword ptr [rsp + 8], eax
	mov rdx, qword ptr [rsp + 8]
	ret
	.size sf_wider, .-sf_wider

	.globl sf_call
	.type sf_call,@function
sf_call:                                # the same with a call between them
	mov dword ptr [rsp + 8], eax
	call sf_wider
	mov rdx, qword ptr [rsp + 8]
	ret
	.size sf_call, .-sf_call

	.globl mf_dec
	.type mf_dec,@function
mf_dec:                                 # dec + jne
	mov ecx, 10
.Lmf_dec:
	add eax, edi
	dec ecx
	jne .Lmf_dec
	ret
	.size mf_dec, .-mf_dec

	.globl mf_cmp
	.type mf_cmp,@function
mf_cmp:                                 # cmp + jne
	xor ecx, ecx
.Lmf_cmp:
	add eax, edi
	add ecx, 1
	cmp ecx, esi
	jne .Lmf_cmp
	ret
	.size mf_cmp, .-mf_cmp

	.globl mf_apart
	.type mf_apart,@function
mf_apart:                               # a mov between the dec and the jne
	mov ecx, 10
.Lmf_apart:
	dec ecx
	mov eax, edi
	jne .Lmf_apart
	ret
	.size mf_apart, .-mf_apart

	.globl lcp_imm8
	.type lcp_imm8,@function
lcp_imm8:                               # 16-bit forms whose immediate is one byte
	mov ecx, 10
.Llcp_imm8:
	rol cx, 8                       # ROL16ri: 66 C1 C1 08
	shr si, 2                       # SHR16ri
	shl word ptr [rdi], 3           # SHL16mi
	add ax, 0x1234                  # ADD16ri: the one with an imm16
	dec ecx
	jnz .Llcp_imm8
	ret
	.size lcp_imm8, .-lcp_imm8

	.globl dv_guarded
	.type dv_guarded,@function
dv_guarded:                             # clang's bypass: 32-bit divide when both fit
	mov r8d, 10
.Ldv_guarded:
	mov rax, rdi
	mov rcx, rdi
	or rcx, rsi
	shr rcx, 0x20
	je .Ldv_guarded_32
	xor edx, edx
	div rsi
	jmp .Ldv_guarded_next
.Ldv_guarded_32:
	xor edx, edx
	div esi
.Ldv_guarded_next:
	add rdi, rdx
	dec r8d
	jne .Ldv_guarded
	ret
	.size dv_guarded, .-dv_guarded

	.globl dv_carried
	.type dv_carried,@function
dv_carried:                             # multi-word division: each remainder is the next high half
	xor edx, edx
	mov ecx, 10
.Ldv_carried:
	mov rax, qword ptr [rdi + 8*rcx]
	div rsi
	mov qword ptr [rdi + 8*rcx], rax
	dec rcx
	jnz .Ldv_carried
	ret
	.size dv_carried, .-dv_carried

	.globl dv_unguarded
	.type dv_unguarded,@function
dv_unguarded:                           # the same shape, but the shift tests one operand only
	mov r8d, 10
.Ldv_unguarded:
	mov rax, rdi
	mov rcx, rsi
	shr rcx, 0x20
	je .Ldv_unguarded_32
	xor edx, edx
	div rsi
	jmp .Ldv_unguarded_next
.Ldv_unguarded_32:
	xor edx, edx
	div esi
.Ldv_unguarded_next:
	add rdi, rdx
	dec r8d
	jne .Ldv_unguarded
	ret
	.size dv_unguarded, .-dv_unguarded

	# Loop-closing jumps after OR and XOR, which Zen 3 and later fuse and
	# Intel and Zen 1 and 2 do not.
	.globl mf_or
	.type mf_or,@function
mf_or:                                  # or + jne
	mov ecx, 10
.Lmf_or:
	mov eax, dword ptr [rdi]
	add rdi, 4
	or ecx, eax
	jne .Lmf_or
	ret
	.size mf_or, .-mf_or

	.globl mf_xor
	.type mf_xor,@function
mf_xor:                                 # xor + jne
	mov eax, 10
.Lmf_xor:
	mov esi, dword ptr [rdi]
	add rdi, 4
	xor eax, esi
	jne .Lmf_xor
	ret
	.size mf_xor, .-mf_xor

	# Writes of CH, the second byte of rcx, after a write of ecx in the same
	# iteration.
	.globl pr_high
	.type pr_high,@function
pr_high:
	mov edx, 10
.Lpr_high:
	mov ecx, dword ptr [rdi]
	mov ch, al
	mov byte ptr [rdi], cl
	mov dword ptr [rdi + 4], ecx
	dec edx
	jne .Lpr_high
	ret
	.size pr_high, .-pr_high
