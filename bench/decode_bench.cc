// Decoding throughput: decodes every code byte of a binary, split at its
// function symbols (as a disassembler restarts at each symbol), on a number of
// threads, and prints one line of figures.
//
//   decode_bench BINARY [--threads N] [--keep] [--att]
//
// --keep holds every decoded function until the end, as a whole-binary survey
// does, so that the peak memory includes all instruction records; it also
// prints the heap bytes that the kept functions take per instruction (records,
// texts and every other allocation they own, as malloc counts them).
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/cpu_result.h"
#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "core/fmt.h"
#include "core/pool.h"
#include "core/stable_order.h"

namespace {

struct range {
  uint32_t section;
  uint64_t lo, hi;
  std::string name;
};

std::vector<range> code_ranges(const qelt::binary& bin) {
  std::vector<range> out;
  for (uint32_t s = 0; s < bin.sections.size(); ++s) {
    const qelt::section& sec = bin.sections[s];
    if (!sec.is_text || sec.contents.empty()) continue;
    std::vector<std::pair<uint64_t, const std::string_view*>> starts;
    for (const qelt::symbol& sym : bin.symbols)
      if (sym.is_function && sym.section == s) starts.emplace_back(sym.address, &sym.name);
    std::sort(starts.begin(), starts.end());
    const uint64_t end = sec.address + sec.contents.size();
    static const std::string_view gap = "(gap)";
    uint64_t at = sec.address;
    const std::string_view* name = &gap;
    for (const auto& [a, n] : starts) {
      if (a < at || a >= end) continue;
      if (a > at) out.push_back({s, at, a, std::string(*name)});
      at = a;
      name = n;
    }
    if (at < end) out.push_back({s, at, end, std::string(*name)});
  }
  // Largest first, so that the last items the workers take are small.
  qelt::stable_sort_by(out,
                       [](const range& a, const range& b) { return a.hi - a.lo > b.hi - b.lo; });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_bench BINARY [--threads N] [--keep] [--att]\n");
    return 2;
  }
  unsigned threads = 1;
  bool keep = false, att = false;
  for (int k = 2; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--threads") && k + 1 < argc)
      threads = unsigned(std::max(1, std::atoi(argv[++k])));
    else if (!std::strcmp(argv[k], "--keep"))
      keep = true;
    else if (!std::strcmp(argv[k], "--att"))
      att = true;
  }
  auto bin = qelt::load_binary(argv[1]);
  if (!bin.ok()) {
    std::fprintf(stderr, "decode_bench: %s\n", std::string(bin.status().message()).c_str());
    return 2;
  }
  const std::vector<range> ranges = code_ranges(**bin);
  threads = std::min<unsigned>(threads, std::max<size_t>(1, ranges.size()));

  std::vector<std::unique_ptr<qelt::func>> kept(keep ? ranges.size() : 0);
  std::vector<uint64_t> counts(ranges.size(), 0);
  auto heap_in_use = [] {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t heap_before = heap_in_use();
  auto t0 = std::chrono::steady_clock::now();
  qelt::run_pool(ranges.size(), threads, [&](size_t k) {
    const range& r = ranges[k];
    auto f = qelt::decode_func(**bin, r.section, r.lo, r.hi, r.name, att);
    counts[k] = f->insns.size();
    if (keep) kept[k] = std::move(f);
  });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uint64_t insns = 0;
  for (uint64_t c : counts) insns += c;
  uint64_t bytes = 0;
  for (const range& r : ranges) bytes += r.hi - r.lo;
  const double heap_per_insn =
      keep && insns ? double(heap_in_use() - heap_before) / double(insns) : 0.0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%s\n", qelt::format("threads={} ranges={} bytes={} insns={} decode_s={:.3f} "
                                   "insns_per_s={:.0f} peak_rss_mb={:.0f} sizeof_insn={} "
                                   "sizeof_sched_info={} keep={} heap_per_insn={:.1f}",
                                   threads, ranges.size(), bytes, insns, secs, insns / secs,
                                   ru.ru_maxrss / 1024.0, sizeof(qelt::insn),
                                   sizeof(qelt::sched_info), keep ? 1 : 0, heap_per_insn)
                          .c_str());
  std::fflush(stdout);
  // Like the program itself, end without tearing the records down.
  std::_Exit(0);
}
