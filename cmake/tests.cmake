# qelt_gtest(NAME [E2E] SOURCES ... DEPS ... [LABELS ...]): one GoogleTest
# binary run by ctest, linked with the test support library (tests/support).
# E2E tests run the qelt program itself and depend on it. Tests find their
# fixtures under QELT_FIXTURE_DIR and the program under QELT_EXE.

function(qelt_gtest name)
  cmake_parse_arguments(T "E2E" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qelt_test_support ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  qelt_warnings(${name})
  target_precompile_headers(${name} REUSE_FROM qelt_test_support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${name} fixtures)
  if(T_E2E)
    add_dependencies(${name} qelt)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# qelt_fuzzer(NAME SOURCES ... DEPS ...): a libFuzzer target, built only in a
# configuration with QELT_FUZZ=ON (clang, with address sanitizer). scripts/test
# runs every fuzzer listed in fuzzers.txt for a fixed time on the fixtures.
function(qelt_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QELT_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  qelt_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(${name} fixtures)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${name}\n")
endfunction()
if(QELT_FUZZ)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

