# Reports: the text report, the JSON document, the --find output and the
# pairing of two builds.
qelt_unit(qelt_report SOURCES
  src/report/find_output.cc
  src/report/json_document.cc
  src/report/json_values.cc
  src/report/report.cc
  src/report/text.cc
  src/report/diff/pair.cc)
