// Helpers shared by the tests: running a program and reading fixtures.
#pragma once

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

// Path of a fixture made at build time.
std::string fixture(const std::string& name);

// Path of a file in the source tree.
std::string source_path(const std::string& rel);

}  // namespace qelt::test
