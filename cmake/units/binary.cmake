# Binary loading: the binary record, its symbol table and address labels.
qelt_unit(qelt_binary SOURCES
  src/binary/binary.cc
  src/binary/elf_access.cc
  src/binary/symbols.cc
  src/binary/labels.cc
  DEPS qelt_target)

# Load benchmark, built on demand by bench/load_libllvm.sh.
add_executable(qelt_load_bench EXCLUDE_FROM_ALL bench/load_bench.cc)
target_link_libraries(qelt_load_bench PRIVATE qelt_binary)
set_target_properties(qelt_load_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# Loading and the symbol-table build over arbitrary bytes.
qelt_fuzzer(load_binary_fuzzer SOURCES tests/binary/load_fuzzer.cc DEPS qelt_binary)

if(QELT_TESTS)
  set(bin_fix ${QELT_FIXTURE_DIR})

  qelt_asm_fixture(bin_syms.o SRC tests/binary/syms.s)
  qelt_asm_fixture(bin_macho_sections.o SRC tests/binary/macho_sections.s TRIPLE x86_64-apple-macos)
  qelt_yaml_fixture(bin_handmade.o SRC tests/binary/handmade.yaml)
  qelt_yaml_fixture(bin_hostile.o SRC tests/binary/hostile.yaml)
  qelt_yaml_fixture(bin_bad_symtab.o SRC tests/binary/bad_symtab.yaml)
  qelt_yaml_fixture(bin_huge_compressed.o SRC tests/binary/huge_compressed.yaml)

  qelt_cc_fixture(bin_prog.o SRC tests/binary/prog.c FLAGS -O1 -g -c)
  qelt_cc_fixture(bin_prog SRC tests/binary/prog.c FLAGS -O1 -fuse-ld=lld -rdynamic)
  qelt_cc_fixture(bin_prog_stripped SRC tests/binary/prog.c
    FLAGS -O1 -fuse-ld=lld -rdynamic -Wl,--strip-all)
  qelt_cc_fixture(bin_lib.so SRC tests/binary/prog.c FLAGS -O1 -fPIC -shared -fuse-ld=lld)
  qelt_cc_fixture(bin_lib_stripped.so SRC tests/binary/prog.c
    FLAGS -O1 -fPIC -shared -fuse-ld=lld -Wl,--strip-all)
  qelt_cc_fixture(bin_prog_coff.o SRC tests/binary/prog.c FLAGS -O1 -g --target=x86_64-windows-gnu -c)
  qelt_cc_fixture(bin_prog_macho.o SRC tests/binary/prog.c FLAGS -O1 -g --target=x86_64-apple-macos -c)
  qelt_cc_fixture(bin_prog_arm64_macho.o SRC tests/binary/prog.c
    FLAGS -O1 --target=arm64-apple-macos -c)
  qelt_cc_fixture(bin_prog_i386.o SRC tests/binary/prog.c FLAGS -O1 --target=i386-linux-gnu -c)
  qelt_cc_fixture(bin_prog.bc SRC tests/binary/prog.c FLAGS -O1 -c -emit-llvm)

  find_program(QELT_LLVM_LIPO llvm-lipo-22 llvm-lipo REQUIRED)
  qelt_fixture(OUTPUT bin_fat.o
    DEPENDS ${bin_fix}/bin_prog_macho.o ${bin_fix}/bin_prog_arm64_macho.o
    COMMAND ${QELT_LLVM_LIPO} -create ${bin_fix}/bin_prog_macho.o ${bin_fix}/bin_prog_arm64_macho.o
            -output ${bin_fix}/bin_fat.o)
  qelt_fixture(OUTPUT bin_archive.a DEPENDS ${bin_fix}/bin_syms.o
    COMMAND ${QELT_LLVM_AR} rcs ${bin_fix}/bin_archive.a ${bin_fix}/bin_syms.o)

  qelt_gtest(binary_test SOURCES
    tests/binary/load_test.cc
    tests/binary/symbols_test.cc
    tests/binary/labels_test.cc
    DEPS qelt_binary)
  qelt_gtest(binary_e2e_test E2E SOURCES tests/binary/refusal_e2e_test.cc)
endif()
