// How a run ends: fatal errors, and the flush of standard output.
#pragma once

#include <string_view>

#include "absl/status/status.h"

namespace qelt {

// Writes "qelt: " + message + "\n" to standard error and exits with status 2.
[[noreturn]] void fail(std::string_view message);
[[noreturn]] void fail(const absl::Status& status);

// Writes "qelt: " + message + "\n" to standard error; the run goes on.
void warn(std::string_view message);

// Flushes standard output and ends the process at once (no destructors, no
// exit handlers). A failed write to standard output turns the status into 2
// with the error on standard error, so a full disk is never a success.
[[noreturn]] void flush_and_exit(int status);

// For the modes that return from main: flushes standard output and returns
// `status`, or 2 after reporting a failed write.
int finish(int status);

// Writes "qelt: out of memory" to standard error and ends the process at
// once with status 2. Safe to call on any thread.
[[noreturn]] void out_of_memory();

// Set up once at the start of a run, before any thread starts: memory
// exhaustion anywhere (ours, Abseil's, LLVM's) ends in out_of_memory, and a
// standard error that cannot be written never changes the exit status.
void install_exit_handlers();

}  // namespace qelt
