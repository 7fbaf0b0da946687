// The measured tables of the CPU models a run asks for, unpacked while the
// builds load.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace qelt {

// The --cpu names as the run makes its models: "native" when none is named.
std::vector<std::string> cpu_names(const std::vector<std::string>& named);

// Starts making the models of `names` on a thread of its own, on an x86-64
// target of that thread's, and drops them: what stays is their measured
// tables, which are indexed once per process (a few milliseconds each) and
// name registers only, alike on every x86-64 target. A name that makes no
// model is left for the run to report. Without a thread they are made here,
// before this returns. The caller joins the thread before the process can
// exit.
std::jthread unpack_cpu_tables_aside(std::vector<std::string> names);

}  // namespace qelt
