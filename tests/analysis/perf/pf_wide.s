# A hostile loop: thousands of values carried through memory from one
# iteration to the next (each slot loaded at the top, stored at the bottom), quadratic work for a
# naive recurrence search.
        .intel_syntax noprefix
        .text
        .globl pf_wide
        .type pf_wide,@function
pf_wide:
1:
        .set off, 0
        .rept 12000
        mov rax, qword ptr [rdi + off]
        .set off, off + 8
        .endr
        .set off, 0
        .rept 12000
        mov qword ptr [rdi + off], rax
        .set off, off + 8
        .endr
        dec rcx
        jne 1b
        ret
        .size pf_wide, .-pf_wide
