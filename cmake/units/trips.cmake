# The trip analysis of a function (per-loop trip records over its inputs).
qelt_unit(qelt_trips SOURCES
  src/analysis/trips.cc
  DEPS $<TARGET_NAME_IF_EXISTS:qelt_decode> $<TARGET_NAME_IF_EXISTS:qelt_target>)
