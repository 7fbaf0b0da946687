# Small functions whose estimate units and paths the unit tests check.
        .intel_syntax noprefix
        .text
        .macro fn name
        .type \name,@function
\name:
        .endm

# A loop whose body holds one if/else.
fn pa_ifelse
        xor eax, eax
1:      test edi, 1
        je 2f
        add eax, 1
        jmp 3f
2:      sub eax, 1
3:      dec edi
        jne 1b
        ret
        .size pa_ifelse, .-pa_ifelse

# Four if/else in a row inside a loop: sixteen ways through.
fn pa_four
1:      test edi, 1
        je 2f
        inc eax
2:      test edi, 2
        je 3f
        inc ecx
3:      test edi, 4
        je 4f
        inc edx
4:      test edi, 8
        je 5f
        inc esi
5:      dec edi
        jne 1b
        ret
        .size pa_four, .-pa_four

# A loop left early by a break.
fn pa_break
        xor eax, eax
1:      cmp eax, esi
        je 2f
        inc eax
        jmp 1b
2:      ret
        .size pa_break, .-pa_break

# Straight code with one branch out of the region and a return.
fn pa_straight
        test edi, edi
        je 1f
        mov eax, 1
        ret
1:      xor eax, eax
        ret
        .size pa_straight, .-pa_straight

# A loop between two region markers.
fn pa_marked
        xor eax, eax
        mov ecx, edi
1:      add eax, ecx
        dec ecx
        jne 1b
        ret
        .size pa_marked, .-pa_marked
