# Crafted objects for the hostile-input tests, written as assembly into the
# build tree when the build is configured, then assembled like every other
# fixture.
set(hostile_dir ${CMAKE_CURRENT_BINARY_DIR}/hostile)
file(MAKE_DIRECTORY ${hostile_dir})

# One function whose symbol is `name`.
function(hostile_one_function out name)
  qelt_write_if_changed(${hostile_dir}/${out}.s
    "  .text\n  .globl ${name}\n  .type ${name},@function\n${name}:\n  ret\n  .size ${name}, 1\n")
  qelt_asm_fixture(${out}.o SRC ${hostile_dir}/${out}.s)
endfunction()

# _Z1f + P...P + i: a pointer nested once per P. The seed variant stays
# within the fuzzer's input size.
foreach(n IN ITEMS 100000 60000)
  string(REPEAT "P" ${n} ptrs)
  set(out hostile_deep_name)
  if(n LESS 100000)
    set(out hostile_deep_name_seed)
  endif()
  hostile_one_function(${out} "_Z1f${ptrs}i")
endforeach()

# _Z1f + A<int,int>, then 60 levels of A<previous, previous> through
# back-references: each level doubles the demangled text.
set(bomb "_Z1f1AIiiE")
foreach(level RANGE 1 60)
  # The previous level is substitution candidate `level` (S_ is A itself):
  # S<seq-id>_ with seq-id = level - 1 in base 36.
  math(EXPR id "${level} - 1")
  set(digits "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")
  set(seq "")
  while(TRUE)
    math(EXPR d "${id} % 36")
    string(SUBSTRING ${digits} ${d} 1 c)
    set(seq "${c}${seq}")
    math(EXPR id "${id} / 36")
    if(id EQUAL 0)
      break()
    endif()
  endwhile()
  string(APPEND bomb "S_IS${seq}_S${seq}_E")
endforeach()
hostile_one_function(hostile_bomb_name "${bomb}")

# 512 functions that each run from their own start to the end of .text.
set(text "  .text\n")
foreach(i RANGE 0 511)
  string(APPEND text "  .globl o${i}\n  .type o${i},@function\n  .size o${i}, .Lend - o${i}\n"
                     "o${i}:\n  .rept 53\n  addl $1, %eax\n  .endr\n  ret\n")
endforeach()
string(APPEND text ".Lend:\n")
qelt_write_if_changed(${hostile_dir}/hostile_overlap.s "${text}")
qelt_asm_fixture(hostile_overlap.o SRC ${hostile_dir}/hostile_overlap.s)

# One function with 8000 begin/end marker pairs of one NAME.
set(text "  .text\n  .globl mk\n  .type mk,@function\nmk:\n")
foreach(i RANGE 1 8000)
  string(APPEND text "qelt.begin.x.${i}:\n  nop\nqelt.end.x.${i}:\n")
endforeach()
string(APPEND text "  ret\n  .size mk, .-mk\n")
qelt_write_if_changed(${hostile_dir}/hostile_markers.s "${text}")
qelt_asm_fixture(hostile_markers.o SRC ${hostile_dir}/hostile_markers.s)

# One function of 6000 counted loops with bodies of a few kinds: paired with
# itself across two builds, comparing every loop of A with every loop of B
# takes more than 2 GB. Loop i counts down from i % 13 + 2 over one to three
# operations from i % 7 on (i is .Li in the text). The assembler repeats it: text appended 6000
# times in CMake makes the configure step take minutes.
string(CONCAT text "  .text\n  .globl big\n  .type big,@function\n"
  "  .macro op n\n"
  "  .if \\n == 0\n  addl %eax, %edx\n  .elseif \\n == 1\n  imull %esi, %edx\n"
  "  .elseif \\n == 2\n  xorl %edi, %eax\n  .elseif \\n == 3\n  subl %edx, %esi\n"
  "  .elseif \\n == 4\n  leal 1(%rax), %edx\n  .elseif \\n == 5\n  shll $1, %eax\n"
  "  .else\n  orl %esi, %edi\n  .endif\n  .endm\n"
  "big:\n  .set .Li, 0\n  .rept 6000\n  movl $(.Li % 13 + 2), %ecx\n1:\n  op (.Li % 7)\n"
  "  .if .Li % 3 >= 1\n  op ((.Li + 1) % 7)\n  .endif\n"
  "  .if .Li % 3 >= 2\n  op ((.Li + 2) % 7)\n  .endif\n"
  "  decl %ecx\n  jnz 1b\n  .set .Li, .Li + 1\n  .endr\n  ret\n  .size big, .-big\n")
qelt_write_if_changed(${hostile_dir}/hostile_loops.s "${text}")
qelt_asm_fixture(hostile_loops.o SRC ${hostile_dir}/hostile_loops.s)

# Debug information that names one source file through four spellings of
# its directory; the tests write the file (hostile_src4/nl.txt in the
# fixtures directory), 64 MB of mostly empty lines.
set(src4 ${QELT_FIXTURE_DIR}/hostile_src4)
set(text "  .file 1 \"${src4}\" \"nl.txt\"\n  .file 2 \"${src4}/.\" \"nl.txt\"\n"
         "  .file 3 \"${src4}/../hostile_src4\" \"nl.txt\"\n  .file 4 \"${src4}/./.\" \"nl.txt\"\n"
         "  .text\n.Lbegin:\n  .globl src4\n  .type src4,@function\nsrc4:\n")
foreach(k RANGE 1 4)
  string(APPEND text "  .loc ${k} ${k}\n  nop\n")
endforeach()
string(APPEND text "  ret\n  .size src4, .-src4\n.Lend:\n"
  "  .section .debug_abbrev,\"\",@progbits\n"
  "  .uleb128 1, 0x11, 1, 0x03, 0x08, 0x1b, 0x08, 0x10, 0x17, 0x11, 0x01, 0x12, 0x06, 0, 0\n"
  "  .uleb128 2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x06, 0, 0\n"
  "  .byte 0\n"
  "  .section .debug_info,\"\",@progbits\n"
  ".Lcu:\n  .long .Lcu_end - .Lcu_start\n.Lcu_start:\n  .short 4\n  .long 0\n  .byte 8\n"
  "  .uleb128 1\n  .asciz \"nl.txt\"\n  .asciz \"${src4}\"\n  .long 0\n"
  "  .quad .Lbegin\n  .long .Lend - .Lbegin\n"
  "  .uleb128 2\n  .asciz \"src4\"\n  .quad src4\n  .long .Lend - src4\n"
  "  .byte 0\n.Lcu_end:\n")
file(WRITE ${hostile_dir}/hostile_src4.s "${text}")
qelt_asm_fixture(hostile_src4.o SRC ${hostile_dir}/hostile_src4.s FLAGS -dwarf-version=4)

# One function of 3000 nested counting loops, each counter in its own stack
# slot as -O0 code keeps them: the trip walk goes 3000 levels deep.
set(levels 3000)
math(EXPR frame "8 * ${levels} + 8")
set(text "  .text\n  .globl deep_nest\n  .type deep_nest,@function\ndeep_nest:\n"
         "  pushq %rbp\n  movq %rsp, %rbp\n  subq $${frame}, %rsp\n")
foreach(k RANGE 1 ${levels})
  math(EXPR off "8 * ${k}")
  string(APPEND text "  movq $0, -${off}(%rbp)\n.Lh${k}:\n")
endforeach()
string(APPEND text "  addl $1, %eax\n")
foreach(k RANGE ${levels} 1 -1)
  math(EXPR off "8 * ${k}")
  string(APPEND text "  addq $1, -${off}(%rbp)\n  cmpq %rdi, -${off}(%rbp)\n  jl .Lh${k}\n")
endforeach()
string(APPEND text "  leave\n  ret\n  .size deep_nest, .-deep_nest\n")
qelt_write_if_changed(${hostile_dir}/hostile_deep_nest.s "${text}")
qelt_asm_fixture(hostile_deep_nest.o SRC ${hostile_dir}/hostile_deep_nest.s)

# One function with 20,000 begin/end marker pairs of one NAME (instances 0 to
# 19999, numbered by the macro's invocation count), one instruction each:
# every region is analysed against the whole function and each begin marker
# has 20,000 exits.
string(CONCAT text "  .text\n  .globl mk\n  .type mk,@function\n"
  "  .macro pair\nqelt.begin.x.\\@:\n  addl $1, %eax\nqelt.end.x.\\@:\n  nop\n  .endm\n"
  "mk:\n  .rept 20000\n  pair\n  .endr\n  ret\n  .size mk, .-mk\n")
qelt_write_if_changed(${hostile_dir}/hostile_markers_20k.s "${text}")
qelt_asm_fixture(hostile_markers_20k.o SRC ${hostile_dir}/hostile_markers_20k.s)

# Debug information with a 12 MB string section that zstd packs into a few
# hundred bytes, far beyond what zlib could: valid, and read.
string(CONCAT text "  .file 1 \"/tmp\" \"zs.c\"\n  .text\n.Lbegin:\n  .globl zf\n"
  "  .type zf,@function\nzf:\n  .loc 1 2\n  nop\n  .loc 1 3\n  ret\n  .size zf, .-zf\n.Lend:\n"
  "  .section .debug_abbrev,\"\",@progbits\n"
  "  .uleb128 1, 0x11, 1, 0x03, 0x08, 0x1b, 0x08, 0x10, 0x17, 0x11, 0x01, 0x12, 0x06, 0, 0\n"
  "  .uleb128 2, 0x2e, 0, 0x03, 0x08, 0x11, 0x01, 0x12, 0x06, 0, 0\n  .byte 0\n"
  "  .section .debug_info,\"\",@progbits\n"
  ".Lcu:\n  .long .Lcu_end - .Lcu_start\n.Lcu_start:\n  .short 4\n  .long 0\n  .byte 8\n"
  "  .uleb128 1\n  .asciz \"zs.c\"\n  .asciz \"/tmp\"\n  .long 0\n"
  "  .quad .Lbegin\n  .long .Lend - .Lbegin\n"
  "  .uleb128 2\n  .asciz \"zf\"\n  .quad zf\n  .long .Lend - zf\n  .byte 0\n.Lcu_end:\n"
  "  .section .debug_str,\"MS\",@progbits,1\n  .fill 12000000,1,0x61\n  .byte 0\n")
qelt_write_if_changed(${hostile_dir}/hostile_zstd_str.s "${text}")
qelt_asm_fixture(hostile_zstd_str.o SRC ${hostile_dir}/hostile_zstd_str.s
  FLAGS -dwarf-version=4 --compress-debug-sections=zstd)
qelt_yaml_fixture(hostile_zstd_huge.o SRC ${CMAKE_CURRENT_SOURCE_DIR}/zstd_huge.yaml)

# One small C source's debug information in the forms that are checked or
# set aside: compressed by zstd and by zlib (the tests change a header field
# of the copies they run), the old GNU compression (.zdebug_*, which only
# GNU's objcopy still writes) and CodeView.
set(debug_src ${CMAKE_CURRENT_SOURCE_DIR}/compressed_debug.c)
qelt_cc_fixture(hostile_dbg_zstd.o SRC ${debug_src} FLAGS -c -O2 -g -gz=zstd)
qelt_cc_fixture(hostile_dbg_zlib.o SRC ${debug_src} FLAGS -c -O2 -g -gz=zlib)
qelt_cc_fixture(hostile_dbg_plain.o SRC ${debug_src} FLAGS -c -O2 -g)
find_program(QELT_GNU_OBJCOPY objcopy REQUIRED)
qelt_fixture(OUTPUT hostile_dbg_zdebug.o DEPENDS ${QELT_FIXTURE_DIR}/hostile_dbg_plain.o
  COMMAND ${QELT_GNU_OBJCOPY} --compress-debug-sections=zlib-gnu
          ${QELT_FIXTURE_DIR}/hostile_dbg_plain.o ${QELT_FIXTURE_DIR}/hostile_dbg_zdebug.o)
qelt_cc_fixture(hostile_dbg_codeview.obj SRC ${debug_src}
  FLAGS --target=x86_64-windows-msvc -c -O2 -g -gcodeview)
