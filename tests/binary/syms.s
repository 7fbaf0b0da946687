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
        ret
qelt.begin:                              # no trailing dot, no type: left out
        nop
        .type   vfunc,@function
vfunc:
        .symver vfunc, vfunc@@V1
        ret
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
