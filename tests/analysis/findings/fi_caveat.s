# A loop across a 64-byte line that closes with a jump ending on a 32-byte
# boundary, in a section aligned to 16 only: in the object file the final
# addresses modulo 32 and 64 are unknown. Also linked into an executable
# at 0x200000, where they are known.
	.intel_syntax noprefix
	.text
	.p2align 4

	.globl _start
	.type _start,@function
_start:
	.fill 43, 1, 0x90
	mov ecx, 10                 # the 48-byte loop starts at +48
.Lcv_loop:
	dec ecx
	mov eax, edi
	.fill 42, 1, 0x90
	jne .Lcv_loop               # at +94: ends on the boundary at +96
	.fill 4, 1, 0x90
	ret
	.size _start, .-_start
