# A unit whose second entry holds a number written as a run of 48
# continuation bytes: far more than the ten that hold 64 bits. The unit is
# unusable; the unit before it still answers.
        .text
        .globl l_ok
        .type l_ok,@function
l_ok:
        .fill 15, 1, 0x90
        ret
        .size l_ok, 16
        .globl l_long
        .type l_long,@function
l_long:
        .fill 15, 1, 0x90
        ret
        .size l_long, 16

        .section .debug_abbrev,"",@progbits
        .uleb128 1, 0x11, 1             # compile_unit
        .uleb128 0x03, 0x08
        .uleb128 0, 0
        .uleb128 2, 0x2e, 1             # subprogram
        .uleb128 0x03, 0x08
        .uleb128 0x11, 0x01
        .uleb128 0x12, 0x06
        .uleb128 0x40, 0x18
        .uleb128 0x3b, 0x0f             # decl_line, udata
        .uleb128 0, 0
        .uleb128 3, 0x34, 0             # variable
        .uleb128 0x02, 0x18
        .uleb128 0x49, 0x13
        .uleb128 0, 0
        .uleb128 4, 0x24, 0             # base_type
        .uleb128 0x0b, 0x0b
        .uleb128 0, 0
        .uleb128 0

        .section .debug_info,"",@progbits
.Lcu1:
        .long .Lcu1_end - .Lcu1_start
.Lcu1_start:
        .short 4
        .long 0
        .byte 8
        .uleb128 1
        .asciz "ok.c"
.Lint1 = . - .Lcu1
        .uleb128 4
        .byte 4
        .uleb128 2
        .asciz "l_ok"
        .quad l_ok
        .long 16
        .uleb128 1
        .byte 0x9c
        .uleb128 3                      # decl_line 3
        .uleb128 3
        .uleb128 2
        .byte 0x91, 0x7c
        .long .Lint1
        .byte 0
        .byte 0
.Lcu1_end:

.Lcu2:
        .long .Lcu2_end - .Lcu2_start
.Lcu2_start:
        .short 4
        .long 0
        .byte 8
        .uleb128 1
        .asciz "long.c"
.Lint2 = . - .Lcu2
        .uleb128 4
        .byte 4
        .uleb128 2
        .asciz "l_long"
        .quad l_long
        .long 16
        .uleb128 1
        .byte 0x9c
        .fill 48, 1, 0x80               # decl_line: 48 continuation bytes
        .byte 0
        .uleb128 3
        .uleb128 2
        .byte 0x91, 0x7c
        .long .Lint2
        .byte 0
        .byte 0
.Lcu2_end:
