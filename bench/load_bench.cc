// Loads one binary a few times and prints, as KEY=VALUE fields, the wall and
// CPU time of each load and the table sizes, then the first and best load
// times and the peak resident memory of the process.
//
//   load_bench FILE [REPEAT]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "binary/object/binary.h"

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
  int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double first_ms = 0, first_cpu_ms = 0, best_ms = 0;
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
    if (i == 0) first_ms = ms, first_cpu_ms = cpu, best_ms = ms;
    best_ms = std::min(best_ms, ms);
    size_t code = 0;
    for (const qelt::section& s : (*bin)->sections) code += s.contents.size();
    std::printf("load=%d wall_ms=%.1f cpu_ms=%.1f sections=%zu symbols=%zu code_bytes=%zu\n", i + 1,
                ms, cpu, (*bin)->sections.size(), (*bin)->symbols.size(), code);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("loads=%d first_ms=%.1f first_cpu_ms=%.1f best_ms=%.1f peak_rss_mb=%.1f\n", repeat,
              first_ms, first_cpu_ms, best_ms, ru.ru_maxrss / 1024.0);
  return 0;
}
