# Loops for the loop-level findings: calls in loops, spill traffic, and
# small loops placed across or inside a 64-byte line. The section is aligned
# to 64, so the offsets hold in the object file.
	.intel_syntax noprefix
	.text
	.p2align 6

	.globl cl_indirect
	.type cl_indirect,@function
cl_indirect:                    # scalar loop around an indirect call
	push rbx
	mov ebx, 10
.Lcl_indirect:
	call qword ptr [rdi]
	dec ebx
	jnz .Lcl_indirect
	call ext_fn                 # outside the loop
	pop rbx
	ret
	.size cl_indirect, .-cl_indirect

	.globl cl_simd
	.type cl_simd,@function
cl_simd:                        # the loop holds 256-bit code
	push rbx
	mov ebx, 10
.Lcl_simd:
	vaddps ymm0, ymm0, ymm1
	call ext_fn
	dec ebx
	jnz .Lcl_simd
	pop rbx
	vzeroupper
	ret
	.size cl_simd, .-cl_simd

	.globl sp_loop
	.type sp_loop,@function
sp_loop:                        # rcx stored and reloaded in the loop
	sub rsp, 0x28
	mov edx, 10
.Lsp_loop:
	mov qword ptr [rsp + 0x20], rcx
	mov ecx, 5
	add rax, rcx
	mov rcx, qword ptr [rsp + 0x20]
	dec edx
	jnz .Lsp_loop
	add rsp, 0x28
	ret
	.size sp_loop, .-sp_loop

# Loops of 64 bytes starting on a line (la_on) and one byte past it (la_off),
# and one of 65 bytes one byte past a line (la_long). The loop runs from its
# label to the end of its jne.
	.p2align 6
	.globl la_on
	.type la_on,@function
la_on:
	.fill 59, 1, 0x90
	mov ecx, 10                 # 5 bytes: the loop starts at +64
.Lla_on:
	dec ecx
	.fill 60, 1, 0x90
	jne .Lla_on
	ret
	.size la_on, .-la_on

	.p2align 6
	.globl la_off
	.type la_off,@function
la_off:
	.fill 60, 1, 0x90
	mov ecx, 10                 # the loop starts at +65
.Lla_off:
	dec ecx
	.fill 60, 1, 0x90
	jne .Lla_off
	ret
	.size la_off, .-la_off

	.p2align 6
	.globl la_long
	.type la_long,@function
la_long:
	.fill 60, 1, 0x90
	mov ecx, 10
.Lla_long:
	dec ecx
	.fill 61, 1, 0x90
	jne .Lla_long
	ret
	.size la_long, .-la_long

	.globl ns_bad
	.type ns_bad,@function
ns_bad:                         # an undecodable byte among decodable code
	mov eax, edi
	.byte 0x06
	add eax, esi
	ret
	.size ns_bad, .-ns_bad

	.globl ns_unreached
	.type ns_unreached,@function
ns_unreached:                   # what never runs, or only to stop
	test edi, edi
	je 1f
	fsin                            # runs: a placeholder cost
	ret
1:	ud2                             # a trap that ends its path
	int3                            # padding after it
	fsin                            # no path reaches it
	.byte 0xc8, 0x08, 0x00, 0x00    # enter 8, 0, from a table
	.size ns_unreached, .-ns_unreached
