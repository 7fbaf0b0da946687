# The driver: the command line, the run of one command and the qelt executable.
# Units that the driver calls into are linked once they exist.
qelt_unit(qelt_driver SOURCES
  src/main/analyse_regions.cc
  src/main/assume.cc
  src/main/builds.cc
  src/main/exit.cc
  src/main/find.cc
  src/main/find_mode.cc
  src/main/flags.cc
  src/main/run.cc
  src/main/settings.cc
  src/main/usage.cc
  DEPS qelt_report
       $<TARGET_NAME_IF_EXISTS:qelt_target>
       $<TARGET_NAME_IF_EXISTS:qelt_binary>
       $<TARGET_NAME_IF_EXISTS:qelt_region>
       $<TARGET_NAME_IF_EXISTS:qelt_util>
       $<TARGET_NAME_IF_EXISTS:qelt_decode>
       $<TARGET_NAME_IF_EXISTS:qelt_dwarf>
       $<TARGET_NAME_IF_EXISTS:qelt_analysis>
       $<TARGET_NAME_IF_EXISTS:qelt_spills>
       $<TARGET_NAME_IF_EXISTS:qelt_trips>)
add_executable(qelt src/main/main.cc)
target_link_libraries(qelt PRIVATE qelt_driver)
set_target_properties(qelt PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(QELT_TESTS)
  qelt_asm_fixture(drv_tiny.o SRC tests/driver/tiny.s)
  qelt_asm_fixture(drv_find.o SRC tests/driver/find.s)
  qelt_cc_fixture(drv_avx2.o SRC tests/driver/avx2.c
    FLAGS -c -O3 -mavx2 -mfma -fno-asynchronous-unwind-tables)
  qelt_cc_fixture(drv_many.o SRC tests/driver/many.c
    FLAGS -c -O2 -mavx2 -fno-asynchronous-unwind-tables)
  qelt_gtest(driver_test E2E SOURCES
    tests/driver/assume_test.cc
    tests/driver/builds_test.cc
    tests/driver/cli_test.cc
    tests/driver/find_test.cc
    tests/driver/flags_test.cc
    tests/driver/text_test.cc
    DEPS qelt_driver)
  qelt_gtest(driver_pool_test SOURCES tests/driver/pool_test.cc
    DEPS qelt_driver LABELS tsan)
endif()

# The example that README's first command runs qelt on, compiled with pinned
# flags into ${CMAKE_BINARY_DIR}/examples.
find_program(QELT_EXAMPLE_CC clang-22 REQUIRED)
set(qelt_example_src ${CMAKE_SOURCE_DIR}/examples/kernels.c)
set(qelt_example_out ${CMAKE_BINARY_DIR}/examples/kernels.o)
add_custom_command(OUTPUT ${qelt_example_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/examples
  COMMAND ${QELT_EXAMPLE_CC} -O2 -g -march=x86-64-v3 -I${CMAKE_SOURCE_DIR}/include
          -c ${qelt_example_src} -o ${qelt_example_out}
  DEPENDS ${qelt_example_src} ${CMAKE_SOURCE_DIR}/include/qelt/markers VERBATIM)
add_custom_target(examples ALL DEPENDS ${qelt_example_out})
