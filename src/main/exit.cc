#include "main/exit.h"

#include <unistd.h>

#include <cstdlib>

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/raw_ostream.h"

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
  llvm::errs() << "qelt: standard output: " << ec.message() << "\n";
  return false;
}

}  // namespace

void fail(std::string_view message) {
  llvm::errs() << "qelt: " << llvm::StringRef(message.data(), message.size()) << "\n";
  std::exit(2);
}

void fail(const absl::Status& status) {
  fail(std::string_view(status.message().data(), status.message().size()));
}

void warn(std::string_view message) {
  llvm::errs() << "qelt: " << llvm::StringRef(message.data(), message.size()) << "\n";
}

void flush_and_exit(int status) {
  if (!flush_stdout()) status = 2;
  _exit(status);
}

int finish(int status) { return flush_stdout() ? status : 2; }

}  // namespace qelt
