# Two builds of a few hand-written functions: assembled once as build A and
# once with --defsym BUILD_B=1.
        .intel_syntax noprefix
        .text

# Eleven instructions; build B replaces the tenth (add by sub).
        .globl  lane
        .type   lane,@function
lane:
        mov     eax, edi
        add     eax, esi
        imul    eax, edx
        sub     eax, ecx
        xor     eax, r8d
        and     eax, r9d
        or      eax, edi
        shl     eax, 2
        lea     eax, [rax + rsi]
.ifdef BUILD_B
        sub     eax, 1
.else
        add     eax, 1
.endif
        ret
        .size   lane, .-lane

# f and its cold part, in the other order in build B.
.ifdef BUILD_B
        .type   f.cold,@function
f.cold:
        mov     eax, -1
        ret
        .size   f.cold, .-f.cold
.endif

        .globl  f
        .type   f,@function
f:
        test    edi, edi
        je      f.cold
        lea     eax, [rdi + 1]
        ret
        .size   f, .-f

.ifndef BUILD_B
        .type   f.cold,@function
f.cold:
        mov     eax, -1
        ret
        .size   f.cold, .-f.cold
.endif

# Two loops, the same in both builds; the tests set their bounds.
        .globl  two_loops
        .type   two_loops,@function
two_loops:
        xor     eax, eax
1:      add     eax, 1
        cmp     eax, edi
        jl      1b
2:      sub     eax, 2
        cmp     eax, esi
        jg      2b
        ret
        .size   two_loops, .-two_loops
