# Glob patterns (qelt_util) and the resolution of --region specs into regions
# (qelt_region), with region collection and --list for the driver.
qelt_unit(qelt_util SOURCES src/core/glob.cc)

qelt_unit(qelt_region SOURCES
  src/binary/region.cc
  src/binary/symbol_match.cc
  src/binary/line_regions.cc
  src/main/collect_regions.cc
  src/main/list_mode.cc
  DEPS qelt_util qelt_binary qelt_decode qelt_dwarf)

if(QELT_TESTS)
  set(rg_dir ${CMAKE_SOURCE_DIR}/tests/region)
  set(rg_markers ${CMAKE_SOURCE_DIR}/include/qelt/markers)

  # Names for symbol matching (C++).
  qelt_cc_fixture(rg_names.o SRC ${rg_dir}/names.cc FLAGS -c -O1 -fno-inline)

  # Fixed addresses for the address forms and callers: an object, and the
  # same linked with .text at 0x1000.
  qelt_asm_fixture(rg_calls.o SRC ${rg_dir}/calls.s)
  qelt_fixture(OUTPUT rg_calls DEPENDS ${QELT_FIXTURE_DIR}/rg_calls.o
    COMMAND ${QELT_LLD} --image-base=0 -Ttext=0x1000 -e f1
            ${QELT_FIXTURE_DIR}/rg_calls.o -o ${QELT_FIXTURE_DIR}/rg_calls)

  # The marker header with both compilers, C and C++, with and without
  # optimisation.
  foreach(opt O0 O2)
    qelt_fixture(OUTPUT rg_marks_gcc_${opt}.o DEPENDS ${rg_dir}/marks.c ${rg_markers}
      COMMAND ${QELT_GCC} -${opt} -c -I${CMAKE_SOURCE_DIR}/include ${rg_dir}/marks.c
              -o ${QELT_FIXTURE_DIR}/rg_marks_gcc_${opt}.o)
    qelt_fixture(OUTPUT rg_marks_clang_${opt}.o DEPENDS ${rg_dir}/marks.c ${rg_markers}
      COMMAND ${QELT_CLANG} -${opt} -c -I${CMAKE_SOURCE_DIR}/include ${rg_dir}/marks.c
              -o ${QELT_FIXTURE_DIR}/rg_marks_clang_${opt}.o)
  endforeach()
  qelt_fixture(OUTPUT rg_marks_gxx_O3.o DEPENDS ${rg_dir}/marks.c ${rg_markers}
    COMMAND ${QELT_GCC} -x c++ -O3 -c -I${CMAKE_SOURCE_DIR}/include ${rg_dir}/marks.c
            -o ${QELT_FIXTURE_DIR}/rg_marks_gxx_O3.o)
  # Mach-O puts "_" before C names, not before the raw marker labels.
  qelt_fixture(OUTPUT rg_marks_macho_O2.o DEPENDS ${rg_dir}/marks.c ${rg_markers}
    COMMAND ${QELT_CLANG} --target=x86_64-apple-macos -O2 -c -I${CMAKE_SOURCE_DIR}/include
            ${rg_dir}/marks.c -o ${QELT_FIXTURE_DIR}/rg_marks_macho_O2.o)
  qelt_fixture(OUTPUT rg_marks_clangxx_O3.o DEPENDS ${rg_dir}/marks.c ${rg_markers}
    COMMAND ${QELT_CLANG} -x c++ -O3 -c -I${CMAKE_SOURCE_DIR}/include ${rg_dir}/marks.c
            -o ${QELT_FIXTURE_DIR}/rg_marks_clangxx_O3.o)

  # Source lines and inlined calls: two files named loop.c in src/ and mysrc/,
  # with the source directory mapped to /qelt so the paths are stable.
  set(rg_line_flags -g -O2 -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=/qelt)
  set(rg_line_srcs tests/region/src/loop.c tests/region/mysrc/loop.c)
  qelt_fixture(OUTPUT rg_lines_clang DEPENDS ${rg_dir}/src/loop.c ${rg_dir}/mysrc/loop.c
    COMMAND ${QELT_CLANG} ${rg_line_flags} ${rg_line_srcs} -o ${QELT_FIXTURE_DIR}/rg_lines_clang)
  qelt_fixture(OUTPUT rg_lines_gcc DEPENDS ${rg_dir}/src/loop.c ${rg_dir}/mysrc/loop.c
    COMMAND ${QELT_GCC} ${rg_line_flags} ${rg_line_srcs} -o ${QELT_FIXTURE_DIR}/rg_lines_gcc)
  # Relocatable, one code section per function, all starting at 0.
  qelt_fixture(OUTPUT rg_lines_clang.o DEPENDS ${rg_dir}/src/loop.c ${rg_dir}/mysrc/loop.c
    COMMAND ${QELT_CLANG} ${rg_line_flags} -ffunction-sections -r -nostdlib --ld-path=${QELT_LLD}
            ${rg_line_srcs} -o ${QELT_FIXTURE_DIR}/rg_lines_clang.o)

  # The same without its line table: inlined-call records then name files
  # of a unit that has none.
  find_program(QELT_OBJCOPY llvm-objcopy-22 llvm-objcopy REQUIRED)
  qelt_fixture(OUTPUT rg_lines_noline DEPENDS ${QELT_FIXTURE_DIR}/rg_lines_clang
    COMMAND ${QELT_OBJCOPY} --remove-section=.debug_line ${QELT_FIXTURE_DIR}/rg_lines_clang
            ${QELT_FIXTURE_DIR}/rg_lines_noline)

  qelt_gtest(region_glob_test SOURCES tests/region/glob_test.cc DEPS qelt_util)
  qelt_gtest(region_test SOURCES
    tests/region/symbol_match_test.cc
    tests/region/resolve_test.cc
    tests/region/line_regions_test.cc
    DEPS qelt_region qelt_test_loaded)
  qelt_gtest(region_list_test E2E SOURCES tests/region/list_test.cc DEPS qelt_region)
endif()

qelt_fuzzer(region_resolve_fuzzer SOURCES tests/region/resolve_fuzzer.cc DEPS qelt_region)
