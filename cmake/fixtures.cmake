# Test fixtures are made at build time in the build tree from small sources kept
# in tests/. Every fixture lands in QELT_FIXTURE_DIR and joins the target
# `fixtures`, which every test depends on.
set(QELT_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
file(MAKE_DIRECTORY ${QELT_FIXTURE_DIR})
find_program(QELT_LLVM_MC llvm-mc-22 REQUIRED)
find_program(QELT_CLANG clang-22 REQUIRED)
find_program(QELT_YAML2OBJ yaml2obj-22 yaml2obj REQUIRED)
find_program(QELT_LLD ld.lld-22 ld.lld REQUIRED)
find_program(QELT_LLVM_AR llvm-ar-22 llvm-ar REQUIRED)
find_program(QELT_GCC gcc-12 gcc)
add_custom_target(fixtures)

# qelt_fixture(OUTPUT name DEPENDS files... COMMAND ...): a general fixture rule;
# the output path is ${QELT_FIXTURE_DIR}/name.
function(qelt_fixture)
  cmake_parse_arguments(F "" "OUTPUT" "DEPENDS;COMMAND" ${ARGN})
  set(out ${QELT_FIXTURE_DIR}/${F_OUTPUT})
  add_custom_command(OUTPUT ${out} COMMAND ${F_COMMAND} DEPENDS ${F_DEPENDS}
                     WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} VERBATIM)
  string(MAKE_C_IDENTIFIER "fixture_${F_OUTPUT}" tgt)
  add_custom_target(${tgt} DEPENDS ${out})
  add_dependencies(fixtures ${tgt})
endfunction()

# qelt_asm_fixture(name.o SRC file.s [TRIPLE triple] [FLAGS ...]): assembled with llvm-mc.
function(qelt_asm_fixture out)
  cmake_parse_arguments(F "" "SRC;TRIPLE" "FLAGS" ${ARGN})
  if(NOT F_TRIPLE)
    set(F_TRIPLE x86_64-unknown-linux-gnu)
  endif()
  get_filename_component(src ${F_SRC} ABSOLUTE)
  qelt_fixture(OUTPUT ${out} DEPENDS ${src}
    COMMAND ${QELT_LLVM_MC} -triple=${F_TRIPLE} -filetype=obj ${F_FLAGS} ${src}
            -o ${QELT_FIXTURE_DIR}/${out})
endfunction()

# qelt_cc_fixture(name SRC file.c [COMPILER clang|gcc] FLAGS ...): a C or C++ source
# compiled with pinned flags (-c in FLAGS for an object, otherwise it links).
function(qelt_cc_fixture out)
  cmake_parse_arguments(F "" "SRC;COMPILER" "FLAGS" ${ARGN})
  set(cc ${QELT_CLANG})
  if(F_COMPILER STREQUAL "gcc")
    set(cc ${QELT_GCC})
  endif()
  get_filename_component(src ${F_SRC} ABSOLUTE)
  qelt_fixture(OUTPUT ${out} DEPENDS ${src}
    COMMAND ${cc} ${F_FLAGS} ${src} -o ${QELT_FIXTURE_DIR}/${out})
endfunction()

# qelt_yaml_fixture(name SRC file.yaml): exact-byte objects from yaml2obj.
function(qelt_yaml_fixture out)
  cmake_parse_arguments(F "" "SRC" "" ${ARGN})
  get_filename_component(src ${F_SRC} ABSOLUTE)
  qelt_fixture(OUTPUT ${out} DEPENDS ${src}
    COMMAND ${QELT_YAML2OBJ} ${src} -o ${QELT_FIXTURE_DIR}/${out})
endfunction()
