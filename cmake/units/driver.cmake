# The driver: the qelt executable.
qelt_unit(qelt_driver SOURCES
  src/main/placeholder.cc)
add_executable(qelt src/main/main.cc)
target_link_libraries(qelt PRIVATE qelt_driver)
set_target_properties(qelt PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
