# Function analysis: blocks, dominators and loops, liveness, pressure, dead
# results, estimate units and paths, the region analysis record.
qelt_unit(qelt_analysis SOURCES
  src/analysis/analyse_func.cc
  src/analysis/blocks.cc
  src/analysis/liveness.cc
  src/analysis/loops.cc
  src/analysis/region_analysis.cc
  src/analysis/units.cc
  DEPS $<TARGET_NAME_IF_EXISTS:qelt_decode>)

if(QELT_TESTS)
  qelt_asm_fixture(an_cfg.o SRC tests/analysis/an_cfg.s)
  qelt_asm_fixture(an_live.o SRC tests/analysis/an_live.s)
  qelt_asm_fixture(an_paths.o SRC tests/analysis/an_paths.s)

  add_library(qelt_analysis_test_support STATIC tests/analysis/analysis_support.cc)
  target_link_libraries(qelt_analysis_test_support PUBLIC qelt_test_loaded qelt_analysis)

  qelt_gtest(analysis_test SOURCES
    tests/analysis/cfg_test.cc
    tests/analysis/dominators_test.cc
    tests/analysis/liveness_test.cc
    tests/analysis/random_functions_test.cc
    tests/analysis/units_test.cc
    DEPS qelt_analysis_test_support)
endif()

# Analysis throughput on a large binary: bench/analyse_libllvm.sh runs it.
add_executable(analyse_bench bench/analyse_bench.cc)
target_link_libraries(analyse_bench PRIVATE qelt_analysis)
set_target_properties(analyse_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
