# Small functions compared with each other as if they were two builds of one
# function: a register change, a replaced instruction, a call that moved, and
# two mnemonic mixes.
        .intel_syntax noprefix
        .text
        .type   di_helper,@function
di_helper:
        ret

        .type   di_base,@function
di_base:
        push    rbx
        mov     eax, edi
        add     eax, esi
        imul    eax, edx
        pop     rbx
        ret

        .type   di_reg,@function         # the add reads ecx in place of esi
di_reg:
        push    rbx
        mov     eax, edi
        add     eax, ecx
        imul    eax, edx
        pop     rbx
        ret

        .type   di_repl,@function        # the add became a sub
di_repl:
        push    rbx
        mov     eax, edi
        sub     eax, esi
        imul    eax, edx
        pop     rbx
        ret

        .type   di_grown,@function       # two instructions more, one of them 3 bytes
di_grown:
        push    rbx
        mov     eax, edi
        add     eax, esi
        add     eax, 1
        nop
        imul    eax, edx
        pop     rbx
        ret

        .type   di_call_a,@function
di_call_a:
        call    di_helper
        ret

        .type   di_call_b,@function      # the same call from further away
di_call_b:
        call    di_helper
        ret

        .type   di_mix_a,@function       # add 3, mov 4, ret 1
di_mix_a:
        add     eax, 1
        add     eax, 2
        add     eax, 3
        mov     ecx, eax
        mov     edx, eax
        mov     esi, eax
        mov     edi, eax
        ret

        .type   di_mix_b,@function       # add 5, mov 1, ret 1
di_mix_b:
        add     eax, 1
        add     eax, 2
        add     eax, 3
        add     eax, 4
        add     eax, 5
        mov     ecx, eax
        ret
