# A DWARF 5 line table whose directory count is a run of 46 continuation
# bytes, more than the ten that hold 64 bits: the unit's lines and frames
# cannot be read.
        .text
        .globl line_long
        .type line_long,@function
line_long:
        .fill 15, 1, 0x90
        ret
        .size line_long, 16

        .section .debug_abbrev,"",@progbits
        .uleb128 1, 0x11, 1             # compile_unit
        .uleb128 0x10, 0x17             # stmt_list
        .uleb128 0x11, 0x01
        .uleb128 0x12, 0x06
        .uleb128 0, 0
        .uleb128 2, 0x2e, 0             # subprogram
        .uleb128 0x03, 0x08
        .uleb128 0x11, 0x01
        .uleb128 0x12, 0x06
        .uleb128 0x40, 0x18
        .uleb128 0, 0
        .uleb128 0

        .section .debug_info,"",@progbits
        .long .Lcu_end - .Lcu_start
.Lcu_start:
        .short 5
        .byte 1, 8
        .long 0
        .uleb128 1
        .long 0                         # the line table below
        .quad line_long
        .long 16
        .uleb128 2
        .asciz "line_long"
        .quad line_long
        .long 16
        .uleb128 1
        .byte 0x9c
        .byte 0
.Lcu_end:

        .section .debug_line,"",@progbits
        .long .Lline_end - .Lline_start
.Lline_start:
        .short 5
        .byte 8, 0
        .long .Lhdr_end - .Lhdr_start
.Lhdr_start:
        .byte 1, 1, 1, 0xfb, 14, 13
        .byte 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1
        .byte 1                         # directory entry formats
        .uleb128 1, 0x08                # path, string
        .fill 46, 1, 0x80               # directory count: 46 continuation bytes
        .byte 1
        .asciz "/src"
        .byte 1                         # file entry formats
        .uleb128 1, 0x08
        .uleb128 1
        .asciz "f.c"
.Lhdr_end:
        .byte 0, 9, 2                   # set address
        .quad line_long
        .byte 0x13                      # a row
        .byte 0, 1, 1                   # end of sequence
.Lline_end:
