# Two builds of the same code whose debug information places the loops as
# different compilers do; build B is assembled with --defsym B_BUILD=1.
# - dowhile: a long do-while headed at its body's first line in A and at its
#   condition in B;
# - decode: a rotated loop whose head and back edge come from a helper
#   inlined at line 1271 in A (its body from decode), from line 1271 of
#   decode itself in B;
# - selfish: in A the function's code is described as inlined into the
#   function itself at its declaration line, as gcc does for some clones;
# - remap: one source loop (line 273) as an unrolled scalar loop and its
#   remainder in A, and in B as a vector loop, its vector epilogue, an
#   unrolled scalar fallback (taken when the arrays overlap) and a scalar
#   remainder.
        .intel_syntax noprefix
        .file 1 "/qelt-src/diff" "frames.c"
        .file 2 "/qelt-src/diff" "bits.h"
        .text
.Ltext_begin:

        .globl dowhile
        .type dowhile,@function
dowhile:
        .loc 1 165
        xor eax, eax
.Ldw_head:
.ifdef B_BUILD
        .loc 1 222
.else
        .loc 1 170
.endif
        add eax, dword ptr [rdi]
        .loc 1 190
        add rdi, 4
.ifdef B_BUILD
        .loc 1 178
.else
        .loc 1 222
.endif
        cmp rdi, rsi
        jb .Ldw_head
        .loc 1 224
        ret
.Ldw_end:
        .size dowhile, .-dowhile

        .globl decode
        .type decode,@function
decode:
        .loc 1 1265
        xor eax, eax
.Ldec_begin:
.ifdef B_BUILD
        .loc 1 1271
.else
        .loc 2 404
.endif
        movzx ecx, byte ptr [rdi]
.Ldec_head_end:
        .loc 1 1272
        add eax, ecx
        imul eax, eax, 33
        xor eax, 7
.Ldec_latch:
.ifdef B_BUILD
        .loc 1 1271
.else
        .loc 2 405
.endif
        inc rdi
        cmp rdi, rsi
        jb .Ldec_begin
.Ldec_loop_end:
        .loc 1 1275
        ret
.Ldec_end:
        .size decode, .-decode

        .globl selfish
        .type selfish,@function
selfish:
        .loc 1 2064
        xor eax, eax
.Lself_begin:
        .loc 1 2134
        add eax, dword ptr [rdi]
        add rdi, 4
        cmp rdi, rsi
        jb .Lself_begin
.Lself_loop_end:
        .loc 1 2140
        ret
.Lself_end:
        .size selfish, .-selfish

        # remap(out = rdi, table = rsi, symbols = rdx, n = rcx, base = r8d)
        .macro scalar_step off
        mov r10d, dword ptr [rdx + 4*rax + \off]
        mov r10d, dword ptr [rsi + 4*r10]
        add r10d, r8d
        mov dword ptr [rdi + 4*rax + \off], r10d
        .endm

        .globl remap
        .type remap,@function
remap:
        .loc 1 270
        xor eax, eax
.ifdef B_BUILD
        lea r9, [rdi + 4*rcx]
        cmp r9, rdx
        jbe .Lvec_start
        lea r9, [rdx + 4*rcx]
        cmp r9, rdi
        ja .Lfallback
.Lvec_start:
        vmovd xmm2, r8d
        vpbroadcastd ymm2, xmm2
        mov r9, rcx
        and r9, -8
        je .Lepi_start
.Lvec:
        .loc 1 273
        vmovdqu ymm0, ymmword ptr [rdx + 4*rax]
        vpcmpeqd ymm3, ymm3, ymm3
        vpgatherdd ymm1, dword ptr [rsi + 4*ymm0], ymm3
        vpaddd ymm1, ymm1, ymm2
        vmovdqu ymmword ptr [rdi + 4*rax], ymm1
        add rax, 8
        cmp rax, r9
        jb .Lvec
.Lepi_start:
        .loc 1 270
        mov r9, rcx
        and r9, -4
        cmp rax, r9
        jae .Lrem_start
.Lepi:
        .loc 1 273
        vmovdqu xmm0, xmmword ptr [rdx + 4*rax]
        vpcmpeqd xmm3, xmm3, xmm3
        vpgatherdd xmm1, dword ptr [rsi + 4*xmm0], xmm3
        vpaddd xmm1, xmm1, xmm2
        vmovdqu xmmword ptr [rdi + 4*rax], xmm1
        add rax, 4
        cmp rax, r9
        jb .Lepi
        jmp .Lrem_start
.Lfallback:
.endif
        .loc 1 270
        mov r9, rcx
        and r9, -4
        je .Lrem_start
.Lmain:
        .loc 1 273
        scalar_step 0
        scalar_step 4
        scalar_step 8
        scalar_step 12
        add rax, 4
        cmp rax, r9
        jb .Lmain
.Lrem_start:
        .loc 1 270
        cmp rax, rcx
        jae .Ldone
.Lrem:
        .loc 1 273
        scalar_step 0
        inc rax
        cmp rax, rcx
        jb .Lrem
.Ldone:
        .loc 1 276
.ifdef B_BUILD
        vzeroupper
.endif
        ret
.Lremap_end:
        .size remap, .-remap
.Ltext_end:

        .section .debug_abbrev,"",@progbits
        .uleb128 1, 0x11, 1             # compile_unit, children
        .uleb128 0x03, 0x08             # name string
        .uleb128 0x1b, 0x08             # comp_dir string
        .uleb128 0x10, 0x17             # stmt_list sec_offset
        .uleb128 0x11, 0x01             # low_pc addr
        .uleb128 0x12, 0x06             # high_pc data4
        .uleb128 0, 0
        .uleb128 2, 0x2e, 1             # subprogram with code, children
        .uleb128 0x03, 0x08             # name
        .uleb128 0x11, 0x01
        .uleb128 0x12, 0x06
        .uleb128 0, 0
        .uleb128 3, 0x2e, 0             # abstract subprogram
        .uleb128 0x03, 0x08             # name
        .uleb128 0x3b, 0x05             # decl_line data2
        .uleb128 0x20, 0x0b             # inline data1
        .uleb128 0, 0
        .uleb128 4, 0x2e, 1             # subprogram with code of an abstract one
        .uleb128 0x31, 0x13             # abstract_origin ref4
        .uleb128 0x11, 0x01
        .uleb128 0x12, 0x06
        .uleb128 0, 0
        .uleb128 5, 0x1d, 0             # inlined_subroutine
        .uleb128 0x31, 0x13             # abstract_origin ref4
        .uleb128 0x11, 0x01
        .uleb128 0x12, 0x06
        .uleb128 0x58, 0x0b             # call_file data1
        .uleb128 0x59, 0x05             # call_line data2
        .uleb128 0, 0
        .uleb128 0

        .section .debug_info,"",@progbits
.Lcu:
        .long .Lcu_end - .Lcu_start
.Lcu_start:
        .short 4
        .long 0                         # abbrev offset
        .byte 8
        .uleb128 1
        .asciz "frames.c"
        .asciz "/qelt-src/diff"
        .long 0                         # the line table starts its section
        .quad .Ltext_begin
        .long .Ltext_end - .Ltext_begin

.Lreload = . - .Lcu
        .uleb128 3
        .asciz "reload"
        .short 400
        .byte 3                         # declared inline, inlined
.Lselfish = . - .Lcu
        .uleb128 3
        .asciz "selfish"
        .short 2064
        .byte 1                         # inlined

        .uleb128 2
        .asciz "dowhile"
        .quad dowhile
        .long .Ldw_end - dowhile
        .byte 0

        .uleb128 2
        .asciz "decode"
        .quad decode
        .long .Ldec_end - decode
.ifndef B_BUILD
        # The helper's code at the loop's head and at its back edge.
        .uleb128 5
        .long .Lreload
        .quad .Ldec_begin
        .long .Ldec_head_end - .Ldec_begin
        .byte 1
        .short 1271
        .uleb128 5
        .long .Lreload
        .quad .Ldec_latch
        .long .Ldec_loop_end - .Ldec_latch
        .byte 1
        .short 1271
.endif
        .byte 0

.ifdef B_BUILD
        .uleb128 2
        .asciz "selfish"
        .quad selfish
        .long .Lself_end - selfish
.else
        .uleb128 4
        .long .Lselfish
        .quad selfish
        .long .Lself_end - selfish
        .uleb128 5
        .long .Lselfish
        .quad .Lself_begin
        .long .Lself_loop_end - .Lself_begin
        .byte 1
        .short 2064
.endif
        .byte 0

        .uleb128 2
        .asciz "remap"
        .quad remap
        .long .Lremap_end - remap
        .byte 0

        .byte 0                         # end of the unit's children
.Lcu_end:
