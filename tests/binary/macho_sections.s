# Two code sections in a Mach-O object: the second does not start at 0, and
# its call's relocation offset counts from the section's start.
        .section __TEXT,__text,regular,pure_instructions
        .globl  _one
_one:
        callq   _callee
        retq
        .section __TEXT,__text2,regular,pure_instructions
        .globl  _two
_two:
        nop
        callq   _other_callee
        retq
        .subsections_via_symbols
