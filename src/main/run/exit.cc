#include "main/run/exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/notices.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/raw_ostream.h"
#include "report/text.h"

namespace qelt {

namespace {

// Flushes standard output; on a write error reports it and returns false.
// The error is cleared so that the stream's destructor does not turn it into
// a fatal error of its own.
bool flush_stdout() {
  llvm::raw_fd_ostream& out = llvm::outs();
  out.flush();
  if (!out.has_error()) return true;
  std::error_code ec = out.error();
  out.clear_error();
  warn("standard output: " + ec.message());
  return false;
}

// Messages that cannot be written are lost, and that is all: LLVM's error
// stream would otherwise turn its failed writes into a fatal error of its
// own when it is destroyed at exit, exiting a second time with status 1.
void forget_stderr_errors() { llvm::errs().clear_error(); }

void llvm_out_of_memory(void*, const char*, bool) { out_of_memory(); }

}  // namespace

void out_of_memory() {
  // Several threads may run out at once: one writes and ends the process,
  // the others wait for that.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  static constexpr char message[] = "qelt: out of memory\n";
  // No allocation and no stream here: write(2) either works or not.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
  _exit(2);
}

void install_exit_handlers() {
  std::set_new_handler(&out_of_memory);
  llvm::install_bad_alloc_error_handler(&llvm_out_of_memory);
  // The stream exists before the handler is registered, so the handler runs
  // before the stream's destructor.
  llvm::errs();
  std::atexit(&forget_stderr_errors);
}

namespace {

// Writes the problems met in the files so far (core/notices.h), one
// "qelt: " line each, to standard error. fail, flush_and_exit and finish do
// this first.
void report_notices() {
  for (const std::string& line : take_notices()) warn(visible(line));
}

}  // namespace

void fail(std::string_view message) {
  report_notices();
  warn(message);
  std::exit(2);
}

void fail(const absl::Status& status) {
  fail(std::string_view(status.message().data(), status.message().size()));
}

void warn(std::string_view message) {
  llvm::errs() << "qelt: " << llvm::StringRef(message.data(), message.size()) << "\n";
  forget_stderr_errors();
}

void flush_and_exit(int status) {
  report_notices();
  if (!flush_stdout()) status = 2;
  _exit(status);
}

int finish(int status) {
  report_notices();
  return flush_stdout() ? status : 2;
}

}  // namespace qelt
