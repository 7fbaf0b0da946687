// Loads one binary a few times and prints the wall time of each load, the
// table sizes and the peak resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "binary/binary.h"

namespace {

double cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
    return 2;
  }
  int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  for (int i = 0; i < repeat; ++i) {
    double cpu_start = cpu_ms();
    auto start = std::chrono::steady_clock::now();
    auto bin = qelt::load_binary(argv[1]);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double cpu = cpu_ms() - cpu_start;
    if (!bin.ok()) {
      std::fprintf(stderr, "qelt: %s\n", std::string(bin.status().message()).c_str());
      return 2;
    }
    size_t code = 0;
    for (const qelt::section& s : (*bin)->sections) code += s.contents.size();
    std::printf("load %d: %.1f ms wall, %.1f ms cpu, %zu sections, %zu symbols, %zu code bytes\n",
                i + 1, ms, cpu,
                (*bin)->sections.size(), (*bin)->symbols.size(), code);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak rss: %.1f MB\n", ru.ru_maxrss / 1024.0);
  return 0;
}
