# The target and register model, the CPU table and CPU models, the built-in
# measurement bundle and its form tables, and the --cpus listing.

# The bundle is embedded from QELT_BUNDLE; without the file the program gets a
# bundle with no blocks and every CPU uses LLVM's scheduling models.
if(EXISTS "${QELT_BUNDLE}")
  set(qelt_bundle_file "${QELT_BUNDLE}")
else()
  message(WARNING "Measurement bundle ${QELT_BUNDLE} not found: embedding a bundle "
                  "with no blocks (every CPU uses LLVM's scheduling models). "
                  "Set QELT_BUNDLE to the tavlo.bin file.")
  set(qelt_bundle_file "${CMAKE_BINARY_DIR}/generated/tavlo-empty.bin")
  file(WRITE "${qelt_bundle_file}" "qelt-tavlo 1 2026-03-29\n\n")
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/analysis/bundle_data.cc PROPERTIES
  OBJECT_DEPENDS "${qelt_bundle_file}"
  COMPILE_DEFINITIONS "QELT_BUNDLE_PATH=\"${qelt_bundle_file}\"")

# Target, CPU models and form tables are one library: CPU models attach the
# form tables, and the tables resolve registers through the target.
qelt_unit(qelt_target SOURCES
  src/binary/reg_model.cc
  src/binary/target.cc
  src/binary/cpu.cc
  src/analysis/bundle.cc
  src/analysis/bundle_data.cc
  src/main/cpu_list.cc)
add_library(qelt_forms INTERFACE)
target_link_libraries(qelt_forms INTERFACE qelt_target)

if(QELT_TESTS)
  qelt_gtest(target_test SOURCES
    tests/target/reg_model_test.cc
    tests/target/cpu_test.cc
    tests/target/bundle_test.cc
    DEPS qelt_target)
  qelt_gtest(target_threads_test SOURCES tests/target/threads_test.cc
    DEPS qelt_target LABELS tsan)
  if(TARGET qelt)
    qelt_gtest(cpu_list_test E2E SOURCES tests/target/cpu_list_test.cc)
  endif()
endif()
