# Symbols of every kind that the symbol table keeps or leaves out, and
# relocations that name their targets.
        .text
        .globl  first
        .type   first,@function
first:                                  # size 0: sized to `second` (0x40)
        .fill   0x40, 1, 0x90
        .globl  second
        .type   second,@function
        .size   second, 0x30            # keeps its size although `third` starts earlier
second:
        call    _Z3foov
        leaq    .rodata.str+0x40(%rip), %rax
        .fill   0x10, 1, 0x90
        .type   third,@function
third:                                   # 0x20 bytes into `second`
        .fill   0x10, 1, 0x90

        # Constructor aliases and a marker at one address.
        .globl  _ZN1SC2Ev
        .type   _ZN1SC2Ev,@function
        .globl  _ZN1SC1Ev
        .type   _ZN1SC1Ev,@function
        .type   zz_alias,@function
qelt.begin.hot.0:
_ZN1SC2Ev:
_ZN1SC1Ev:
zz_alias:
        ret
        .fill   0xf, 1, 0x90

        .type   foo.cold,@function
foo.cold:
        ret
        .type   _Z3barv.constprop.0,@function
_Z3barv.constprop.0:
        ret
        .type   ".func.1",@function
".func.1":
        ret
        .type   _under,@function
_under:
        nop
qelt.begin:                              # no trailing dot, no type: left out
        nop
        .type   vfunc,@function
vfunc:
        .symver vfunc, vfunc@@V1
        nop
qelt.opaque.x.0:
        nop
        .type   last,@function
last:                                    # size 0, last of .text: to the section's end
        .fill   0x30, 1, 0x90

        # A second code section that also starts at 0.
        .section .text.other,"ax",@progbits
        .type   other,@function
        .size   other, 6
other:
        call    _Z3foov
        ret
        .fill   0xa, 1, 0x90             # a gap after `other`
        .type   other2,@function
other2:
        ret

        # Demangled names of exactly 60 and 61 characters.
        .section .text.long,"ax",@progbits
        .type   _ZN53aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3fooEv,@function
_ZN53aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3fooEv:
        nop
        .type   _ZN54bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb3fooEv,@function
_ZN54bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb3fooEv:
        nop
        nop

        # Hand-written functions without a size: each ends where the code
        # its entry reaches does.
        .section .text.sizeless,"ax",@progbits
        .type   with_table,@function
with_table:                              # a constant table after the last return
        testl   %edi, %edi
        je      1f
        movl    $1, %eax
        ret
1:      xorl    %eax, %eax               # reached past a return
        ret
        int3
        .byte   0x22, 0xae, 0x28, 0xd7, 0x98, 0x2f, 0x8a, 0x42, 0xcd, 0x65, 0xef, 0x23
        .type   jumps_away,@function
jumps_away:                              # a jump table's targets are unknown: up to the next
        jmpq    *(%rdi)
        .byte   0x0f, 0x0b
        .type   tail,@function
tail:                                    # a tail jump leaves the function
        jmp     first
        .fill   4, 1, 0xcc

        .section .rodata.str,"a",@progbits
        .fill   0x80, 1, 0

        .data
        .type   data_obj,@object
data_obj:
        .quad   first                    # a relocation in a data section
        .type   func_in_data,@function
func_in_data:
        .quad   0
qelt.begin.cold.0:
        .quad   0

        .globl  abs_sym
        .type   abs_sym,@function
        .set    abs_sym, 0x1234
        .type   undefined_fn,@function
        .globl  undefined_fn
        .quad   undefined_fn
