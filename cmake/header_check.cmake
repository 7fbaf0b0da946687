# Every header compiles on its own, with nothing included before it. A header
# with a source of the same name beside it is checked by that source, which
# includes it first (scripts/check_layers.sh holds that in src/); the others
# (records, templates, the tests' helpers) get a translation unit each here
# that includes only them. The release build of scripts/test compiles every
# source on its own too (no unity batches), so that no source relies on what
# another included before it.
function(qelt_header_check)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/tests/*.h)
  set(units)
  foreach(h IN LISTS headers)
    string(REGEX REPLACE "\\.h$" ".cc" source ${h})
    if(h MATCHES "^src/" AND EXISTS ${CMAKE_SOURCE_DIR}/${source})
      continue()
    endif()
    string(REGEX REPLACE "^(src|tests)/" "" inc ${h})
    string(REPLACE "/" "__" stem ${h})
    set(unit ${CMAKE_BINARY_DIR}/header_check/${stem}.cc)
    qelt_write_if_changed(${unit} "#include \"${inc}\"\n")
    list(APPEND units ${unit})
  endforeach()
  add_library(qelt_header_check OBJECT ${units})
  target_link_libraries(qelt_header_check PRIVATE qelt_main qelt_test_support GTest::gmock)
  set_target_properties(qelt_header_check PROPERTIES UNITY_BUILD OFF)
  qelt_warnings(qelt_header_check)
  target_precompile_headers(qelt_header_check REUSE_FROM qelt_test_support)
endfunction()
