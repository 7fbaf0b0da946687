// Counting loop-head runs of one call of a compiled function: the program is
// run under ptrace with a breakpoint at the function's entry and, once it is
// entered, at the start of every block the caller watches and at the return
// address. Each entry into a loop (its head reached from outside it) starts a
// count of head runs, which ends at the first watched block outside the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelt::test {

struct traced_loop {
  uint64_t head = 0;                // address of the head block
  std::vector<uint64_t> blocks;     // start addresses of the loop's blocks, sorted
};

// Reads `width` bytes (1 to 8, little-endian, zero-extended) at an address of
// the stopped child; absent when the memory cannot be read.
using memory_reader = std::function<std::optional<uint64_t>(uint64_t address, unsigned width)>;

// Registers of the child at function entry, by their names in the register
// model ("rax" .. "r15", "rsp"); a byte or word register's name ("sil",
// "dx", "r8w") reads those low bytes of its register.
struct entry_regs {
  std::vector<std::pair<std::string, uint64_t>> values;
  std::optional<uint64_t> get(const std::string& name) const;
};

struct trace_request {
  std::vector<std::string> argv;  // the program and its arguments
  uint64_t entry = 0;             // the function's address
  std::vector<traced_loop> loops;
  // Other block starts to watch: every block a loop exits to, and blocks
  // whose runs the caller wants to know of.
  std::vector<uint64_t> watch;
  // Called once at entry, before the function runs.
  std::function<void(const entry_regs&, const memory_reader&)> at_entry;
  uint64_t max_events = 20000;   // breakpoint hits before the trace gives up
};

struct trace_result {
  std::string error;  // empty when the call was traced to its return
  // Per loop, the head runs of each entry, in order; `open` marks a count
  // that was still running when the trace gave up.
  std::vector<std::vector<uint64_t>> counts;
  std::vector<bool> open;
  std::vector<uint64_t> watched_hits;  // per watch address, how often it ran
  bool capped = false;
};

trace_result trace_loops(const trace_request& request);

}  // namespace qelt::test
