# Decoding of functions into instruction records, the instruction facts and
# the stack-frame scan.
qelt_unit(qelt_decode SOURCES
  src/binary/decode.cc
  src/binary/insn_facts.cc
  src/binary/frame.cc
  DEPS $<TARGET_NAME_IF_EXISTS:qelt_binary> $<TARGET_NAME_IF_EXISTS:qelt_target>)

# Decoding throughput on a large binary: bench/decode_libllvm.sh runs it.
add_executable(decode_bench bench/decode_bench.cc)
target_link_libraries(decode_bench PRIVATE qelt_decode)
set_target_properties(decode_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# Arbitrary bytes decoded as code.
qelt_fuzzer(decode_fuzzer SOURCES tests/decode/decode_fuzzer.cc DEPS qelt_decode)

if(QELT_TESTS)
  qelt_asm_fixture(dec_facts.o SRC tests/decode/dec_facts.s)
  qelt_asm_fixture(dec_decode.o SRC tests/decode/dec_decode.s)
  qelt_asm_fixture(dec_frame.o SRC tests/decode/dec_frame.s)
  qelt_asm_fixture(dec_win.obj SRC tests/decode/dec_win.s TRIPLE x86_64-pc-windows-msvc)
  qelt_asm_fixture(dec_exe.o SRC tests/decode/dec_exe.s)
  qelt_fixture(OUTPUT dec_exe DEPENDS ${QELT_FIXTURE_DIR}/dec_exe.o
    COMMAND ${QELT_LLD} -static ${QELT_FIXTURE_DIR}/dec_exe.o -o ${QELT_FIXTURE_DIR}/dec_exe)
  qelt_cc_fixture(dec_many.o SRC tests/decode/dec_many.c
    FLAGS -c -O2 -mavx2 -fno-asynchronous-unwind-tables)

  add_library(qelt_decode_test_support STATIC tests/decode/dec_support.cc)
  target_link_libraries(qelt_decode_test_support PUBLIC qelt_test_loaded qelt_decode)

  qelt_gtest(decode_test SOURCES
    tests/decode/facts_test.cc
    tests/decode/decode_test.cc
    tests/decode/frame_test.cc
    DEPS qelt_decode_test_support)
  qelt_gtest(decode_parallel_test SOURCES tests/decode/parallel_test.cc
    DEPS qelt_decode_test_support LABELS tsan)
endif()
