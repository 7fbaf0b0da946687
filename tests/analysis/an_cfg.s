# Small functions whose control flow the block and loop tests check. The
# functions are local so that jumps between them need no relocation.
        .intel_syntax noprefix
        .text
        .macro fn name
        .type \name,@function
\name:
        .endm

fn cf_jcc_next
        test edi, edi
        je 1f
1:      ret
        .size cf_jcc_next, .-cf_jcc_next

fn cf_tail
        test edi, edi
        jne cf_callee
        call cf_callee
        mov edi, 1
        jmp cf_callee
        .size cf_tail, .-cf_tail

fn cf_callee
        ret
        .size cf_callee, .-cf_callee

fn cf_indirect
        test edi, edi
        je 1f
        jmp rax
1:      ret
        .size cf_indirect, .-cf_indirect

fn cf_ud2
        test edi, edi
        je 1f
        ud2
1:      ret
        .size cf_ud2, .-cf_ud2

fn cf_mid_insn
        test edi, edi
        je 1f+1
1:      mov eax, 0x12345678
        ret
        .size cf_mid_insn, .-cf_mid_insn

fn cf_self
1:      dec edi
        jne 1b
        ret
        .size cf_self, .-cf_self

fn cf_continue
        xor eax, eax
1:      add eax, 1
        test eax, 1
        jne 1b
        cmp eax, 100
        jl 1b
        ret
        .size cf_continue, .-cf_continue

fn cf_bottom_test
        xor eax, eax
        jmp 2f
1:      add eax, 2
2:      cmp eax, edi
        jl 1b
        ret
        .size cf_bottom_test, .-cf_bottom_test

fn cf_nested
        xor eax, eax
1:      xor ecx, ecx
2:      inc ecx
        cmp ecx, 10
        jl 2b
3:      dec edx
        jne 3b
        inc eax
        cmp eax, edi
        jl 1b
        ret
        .size cf_nested, .-cf_nested

fn cf_irreducible
        test edi, edi
        je 2f
1:      inc eax
        jmp 2f
2:      dec edi
        jne 1b
        ret
        .size cf_irreducible, .-cf_irreducible

fn cf_padding
        ret
        nop
        nop word ptr [rax + rax]
        .size cf_padding, .-cf_padding

fn cf_spin
        ret
1:      pause
        jmp 1b
        .size cf_spin, .-cf_spin

# A spin loop that only enters itself, with a real loop behind it.
fn cf_spin_behind
        ret
1:      dec ecx
        jnz 1b
2:      inc eax
        cmp eax, 10
        jae 3f
        jmp 2b
3:      ret
        .size cf_spin_behind, .-cf_spin_behind

fn cf_unreachable
        ret
        xor eax, eax
1:      inc eax
        cmp eax, 3
        jl 1b
        ret
        .size cf_unreachable, .-cf_unreachable
