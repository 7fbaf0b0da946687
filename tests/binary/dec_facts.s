# One instruction per function symbol; the facts test decodes each symbol's
# first instruction.
        .intel_syntax noprefix
        .text
        .macro case name
        .globl \name
        .type \name,@function
\name:
        .endm

case xor_same
        xor eax, eax
case xor_diff
        xor eax, ecx
case sub_same64
        sub rax, rax
case pxor_same
        pxor xmm0, xmm0
case pxor_diff
        pxor xmm0, xmm1
case vpxor_same
        vpxor xmm0, xmm1, xmm1
case vpxor_diff_ymm
        vpxor ymm0, ymm1, ymm2
case vpxord_zmm_same
        vpxord zmm3, zmm3, zmm3
case vpcmpeqd_same
        vpcmpeqd xmm2, xmm1, xmm1
case cvtsi2sd_legacy
        cvtsi2sd xmm0, eax
case cvtsi2sd_vex
        vcvtsi2sd xmm0, xmm1, rax
case vsqrtsd_evex
        vsqrtsd xmm16, xmm17, xmm18
case vsqrtsd_masked
        vsqrtsd xmm0 {k1}, xmm1, xmm2
case vsqrtsd_zero_masked
        vsqrtsd xmm0 {k1} {z}, xmm1, xmm2
case vaddps_masked
        vaddps zmm0 {k2}, zmm1, zmm2
case vzeroupper
        vzeroupper
case kmov_kk
        kmovw k1, k2
case kmov_kr
        kmovw k1, eax
case kmov_rk
        kmovq rcx, k3
case kmov_km
        kmovw k1, word ptr [rdi]
case kmov_mk
        kmovd dword ptr [rsi + 4], k5
case kxnor_same
        kxnorw k1, k1, k1
case kxnor_diff
        kxnorw k1, k2, k3
case vpternlog_ff
        vpternlogd zmm0, zmm0, zmm0, 0xff
case vpternlog_96
        vpternlogd zmm0, zmm1, zmm2, 0x96
case lock_add
        lock add dword ptr [rdi], eax
case rep_movsb
        rep movsb
case mov_store
        mov qword ptr [rsp + 8], rax
case mov_load
        mov rax, qword ptr [rsp + 8]
case mov_indexed
        mov ecx, dword ptr fs:[rbx + 4*rdx - 16]
case lea_rip
        lea rax, [rip + cpool]
case lea_index
        lea rcx, [rdi + 8*rsi + 3]
case leave
        leave
case vmovaps_rr
        vmovaps xmm0, xmm1
case vmovaps_cpool
        vmovaps xmm0, xmmword ptr [rip + cpool]
case vmovaps_base
        vmovaps xmm0, xmmword ptr [rdi]
case vmovd_gpr_to_vec
        vmovd xmm0, eax
case vmovmskps
        vmovmskps eax, xmm0
case vpbroadcastd_gpr
        vpbroadcastd xmm1, eax
case vpbroadcastd_cpool
        vpbroadcastd ymm1, dword ptr [rip + cpool]
case vextracti128
        vextracti128 xmm0, ymm1, 1
case vpmovqd
        vpmovqd ymm0, zmm1
case packssdw
        packssdw xmm0, xmm1
case vgatherdps
        vgatherdps ymm0, dword ptr [rdi + 4*ymm1], ymm2
case mov8_partial
        mov al, bl
case movaps_rr
        movaps xmm0, xmm1
case prefixed_sse
        .byte 0x66, 0xf2, 0x0f, 0x58, 0xc1
case xop_vpcmov
        vpcmov xmm0, xmm1, xmm2, xmm3
case apx_add_ndd
        add rax, rbx, rcx
case apx_rex2_mov
        mov r16, rax
case apx_push2
        push2 rax, rbx
case cmp_rr
        cmp eax, ecx
case test_ri
        test bl, 1
case add_ri32
        add rax, 0x1000
case cmpxchg8b
        cmpxchg8b qword ptr [rdi]
case addps_rr
        addps xmm0, xmm1
case andn
        andn eax, ebx, ecx
case int3
        int3
case hlt
        hlt
case ud2
        ud2
case int_imm
        int 0x80
case pop_rbx
        pop rbx
case popcnt
        popcnt eax, ecx
case nopl
        nop dword ptr [rax]
case jmp_reg
        jmp rax
case call_mem
        call qword ptr [rip + cpool]
case jne_fwd
        jne 1f
1:
case ret_plain
        ret
case zmm_load
        vmovups zmm1, zmmword ptr [rdi]
case fld_tbyte
        fld tbyte ptr [rdi]
        ret

        .section .rodata
cpool:
        .quad 0, 0, 0, 0
