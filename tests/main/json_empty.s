# Code without any function symbol.
        .text
        nop
        ret
