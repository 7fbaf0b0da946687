#!/usr/bin/env bash
# Cases of scripts/check_layers.sh on a copy of src/ with one include, one
# record declared ahead, one library link or one LLVM component planted at a
# time:
#   check_layers_test.sh CHECK_LAYERS SRC_DIR
set -uo pipefail
check=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/src"
passed=0 failed=0

# tally OK: counts a case, showing the check's output when it failed.
tally() {
  if [ "$1" -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); sed 's/^/  | /' "$work/out.txt"; fi
}

# plant_line NAME EXPECTED_STATUS FILE LINE REPORT: adds LINE to FILE
# (relative to src/; made when absent), runs the check, then puts FILE back.
# A failing check must report REPORT.
plant_line() {
  local name=$1 want=$2 file=$3 line=$4 report=$5 existed=0 got=0 ok=1
  [ -e "$work/src/$file" ] && { existed=1; cp "$work/src/$file" "$work/saved"; }
  echo "$line" >>"$work/src/$file"
  "$check" "$work/src" >"$work/out.txt" 2>&1 || got=$?
  [ "$got" -eq "$want" ] || { echo "$name: status $got, expected $want"; ok=0; }
  if [ "$want" -ne 0 ] && ! grep -qF "$report" "$work/out.txt"; then
    echo "$name: the report does not say \"$report\""; ok=0
  fi
  if [ $existed -eq 1 ]; then mv "$work/saved" "$work/src/$file"; else rm "$work/src/$file"; fi
  tally $ok
}

# plant NAME EXPECTED_STATUS FILE INCLUDE: adds `#include "INCLUDE"` to FILE;
# a failing check must name FILE and INCLUDE.
plant() {
  plant_line "$1" "$2" "$3" "#include \"$4\"" "src/$3 includes \"$4\""
}

# The tree as it stands holds the order.
if "$check" "$work/src" >"$work/out.txt" 2>&1; then
  passed=$((passed + 1))
else
  echo "tree: fails as it stands"; sed 's/^/  | /' "$work/out.txt"; failed=$((failed + 1))
fi

# Between the sub-folders of binary/: machine <- object <- decode <- dwarf <- region.
plant machine_up_to_decode 1 binary/machine/cpu.h binary/decode/func.h
plant machine_up_to_object 1 binary/machine/target.cc binary/object/binary.h
plant object_up_to_decode 1 binary/object/labels.cc binary/decode/decode.h
plant decode_up_to_dwarf 1 binary/decode/decode.cc binary/dwarf/dwarf.h
plant dwarf_up_to_region 1 binary/dwarf/params.cc binary/region/region.h
plant region_down_to_machine 0 binary/region/region.cc binary/machine/cpu.h
plant dwarf_down_to_decode 0 binary/dwarf/dwarf.cc binary/decode/insn_facts.h
# The files of binary/ itself lie below every sub-folder.
plant base_up_to_machine 1 binary/base_record.h binary/machine/reg_model.h
plant machine_down_to_base 0 binary/machine/bundle.cc binary/base_record.h
# The layers around binary/ still rank above and below all of it.
plant region_up_to_analysis 1 binary/region/region.h analysis/units.h
plant core_up_to_machine 1 core/glob.h binary/machine/target.h
plant analysis_down_to_region 0 analysis/units.cc binary/region/region.h

# The comparison of two builds stands above the trip analysis and below the
# reports.
plant compare_up_to_report 1 analysis/compare/pair_units.cc report/report.h
plant analysis_up_to_compare 1 analysis/units.cc analysis/compare/pair_units.h
plant trips_up_to_compare 1 analysis/trips/trips.cc analysis/compare/align_insns.h

# The findings stand on the performance model.
plant perf_up_to_findings 1 analysis/perf/path_latency.cc analysis/findings/findings.h
plant findings_down_to_perf 0 analysis/findings/loop_findings.cc analysis/perf/port_groups.h
plant report_down_to_compare 0 report/diff_section.cc analysis/compare/pair_regions.h

# The run of one analysis stands below the command line in its parent
# folder, and above the reports.
plant run_up_to_flags 1 main/run/builds.cc main/flags.h
plant run_header_up_to_settings 1 main/run/builds.h main/settings.h
plant report_up_to_run 1 report/report.h main/run/builds.h
plant command_line_down_to_run 0 main/run.cc main/run/survey.h

# pair NAME FILE INCLUDE OTHER: adds `#include "INCLUDE"` to FILE, whose unit
# OTHER's files include already; the check must name both units.
pair() {
  local name=$1 file=$2 inc=$3 units=$4 got=0
  cp "$work/src/$file" "$work/saved"
  echo "#include \"$inc\"" >>"$work/src/$file"
  "$check" "$work/src" >"$work/out.txt" 2>&1 || got=$?
  mv "$work/saved" "$work/src/$file"
  if [ "$got" -eq 1 ] && grep -qF "$units include each other" "$work/out.txt"; then
    passed=$((passed + 1))
  else
    echo "$name: status $got, or no report of $units"; sed 's/^/  | /' "$work/out.txt"
    failed=$((failed + 1))
  fi
}
# Within one layer: the CPU model and its features.
pair cpu_features_includes_cpu binary/machine/cpu_features.cc binary/machine/cpu.h \
  "src/binary/machine/cpu and src/binary/machine/cpu_features"
# A header of the unit below includes the one above.
pair region_summary_includes_record analysis/region_summary.h analysis/region_analysis.h \
  "src/analysis/region_analysis and src/analysis/region_summary"

# ahead NAME EXPECTED_STATUS FILE RECORD: adds `struct RECORD;` to FILE; a
# failing check must name FILE and RECORD.
ahead() {
  plant_line "$1" "$2" "$3" "struct $4;" "src/$3 declares struct $4, which"
}
# A record of a layer above, declared ahead below it: between the folders of
# binary/, and from binary/ up to the analyses.
ahead object_declares_dwarf_state 1 binary/object/binary.h dwarf_state
ahead decode_declares_binary_caches 1 binary/decode/func.h binary_caches
ahead func_declares_analysis_caches 1 binary/decode/func.h analysis_caches
ahead region_declares_region_analysis 1 binary/region/region.h region_analysis
# Below its own layer, or within it, a record may be declared ahead.
ahead analysis_declares_binary_caches 0 analysis/units.h binary_caches
ahead analysis_declares_callee_cache 0 analysis/region_analysis.h callee_write_cache
ahead report_declares_region_analysis 0 report/overview.h region_analysis
# A record no file of the tree defines is a dependency's.
ahead object_declares_llvm_record 0 binary/object/binary.h DWARFContext

# edit_list NAME EXPECTED_STATUS FOLDER SED_SCRIPT MESSAGE: edits
# FOLDER/CMakeLists.txt with SED_SCRIPT, runs the check, then puts the file
# back. A failing check must report "src/FOLDER/CMakeLists.txt: MESSAGE".
edit_list() {
  local name=$1 want=$2 list=$3/CMakeLists.txt script=$4 message=$5 got=0 ok=1
  cp "$work/src/$list" "$work/saved"
  sed -i "$script" "$work/src/$list"
  if cmp -s "$work/saved" "$work/src/$list"; then
    echo "$name: the edit changes nothing in $list"; failed=$((failed + 1)); return
  fi
  "$check" "$work/src" >"$work/out.txt" 2>&1 || got=$?
  [ "$got" -eq "$want" ] || { echo "$name: status $got, expected $want"; ok=0; }
  if [ "$want" -ne 0 ] && ! grep -qF "src/$list: $message" "$work/out.txt"; then
    echo "$name: the report does not say \"src/$list: $message\""; ok=0
  fi
  mv "$work/saved" "$work/src/$list"
  tally $ok
}

# link NAME EXPECTED_STATUS FOLDER LIBRARY DEP: adds DEP to the DEPS of the
# qelt_library LIBRARY in FOLDER/CMakeLists.txt.
link() {
  edit_list "$1" "$2" "$3" "/qelt_library($4 /,/)/ s/DEPS /DEPS $5 /" "$4 links $5"
}

link machine_links_decode 1 binary/machine qelt_machine qelt_decode
link dwarf_links_region 1 binary/dwarf qelt_dwarf qelt_region
link object_links_all_of_binary 1 binary/object qelt_object qelt_binary
link region_links_machine 0 binary/region qelt_region qelt_machine
link core_links_object 1 core qelt_core qelt_object
link perf_links_trips 1 analysis/perf qelt_perf qelt_trips
link perf_links_findings 1 analysis/perf qelt_perf qelt_findings
link trips_links_all_of_binary 0 analysis/trips qelt_trips qelt_binary

link analysis_links_compare 1 analysis qelt_analysis qelt_compare
link report_links_compare 0 report qelt_report qelt_compare
link run_links_main 1 main/run qelt_run qelt_main
link report_links_run 1 report qelt_report qelt_run

# llvm NAME EXPECTED_STATUS FOLDER LIBRARY COMPONENT: adds the LLVM component
# to the qelt_llvm_components call of LIBRARY in FOLDER/CMakeLists.txt.
llvm() {
  edit_list "$1" "$2" "$3" "s/qelt_llvm_components($4 /qelt_llvm_components($4 $5 /" \
    "$4 links LLVM's $5"
}
# LLVM's DWARF reader belongs to binary/dwarf and what stands above it.
llvm object_links_dwarf_reader 1 binary/object qelt_object DebugInfoDWARF
llvm decode_links_dwarf_reader 1 binary/decode qelt_decode DebugInfoDWARF
llvm region_links_dwarf_reader 0 binary/region qelt_region DebugInfoDWARF

# A source whose first include is not its own header is reported; one whose
# own header comes first passes.
own_first() {
  local name=$1 want=$2 file=$3 got=0 ok=1
  cp "$work/src/$file" "$work/saved"
  sed -i '0,/^#include "/s//#include "core\/starts_with.h"\n&/' "$work/src/$file"
  "$check" "$work/src" >"$work/out.txt" 2>&1 || got=$?
  [ "$got" -eq "$want" ] || { echo "$name: status $got, expected $want"; ok=0; }
  if [ "$want" -ne 0 ] && ! grep -qF "src/$file includes \"core/starts_with.h\" before its own header" "$work/out.txt"; then
    echo "$name: the report does not name src/$file and its header"; ok=0
  fi
  mv "$work/saved" "$work/src/$file"
  tally $ok
}
own_first glob_after_other_header 1 core/glob.cc
own_first main_without_own_header 0 main/main.cc

# A file outside every layer is reported.
mkdir -p "$work/src/stray"
echo "" >"$work/src/stray/loose.h"
if "$check" "$work/src" >"$work/out.txt" 2>&1 || ! grep -q "stray/loose.h: not in a layer" "$work/out.txt"; then
  echo "stray: a file outside the layers passes"; failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
