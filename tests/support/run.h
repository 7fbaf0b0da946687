// Helpers shared by the tests: running a program and reading fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelt::test {

struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs argv[0] with the given arguments (no shell), standard input from
// /dev/null, and collects both output streams and the exit status.
run_result run(const std::vector<std::string>& argv);

// Runs the qelt program built beside the tests with these arguments.
run_result run_qelt(const std::vector<std::string>& args);

// How many times `part` occurs in `text`, overlapping occurrences included.
size_t count_of(const std::string& text, const std::string& part);

// Bounds for a child that may misbehave.
struct run_limits {
  // Address-space limit in bytes (RLIMIT_AS); 0 for none. Ignored in
  // sanitizer builds, whose runtimes reserve terabytes of address space.
  std::uint64_t memory = 0;
  // CPU seconds (RLIMIT_CPU, every thread's together) after which the child
  // gets SIGXCPU (status 128 + 24), and SIGKILL a little later; 0 for none.
  // A limit on the work done, not on the time it took: a busy machine slows
  // a run down without making it fail.
  unsigned cpu_seconds = 0;
  // Wall-clock seconds until SIGALRM (status 128 + 14), only a far-off guard
  // against a child that hangs without using the CPU; 0 takes 20 times the
  // CPU limit (at least 30 minutes) when that is set, else none.
  unsigned wall_seconds = 0;
  // When set, standard error goes to this file and is not collected.
  std::string stderr_path;
  // CPUs the child may run on, the first of the caller's affinity mask; 0
  // leaves the mask alone. The program takes as many workers as it may use
  // CPUs, so a figure that depends on the worker count (the memory a run
  // takes) is the same on every machine with this set.
  unsigned cpus = 0;
  // Standard input is read from this file; empty for /dev/null.
  std::string stdin_path;
  // "NAME=VALUE" entries set in the child's environment besides the
  // caller's.
  std::vector<std::string> env;
};

// As run_qelt, under the given limits.
run_result run_qelt(const std::vector<std::string>& args, const run_limits& limits);

// True in builds with a sanitizer runtime.
bool sanitized_build();

// Path of a fixture made at build time.
std::string fixture(const std::string& name);

// Path of a file in the source tree.
std::string source_path(const std::string& rel);

// A new, empty directory under the test run's temporary directory, named
// after `prefix`; a test failure when it cannot be made.
std::string fresh_temp_dir(const std::string& prefix);

}  // namespace qelt::test
