# Loops for the register dependency findings: redundant moves, mask round
# trips, merging and table-driven false dependencies, partial writes. Each
# function is one small loop counted down in ecx.
	.intel_syntax noprefix
	.text

	.globl rm_dead
	.type rm_dead,@function
rm_dead:                        # r8 is overwritten before anything reads it
	mov ecx, 10
.Lrm_dead:
	mov r8, rdi
	add rdi, 1
	dec ecx
	jnz .Lrm_dead
	ret
	.size rm_dead, .-rm_dead

	.globl rm_dead_narrow
	.type rm_dead_narrow,@function
rm_dead_narrow:                 # as rm_dead on a vector and a 32-bit copy: named xmm2 and r8d
	mov ecx, 10
.Lrm_dead_narrow:
	movaps xmm2, xmm1
	mov r8d, edi
	addps xmm1, xmm1
	add edi, 1
	dec ecx
	jnz .Lrm_dead_narrow
	ret
	.size rm_dead_narrow, .-rm_dead_narrow

	.globl rm_approx
	.type rm_approx,@function
rm_approx:                      # as rm_dead, but the indirect jump may lead to a reader of r8
	mov ecx, 10
.Lrm_approx:
	mov r8, rdi
	add rdi, 1
	dec ecx
	jnz .Lrm_approx
	jmp rax
	.size rm_approx, .-rm_approx

	.globl rm_reverse
	.type rm_reverse,@function
rm_reverse:                     # the second copy undoes the first
	mov ecx, 10
.Lrm_reverse:
	mov rsi, rdi
	mov rdi, rsi
	add rdi, 1
	dec ecx
	jnz .Lrm_reverse
	mov rax, rsi
	ret
	.size rm_reverse, .-rm_reverse

	.globl rm_between
	.type rm_between,@function
rm_between:                     # rsi changes between the copies
	mov ecx, 10
.Lrm_between:
	mov rsi, rdi
	add rsi, 1
	mov rdi, rsi
	dec ecx
	jnz .Lrm_between
	mov rax, rsi
	ret
	.size rm_between, .-rm_between

	.globl rm_width
	.type rm_width,@function
rm_width:                       # the copy back writes the 32-bit register
	mov ecx, 10
.Lrm_width:
	mov rsi, rdi
	mov edi, esi
	add rdi, 1
	dec ecx
	jnz .Lrm_width
	mov rax, rsi
	ret
	.size rm_width, .-rm_width

	.globl mr_round
	.type mr_round,@function
mr_round:                       # mask -> gpr -> mask; the gpr is also read on the
	mov ecx, 10                 # way, so the pair is no parking of k1 in eax
.Lmr_round:
	kmovw eax, k1
	or edx, eax
	kmovw k2, eax
	kandw k1, k1, k2
	dec ecx
	jnz .Lmr_round
	ret
	.size mr_round, .-mr_round

	.globl mr_other_class
	.type mr_other_class,@function
mr_other_class:                 # vec -> gpr -> mask: not the class it came from
	mov ecx, 10
.Lmr_other_class:
	vmovmskps eax, xmm0
	kmovw k2, eax
	kandw k1, k1, k2
	dec ecx
	jnz .Lmr_other_class
	ret
	.size mr_other_class, .-mr_other_class

	.globl mr_rewritten
	.type mr_rewritten,@function
mr_rewritten:                   # the gpr is rewritten before the way back
	mov ecx, 10
.Lmr_rewritten:
	kmovw eax, k1
	add eax, edi
	kmovw k2, eax
	kandw k1, k1, k2
	dec ecx
	jnz .Lmr_rewritten
	ret
	.size mr_rewritten, .-mr_rewritten

	.globl fd_cvt
	.type fd_cvt,@function
fd_cvt:                         # cvtsi2sd merges into xmm0 of the last iteration
	mov ecx, 10
.Lfd_cvt:
	cvtsi2sd xmm0, rdi
	addsd xmm1, xmm0
	dec ecx
	jnz .Lfd_cvt
	ret
	.size fd_cvt, .-fd_cvt

	.globl fd_cvt_zeroed
	.type fd_cvt_zeroed,@function
fd_cvt_zeroed:                  # the zero idiom breaks the chain
	mov ecx, 10
.Lfd_cvt_zeroed:
	xorps xmm0, xmm0
	cvtsi2sd xmm0, rdi
	addsd xmm1, xmm0
	dec ecx
	jnz .Lfd_cvt_zeroed
	ret
	.size fd_cvt_zeroed, .-fd_cvt_zeroed

	.globl fd_vcvt
	.type fd_vcvt,@function
fd_vcvt:                        # VEX form merges into xmm1, which the loop never writes
	mov ecx, 10
.Lfd_vcvt:
	vcvtsi2sd xmm0, xmm1, rdi
	vaddsd xmm2, xmm2, xmm0
	dec ecx
	jnz .Lfd_vcvt
	ret
	.size fd_vcvt, .-fd_vcvt

	.globl fd_vsqrt
	.type fd_vsqrt,@function
fd_vsqrt:                       # merges into xmm1, written later in the loop
	mov ecx, 10
.Lfd_vsqrt:
	vsqrtsd xmm0, xmm1, xmm2
	vaddsd xmm1, xmm1, xmm0
	dec ecx
	jnz .Lfd_vsqrt
	ret
	.size fd_vsqrt, .-fd_vsqrt

	.globl fd_vsqrt_same
	.type fd_vsqrt_same,@function
fd_vsqrt_same:                  # both sources are xmm1: a true dependency
	mov ecx, 10
.Lfd_vsqrt_same:
	vsqrtsd xmm0, xmm1, xmm1
	vaddsd xmm1, xmm1, xmm0
	dec ecx
	jnz .Lfd_vsqrt_same
	ret
	.size fd_vsqrt_same, .-fd_vsqrt_same

	.globl fd_popcnt
	.type fd_popcnt,@function
fd_popcnt:
	mov ecx, 10
.Lfd_popcnt:
	popcnt rax, rdi
	add rsi, rax
	dec ecx
	jnz .Lfd_popcnt
	ret
	.size fd_popcnt, .-fd_popcnt

	.globl fd_popcnt32
	.type fd_popcnt32,@function
fd_popcnt32:                    # as fd_popcnt on 32-bit registers: named eax, not rax
	mov ecx, 10
.Lfd_popcnt32:
	popcnt eax, edi
	add esi, eax
	dec ecx
	jnz .Lfd_popcnt32
	ret
	.size fd_popcnt32, .-fd_popcnt32

	.globl fd_popcnt_same
	.type fd_popcnt_same,@function
fd_popcnt_same:                 # the destination is the source
	mov ecx, 10
.Lfd_popcnt_same:
	popcnt rax, rax
	add rsi, rax
	dec ecx
	jnz .Lfd_popcnt_same
	ret
	.size fd_popcnt_same, .-fd_popcnt_same

	.globl fd_tzcnt
	.type fd_tzcnt,@function
fd_tzcnt:
	mov ecx, 10
.Lfd_tzcnt:
	tzcnt rax, rdi
	add rsi, rax
	dec ecx
	jnz .Lfd_tzcnt
	ret
	.size fd_tzcnt, .-fd_tzcnt

	.globl fd_vpermd
	.type fd_vpermd,@function
fd_vpermd:                      # plain, merge-masked and zero-masked forms
	mov ecx, 10
.Lfd_vpermd:
	vpermd zmm0, zmm1, zmm2
	vpermd zmm3 {k1}, zmm1, zmm2
	vpermd zmm4 {k1} {z}, zmm1, zmm2
	vpaddd zmm5, zmm0, zmm3
	vpaddd zmm5, zmm5, zmm4
	dec ecx
	jnz .Lfd_vpermd
	ret
	.size fd_vpermd, .-fd_vpermd

	.globl pr_carried
	.type pr_carried,@function
pr_carried:                     # al keeps the upper bits of the last iteration's rax
	mov ecx, 10
.Lpr_carried:
	mov al, byte ptr [rdi]
	add rsi, rax
	dec ecx
	jnz .Lpr_carried
	ret
	.size pr_carried, .-pr_carried

	.globl pr_same_pass
	.type pr_same_pass,@function
pr_same_pass:                   # rax written earlier in the same iteration
	mov ecx, 10
.Lpr_same_pass:
	lea rax, [rdi + 8]
	mov al, byte ptr [rdi]
	add rsi, rax
	dec ecx
	jnz .Lpr_same_pass
	ret
	.size pr_same_pass, .-pr_same_pass

	.globl pr_zeroed
	.type pr_zeroed,@function
pr_zeroed:                      # zeroed first: no merge
	mov ecx, 10
.Lpr_zeroed:
	xor eax, eax
	mov al, byte ptr [rdi]
	add rsi, rax
	dec ecx
	jnz .Lpr_zeroed
	ret
	.size pr_zeroed, .-pr_zeroed

	.globl pr_flags
	.type pr_flags,@function
pr_flags:                       # the compare that sete waits for reads dl already
	mov ecx, 10
.Lpr_flags:
	cmp dl, 0xff
	sete dl
	add rsi, rdx
	dec ecx
	jnz .Lpr_flags
	ret
	.size pr_flags, .-pr_flags

	.globl pr_flags_other
	.type pr_flags_other,@function
pr_flags_other:                 # the compare reads cl: the merge waits for rdx's old value
	mov ecx, 10
.Lpr_flags_other:
	cmp cl, 0xff
	sete dl
	add rsi, rdx
	dec ecx
	jnz .Lpr_flags_other
	ret
	.size pr_flags_other, .-pr_flags_other

	.globl pr_mov16
	.type pr_mov16,@function
pr_mov16:                       # a 16-bit immediate into a loop-carried register
	mov ecx, 10
.Lpr_mov16:
	mov ax, 0x1234
	add rsi, rax
	dec ecx
	jnz .Lpr_mov16
	ret
	.size pr_mov16, .-pr_mov16
