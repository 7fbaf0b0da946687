# Spill and reload roles: stack-offset propagation, register parking, spill
# slot classification, callee-saved saves and restores, invariant loads.
qelt_unit(qelt_spills SOURCES
  src/analysis/stack_offsets.cc
  src/analysis/parking.cc
  src/analysis/spills.cc
  DEPS $<TARGET_NAME_IF_EXISTS:qelt_decode> $<TARGET_NAME_IF_EXISTS:qelt_dwarf>
       $<TARGET_NAME_IF_EXISTS:qelt_analysis>)
# The function analysis runs the spill analysis as its last step, and the
# spill analysis cuts the cold part into blocks with the analysis' code: the
# two static libraries need each other.
if(TARGET qelt_analysis)
  target_link_libraries(qelt_analysis PUBLIC qelt_spills)
endif()

if(QELT_TESTS)
  # Hand-written patterns: slots, parking, stack offsets, a hot/cold pair
  # (also linked, so that the pair is found through its branch), and a slot
  # whose neighbour's address escapes, with DWARF for that local.
  foreach(f sp_slots sp_parking sp_offsets sp_hotcold sp_escape_dw)
    qelt_asm_fixture(${f}.o SRC tests/spills/${f}.s)
  endforeach()
  qelt_fixture(OUTPUT sp_hotcold DEPENDS ${QELT_FIXTURE_DIR}/sp_hotcold.o
    COMMAND ${QELT_LLD} -e _start ${QELT_FIXTURE_DIR}/sp_hotcold.o -o ${QELT_FIXTURE_DIR}/sp_hotcold)

  # Compiled code under register pressure, and gcc's hot/cold splitting.
  qelt_cc_fixture(sp_pressure_gcc.o SRC tests/spills/sp_pressure.c COMPILER gcc
    FLAGS -O2 -fno-inline -c)
  qelt_cc_fixture(sp_pressure_clang.o SRC tests/spills/sp_pressure.c COMPILER clang
    FLAGS -O2 -fno-inline -c)
  qelt_cc_fixture(sp_cold_gcc.o SRC tests/spills/sp_cold.c COMPILER gcc FLAGS -O2 -c)
  qelt_cc_fixture(sp_cold_gcc SRC tests/spills/sp_cold.c COMPILER gcc FLAGS -O2)
  qelt_cc_fixture(sp_tsan.o SRC tests/spills/sp_tsan.c COMPILER clang FLAGS -O2 -g -c)

  set(spills_test_deps qelt_test_loaded qelt_spills qelt_analysis qelt_decode qelt_binary qelt_dwarf)
  qelt_gtest(spills_test SOURCES
    tests/spills/spill_roles_test.cc
    tests/spills/parking_test.cc
    tests/spills/stack_offsets_test.cc
    tests/spills/spill_test_util.cc
    DEPS ${spills_test_deps})
  qelt_gtest(spills_threads_test SOURCES
    tests/spills/spills_threads_test.cc
    tests/spills/spill_test_util.cc
    DEPS ${spills_test_deps} LABELS tsan)
endif()
