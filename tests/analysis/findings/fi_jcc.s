# Branches placed around a 32-byte boundary for the JCC erratum, each
# function on its own 32-byte block (the section is aligned to 64, so the
# offsets hold in the object file). Offsets are within the block.
	.intel_syntax noprefix
	.text
	.p2align 6

# A 2-byte loop-closing jne, not fused (a mov sits between the dec and the
# jump), at each offset from 0x1a to 0x22.
	.irp off, 26, 27, 28, 29, 30, 31, 32, 33, 34
	.p2align 5
	.globl jc_at_\off
	.type jc_at_\off,@function
jc_at_\off:
	mov ecx, 10
.Ljc_at_\off:
	dec ecx
	mov eax, edi
	.fill \off - 9, 1, 0x90
	jne .Ljc_at_\off
	.fill 4, 1, 0x90        # keeps the return clear of the boundary
	ret
	.size jc_at_\off, .-jc_at_\off
	.endr

	.p2align 5
	.globl jc_cross6
	.type jc_cross6,@function
jc_cross6:                      # 6-byte jne at 0x1c
	mov ecx, 10
.Ljc_cross6:
	dec ecx
	mov eax, edi
	.fill 19, 1, 0x90
	{disp32} jne .Ljc_cross6
	ret
	.size jc_cross6, .-jc_cross6

# A 3-byte cmp fused with a 2-byte jne: the pair at 0x1a (inside), 0x1b
# (ends on the boundary) and 0x1e (the jump alone at 0x21 would not cross).
	.irp off, 26, 27, 30
	.p2align 5
	.globl jc_fused_\off
	.type jc_fused_\off,@function
jc_fused_\off:
	mov ecx, 10
.Ljc_fused_\off:
	dec ecx
	.fill \off - 7, 1, 0x90
	cmp ecx, 1
	jne .Ljc_fused_\off
	.fill 4, 1, 0x90
	ret
	.size jc_fused_\off, .-jc_fused_\off
	.endr

# Producers that Intel does not fuse (memory and an immediate; a memory
# destination), 3 bytes at 0x1b before a 2-byte jne that ends on the
# boundary: the jump alone is the subject.
	.irp name, mi, subm
	.p2align 5
	.globl jc_\name\()_27
	.type jc_\name\()_27,@function
jc_\name\()_27:
	mov ecx, 10
.Ljc_\name\()_27:
	dec ecx
	.fill 20, 1, 0x90
	.ifc \name, mi
	cmp dword ptr [rdi], 0
	.else
	sub dword ptr [rsi], 1
	.endif
	jne .Ljc_\name\()_27
	.fill 4, 1, 0x90
	ret
	.size jc_\name\()_27, .-jc_\name\()_27
	.endr

	.p2align 5
	.globl jc_ret
	.type jc_ret,@function
jc_ret:                         # a return at 0x1f, outside any loop
	.fill 31, 1, 0x90
	ret
	.size jc_ret, .-jc_ret
