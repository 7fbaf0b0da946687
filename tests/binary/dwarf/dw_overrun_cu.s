# A unit whose own entry holds a block far longer than its section, followed
# by a value of variable length: LLVM reads the first entry of every unit
# when it builds its address table, so the file's DWARF cannot be used.
        .text
        .globl o_f
        .type o_f,@function
o_f:
        .fill 15, 1, 0x90
        ret
        .size o_f, 16

        .section .debug_abbrev,"",@progbits
        .uleb128 1, 0x11, 0             # compile_unit
        .uleb128 0x25, 0x09             # producer, block
        .uleb128 0x13, 0x0f             # language, udata
        .uleb128 0x11, 0x01
        .uleb128 0x12, 0x06
        .uleb128 0, 0
        .uleb128 0

        .section .debug_info,"",@progbits
        .long .Lcu_end - .Lcu_start
.Lcu_start:
        .short 4
        .long 0
        .byte 8
        .uleb128 1
        .uleb128 0x7fffffff
        .uleb128 12
        .quad o_f
        .long 16
.Lcu_end:
