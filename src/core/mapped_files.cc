#include "core/mapped_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace qelt {

namespace {

constexpr size_t max_noted = 16;

// Everything the handler reads is written before `noted_count` is raised
// past it, and never changed afterwards.
struct noted_mapping {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  const char* message = nullptr;  // "qelt: PATH: ...\n", never freed
  size_t length = 0;
};
noted_mapping noted[max_noted];
std::atomic<size_t> noted_count{0};

constexpr char unnamed_message[] = "qelt: an input file changed while being read\n";

// Only async-signal-safe calls: a table lookup, write(2) and _exit(2).
void on_sigbus(int, siginfo_t* info, void*) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  const char* text = unnamed_message;
  size_t length = sizeof unnamed_message - 1;
  const size_t n = noted_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    if (noted[i].begin <= at && at < noted[i].end) {
      text = noted[i].message;
      length = noted[i].length;
      break;
    }
  }
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text, length);
  _exit(2);
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = &on_sigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

void note_mapped_file(const void* data, size_t size, std::string_view path) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  static const bool installed = (install_handler(), true);
  (void)installed;
  const size_t i = noted_count.load(std::memory_order_relaxed);
  if (i >= max_noted) return;
  const std::string text = "qelt: " + std::string(path) + ": file changed while being read\n";
  char* message = new char[text.size()];
  std::memcpy(message, text.data(), text.size());
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  noted[i] = {begin, begin + size, message, text.size()};
  noted_count.store(i + 1, std::memory_order_release);
}

}  // namespace qelt
