# Function symbols over the start of .text only: two functions with the
# padding between them, then code that no symbol covers.
        .text
        .globl  covered
        .type   covered,@function
covered:
        ret
        .size   covered, 1
        .p2align 4
        .globl  second
        .type   second,@function
second:
        ret
        .size   second, 1
        .p2align 4
        .rept   40
        addl    $1, %eax
        .endr
        ret
