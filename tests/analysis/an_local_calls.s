# Callees of the same binary that write few registers, and what their calls
# then leave alone: a leaf, a callee that calls it, a tail jump to it, a
# callee that would write more only on its way to abort, and the callees
# whose writes are not known (an indirect call, a cycle of calls, a call out
# of the object). The callees are local symbols, so that the assembler
# resolves the calls to them as a compiler's calls to static functions are.
# Each caller sets r10, calls, and reads it back.
	.intel_syntax noprefix
	.text

	.type lc_leaf,@function
lc_leaf:                                # writes rax and the flags
	mov eax, dword ptr [rdi]
	add eax, 1
	ret
	.size lc_leaf, .-lc_leaf

	.type lc_chain,@function
lc_chain:                               # writes r9, and what lc_leaf writes
	call lc_leaf
	mov r9d, eax
	ret
	.size lc_chain, .-lc_chain

	.type lc_tail,@function
lc_tail:                                # writes r11, then tail-jumps to lc_leaf
	xor r11d, r11d
	jmp lc_leaf
	.size lc_tail, .-lc_tail

	.type lc_guard,@function
lc_guard:                               # abort's writes never come back
	test edi, edi
	jne .Llc_guard_fail
	ret
.Llc_guard_fail:
	call abort
	.size lc_guard, .-lc_guard

	.type lc_indirect,@function
lc_indirect:
	call qword ptr [rdi]
	ret
	.size lc_indirect, .-lc_indirect

	.type lc_cycle,@function
lc_cycle:                               # calls itself
	test edi, edi
	je .Llc_cycle_done
	dec edi
	call lc_cycle
.Llc_cycle_done:
	ret
	.size lc_cycle, .-lc_cycle

	.type lc_outside,@function
lc_outside:                             # calls a function of another object
	call lc_elsewhere
	ret
	.size lc_outside, .-lc_outside

	.type lc_to_end,@function
lc_to_end:                              # writes r11, then jumps to its own end,
	xor r11d, r11d                  # where lc_after begins
	jmp lc_after
	.size lc_to_end, .-lc_to_end

	.type lc_after,@function
lc_after:                               # writes r8
	mov r8d, 1
	ret
	.size lc_after, .-lc_after

	# The callers, one per callee: r10 set before the call, read after it.
	.irp callee, lc_leaf, lc_chain, lc_tail, lc_guard, lc_indirect, lc_cycle, lc_outside, lc_to_end
	.globl call_\callee
	.type call_\callee,@function
call_\callee:
	mov r10d, 5
	call \callee
	lea eax, [rax + r10]
	ret
	.size call_\callee, .-call_\callee
	.endr
