// Helpers of the performance-model tests: CPU models made once per process,
// a fixture function decoded and analysed with its units, and its costs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/cpu_result.h"
#include "analysis/units.h"
#include "binary/machine/cpu.h"
#include "binary/decode/func.h"

namespace qelt::test {

// The CPU model of `name` on the fixture binaries' target (System V), kept
// for the whole run.
const cpu_model& test_cpu(std::string_view name);

// The same CPU without its measured table: LLVM's scheduling model alone,
// for the tests of what that model gives.
const cpu_model& llvm_only_cpu(std::string_view name);

// A function of a fixture (pf_loops.o unless named) with its units (the
// function as one region) and its costs on one CPU.
struct costed {
  std::unique_ptr<func> f;
  std::vector<unit> units;
  std::vector<sched_info> sched;
};

costed costed_function(std::string_view name, const cpu_model& cpu,
                       std::string_view fixture = "pf_loops.o");

// The estimate of the function's first unit on `cpu`.
unit_estimate first_unit_estimate(std::string_view name, const cpu_model& cpu,
                                  std::string_view fixture = "pf_loops.o");

// The first path of that estimate; a test failure, and an empty path, when
// the estimate failed or has none.
path_estimate first_unit_path(std::string_view name, const cpu_model& cpu,
                              std::string_view fixture);

}  // namespace qelt::test
