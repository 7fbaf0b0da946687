# The escaping function of sp_slots.s with a DWARF description of the local
# whose address it takes: an 8-byte variable at CFA-0x20, which is exactly
# [rsp+0x30] after the prologue. Only those 8 bytes escape.
        .intel_syntax noprefix
        .text
        .globl sp_escape_dw
        .type sp_escape_dw,@function
sp_escape_dw:
        sub rsp, 0x48
        mov qword ptr [rsp + 0x38], rcx
        mov qword ptr [rsp + 0x8], rdx
        lea rdi, [rsp + 0x30]
        call sp_escape_dw_ext
        mov rcx, qword ptr [rsp + 0x38]
        mov rdx, qword ptr [rsp + 0x8]
        add rsp, 0x48
        ret
.Lfunc_end:
        .size sp_escape_dw, .Lfunc_end-sp_escape_dw

        .globl sp_escape_dw_ext
        .type sp_escape_dw_ext,@function
sp_escape_dw_ext:
        ret
        .size sp_escape_dw_ext, .-sp_escape_dw_ext

        .section .debug_abbrev,"",@progbits
.Labbrev:
        .uleb128 1              # compile unit, with children
        .uleb128 0x11
        .byte 1
        .uleb128 0x03, 0x08     # name, string
        .uleb128 0x11, 0x01     # low_pc, addr
        .uleb128 0x12, 0x06     # high_pc, data4
        .byte 0, 0
        .uleb128 2              # subprogram, with children
        .uleb128 0x2e
        .byte 1
        .uleb128 0x03, 0x08     # name
        .uleb128 0x11, 0x01     # low_pc
        .uleb128 0x12, 0x06     # high_pc
        .uleb128 0x40, 0x18     # frame_base, exprloc
        .byte 0, 0
        .uleb128 3              # variable
        .uleb128 0x34
        .byte 0
        .uleb128 0x03, 0x08     # name
        .uleb128 0x02, 0x18     # location, exprloc
        .uleb128 0x49, 0x13     # type, ref4
        .byte 0, 0
        .uleb128 4              # base type
        .uleb128 0x24
        .byte 0
        .uleb128 0x03, 0x08     # name
        .uleb128 0x0b, 0x0b     # byte_size, data1
        .uleb128 0x3e, 0x0b     # encoding, data1
        .byte 0, 0
        .byte 0

        .section .debug_info,"",@progbits
.Lcu:
        .long .Lcu_end - .Lcu_version
.Lcu_version:
        .short 4
        .long .Labbrev
        .byte 8
        .uleb128 1
        .asciz "sp_escape_dw.c"
        .quad sp_escape_dw
        .long .Lfunc_end - sp_escape_dw
        .uleb128 2
        .asciz "sp_escape_dw"
        .quad sp_escape_dw
        .long .Lfunc_end - sp_escape_dw
        .uleb128 1
        .byte 0x9c              # DW_OP_call_frame_cfa
        .uleb128 3
        .asciz "buf"
        .uleb128 2
        .byte 0x91, 0x60        # DW_OP_fbreg -32
        .long .Ltype - .Lcu
        .byte 0                 # end of the subprogram's children
.Ltype:
        .uleb128 4
        .asciz "long"
        .byte 8
        .byte 5
        .byte 0                 # end of the unit's children
.Lcu_end:
