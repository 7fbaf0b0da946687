# A COFF object: calls and returns under the Windows x64 conventions.
        .intel_syntax noprefix
        .text
        .def call_mem; .scl 2; .type 32; .endef
        .globl call_mem
call_mem:
        call qword ptr [rip + cpool]
        .def ret_plain; .scl 2; .type 32; .endef
        .globl ret_plain
ret_plain:
        ret
        .data
cpool:
        .quad 0
