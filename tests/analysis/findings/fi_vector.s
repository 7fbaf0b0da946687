# Code for the vector unit findings: dirty upper state at calls, returns and
# around legacy SSE, gathers, compresses, 512-bit and EVEX-only-256 code.
	.intel_syntax noprefix
	.text

	.globl vz_call
	.type vz_call,@function
vz_call:                                # dirty at the call; clean after it
	vaddps ymm8, ymm8, ymm9
	call ext_fn
	addps xmm2, xmm3
	ret
	.size vz_call, .-vz_call

	.globl vz_cleaned
	.type vz_cleaned,@function
vz_cleaned:
	vaddps ymm0, ymm0, ymm1
	vzeroupper
	call ext_fn
	ret
	.size vz_cleaned, .-vz_cleaned

	.globl vz_xmm
	.type vz_xmm,@function
vz_xmm:                                 # 128-bit VEX never dirties the state
	vaddps xmm0, xmm0, xmm1
	call ext_fn
	addps xmm2, xmm3
	ret
	.size vz_xmm, .-vz_xmm

	.globl vz_mix
	.type vz_mix,@function
vz_mix:                                 # SSE after 256-bit VEX; exits while dirty
	vaddps ymm8, ymm8, ymm9
	addps xmm2, xmm3
	test edi, edi
	jne .Lvz_mix_tail
	mulps xmm2, xmm3
	ret
.Lvz_mix_tail:
	subps xmm2, xmm3                # still dirty on the way past the return
	jmp ext_fn
	.size vz_mix, .-vz_mix

	.globl vz_ret_result
	.type vz_ret_result,@function
vz_ret_result:                          # the result is the upper state: no vzeroupper
	vmulpd ymm0, ymm0, ymm0
	ret
	.size vz_ret_result, .-vz_ret_result

	.globl vz_ret_other
	.type vz_ret_other,@function
vz_ret_other:                           # ymm0 is the result, ymm2 dirties the state
	vmulpd ymm2, ymm0, ymm0
	vmovupd ymmword ptr [rdi], ymm2
	vmulpd ymm0, ymm0, ymm0
	ret
	.size vz_ret_other, .-vz_ret_other

	.globl vz_pass_args
	.type vz_pass_args,@function
vz_pass_args:                           # ymm arguments passed to a call and a tail jump
	vaddpd ymm0, ymm0, ymm0
	call ext_fn
	vaddpd ymm1, ymm1, ymm1
	jmp ext_fn
	.size vz_pass_args, .-vz_pass_args

	.globl vz_narrowed
	.type vz_narrowed,@function
vz_narrowed:                            # a 128-bit VEX write zeroes ymm8's upper half,
	vaddpd ymm8, ymm8, ymm8         # but the state stays dirty
	vaddpd xmm8, xmm8, xmm8
	call ext_fn
	ret
	.size vz_narrowed, .-vz_narrowed

	# Hand-written vector code's own convention: the caller hands ymm8-ymm10
	# to a local helper, which gives its results back in ymm8 and ymm9.
	.type vc_helper,@function
vc_helper:
	vpxor ymm8, ymm8, ymm10
	vpxor ymm9, ymm9, ymm10
	ret
	.size vc_helper, .-vc_helper

	.globl vc_caller
	.type vc_caller,@function
vc_caller:
	vmovdqu ymm8, ymmword ptr [rdi]
	vmovdqu ymm9, ymmword ptr [rdi + 32]
	vmovdqu ymm10, ymmword ptr [rdi + 64]
	call vc_helper
	vmovdqu ymmword ptr [rsi], ymm8
	vmovdqu ymmword ptr [rsi + 32], ymm9
	vzeroupper
	ret
	.size vc_caller, .-vc_caller

	# The same call, then a return with the state the helper left: dirty.
	.globl vc_leaves_dirty
	.type vc_leaves_dirty,@function
vc_leaves_dirty:
	vmovdqu ymm8, ymmword ptr [rdi]
	vmovdqu ymm9, ymmword ptr [rdi + 32]
	vmovdqu ymm10, ymmword ptr [rdi + 64]
	call vc_helper
	vmovdqu ymmword ptr [rsi], ymm8
	ret
	.size vc_leaves_dirty, .-vc_leaves_dirty

	# A local function that reads no vector register: the call runs dirty.
	.type vc_scalar,@function
vc_scalar:
	mov eax, 1
	ret
	.size vc_scalar, .-vc_scalar

	.globl vc_scalar_call
	.type vc_scalar_call,@function
vc_scalar_call:
	vmovdqu ymm8, ymmword ptr [rdi]
	call vc_scalar
	vmovdqu ymmword ptr [rsi], ymm8
	vzeroupper
	ret
	.size vc_scalar_call, .-vc_scalar_call

	# The shape of libmvec's special-value path: the scalar calls of the loop
	# run after a vzeroupper; the 256-bit reload of the result lies between
	# them in address order, on the way out only.
	.globl vz_paths
	.type vz_paths,@function
vz_paths:
	vmovupd ymmword ptr [rsp - 64], ymm0
	vzeroupper
	xor r12d, r12d
	jmp .Lvz_paths_loop
.Lvz_paths_out:
	vmovupd ymm0, ymmword ptr [rsp - 64]
	ret
.Lvz_paths_loop:
	call ext_fn
	inc r12d
	cmp r12d, 4
	jl .Lvz_paths_loop
	jmp .Lvz_paths_out
	.size vz_paths, .-vz_paths

	# The same without the vzeroupper: the call runs dirty on its first way in.
	.globl vz_paths_dirty
	.type vz_paths_dirty,@function
vz_paths_dirty:
	vmovupd ymm8, ymmword ptr [rsp - 64]
	xor r12d, r12d
	jmp .Lvz_paths_dirty_loop
.Lvz_paths_dirty_out:
	vzeroupper
	ret
.Lvz_paths_dirty_loop:
	call ext_fn
	inc r12d
	cmp r12d, 4
	jl .Lvz_paths_dirty_loop
	jmp .Lvz_paths_dirty_out
	.size vz_paths_dirty, .-vz_paths_dirty

	.globl ga_four
	.type ga_four,@function
ga_four:
	vpgatherdd ymm0, [rdi + ymm1*4], ymm2
	vgatherdps ymm3, [rdi + ymm1*4], ymm2
	vpgatherdd xmm0, [rdi + xmm1*4], xmm2
	vgatherdps xmm3, [rdi + xmm1*4], xmm2
	vzeroupper
	ret
	.size ga_four, .-ga_four

	.globl cs_forms
	.type cs_forms,@function
cs_forms:                               # two memory destinations, one register destination
	vpcompressd zmm1 {k1}, zmm0
	vpcompressd zmmword ptr [rdi] {k1}, zmm0
	vcompressps ymmword ptr [rdi] {k1}, ymm0
	vzeroupper
	ret
	.size cs_forms, .-cs_forms

	.globl cs_register
	.type cs_register,@function
cs_register:
	vpcompressd zmm1 {k1}, zmm0
	vcompressps ymm2 {k1}, ymm0
	vzeroupper
	ret
	.size cs_register, .-cs_register

	.globl w512
	.type w512,@function
w512:                                   # one zmm instruction after narrower EVEX code
	vpaddd ymm16, ymm17, ymm18
	vpaddd zmm0, zmm1, zmm2
	vzeroupper
	ret
	.size w512, .-w512

	.globl evex256
	.type evex256,@function
evex256:                                # EVEX on xmm and ymm only
	vpaddd xmm0, xmm1, xmm2
	vpaddd ymm16, ymm17, ymm18
	vpaddd xmm17 {k1}, xmm18, xmm19
	vzeroupper
	ret
	.size evex256, .-evex256
