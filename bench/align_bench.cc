// Cost of the build diff's instruction alignment: synthetic worst cases of
// the bounded alignment, then every large function of a binary aligned and
// byte-compared with itself and with the next function by size (different
// code of about the same length, the case that runs into the edit limit).
// Prints one line of figures per part.
//
//   align_bench [BINARY] [--funcs N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "analysis/region_analysis.h"
#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "core/fmt.h"
#include "core/pool.h"
#include "analysis/compare/align_insns.h"
#include "analysis/compare/myers.h"

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// ru_maxrss is in kilobytes on Linux, hence the division. It is a high-water mark that never
// falls, so a later figure includes the peak of whatever ran before it.
double peak_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Times one synthetic alignment of n against m elements.
void synthetic(const char* what, int32_t n, int32_t m,
               absl::FunctionRef<bool(int32_t, int32_t)> eq) {
  const auto t0 = clock_type::now();
  // An empty optional means no alignment was produced; it prints as aligned=0 steps=0, which
  // differs from a successful alignment with no steps only in the aligned field.
  const std::optional<std::vector<qelt::align_op>> ops =
      qelt::myers_align(n, m, eq, qelt::align_limit);
  const double s = since(t0);
  std::printf("%s\n", qelt::format("synthetic={} n={} m={} aligned={} steps={} seconds={:.4f} "
                                   "peak_rss_mb={:.0f}",
                                   what, n, m, ops ? 1 : 0, ops ? ops->size() : 0, s, peak_mb())
                          .c_str());
}

// The bytes of one function, from lo up to but not including hi.
struct range {
  uint32_t section;
  uint64_t lo, hi;
  std::string name;
};

std::vector<range> function_ranges(const qelt::binary& bin) {
  std::vector<range> out;
  for (const qelt::symbol& sym : bin.symbols) {
    if (!sym.is_function || sym.size == 0) continue;
    out.push_back({sym.section, sym.address, sym.address + sym.size, std::string(sym.name)});
  }
  // Largest first, equal sizes by ascending address: sizes 64, 16, 64 at 0x10, 0x50, 0x60 give the
  // order 0x10, 0x60, 0x50. Both the cut to --funcs and the pairing of neighbours in main rely on
  // this order.
  std::sort(out.begin(), out.end(), [](const range& a, const range& b) {
    return a.hi - a.lo != b.hi - b.lo ? a.hi - a.lo > b.hi - b.lo : a.lo < b.lo;
  });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  size_t max_funcs = 2000;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--funcs") && k + 1 < argc)
      max_funcs = size_t(std::max(1, std::atoi(argv[++k])));
    else
      path = argv[k];
  }
  auto none = [](int32_t, int32_t) { return false; };
  // Element i of X is i; Y is X with ten elements replaced, spread out.
  auto ten_changes = [](int32_t i, int32_t j) { return i == j && i % 100'000 != 50'000; };
  synthetic("equal_with_10_changes", 1'000'000, 1'000'000, ten_changes);
  // With nothing equal, the shortest script is 1500 removals plus 1500 insertions, 3000 edits. The
  // next case also needs 3000, all of them insertions.
  synthetic("disjoint_at_limit", 1500, 1500, none);
  synthetic("empty_vs_3000", 0, 3000, none);
  synthetic("disjoint_large", 200'000, 200'000, none);
  if (!path) return 0;

  auto bin = qelt::load_binary(path);
  if (!bin.ok()) {
    std::fprintf(stderr, "align_bench: %s\n", std::string(bin.status().message()).c_str());
    return 2;
  }
  std::vector<range> ranges = function_ranges(**bin);
  // Since the ranges are sorted, this keeps the largest functions.
  if (ranges.size() > max_funcs) ranges.resize(max_funcs);
  // Sized before the pool starts, so each item writes only its own element and the vector never
  // reallocates under the workers.
  std::vector<qelt::region_analysis> regions(ranges.size());
  qelt::run_pool(ranges.size(), 4, [&](size_t k) {
    const range& r = ranges[k];
    std::shared_ptr<qelt::func> f = qelt::decode_func(**bin, r.section, r.lo, r.hi, r.name, false);
    regions[k].insns.resize(f->insns.size());
    // Indices 0 to n-1 make the region cover the whole function.
    std::iota(regions[k].insns.begin(), regions[k].insns.end(), 0u);
    regions[k].func = std::move(f);
  });
  // Read before the pairs run, so the final peak can be compared with what decoding alone had
  // reached.
  const double decoded_mb = peak_mb();
  uint64_t insns = 0, aligned = 0, differ = 0;
  double worst = 0, align_s = 0, bytes_s = 0;
  const auto t0 = clock_type::now();
  for (size_t k = 0; k < regions.size(); ++k) {
    insns += regions[k].insns.size();
    // The last function wraps round to the first: three functions give 0-0, 0-1, 1-1, 1-2, 2-2,
    // 2-0. A lone function is paired with itself twice.
    const qelt::region_analysis& other = regions[k + 1 < regions.size() ? k + 1 : 0];
    for (const qelt::region_analysis* b : {&std::as_const(regions[k]), &other}) {
      const auto t1 = clock_type::now();
      aligned += qelt::align_insns(regions[k], *b).has_value();
      const double ta = since(t1);
      const auto t2 = clock_type::now();
      differ += qelt::compare_bytes(regions[k], *b).insns_differ;
      const double tb = since(t2);
      align_s += ta;
      bytes_s += tb;
      // The slowest pair counts alignment and byte comparison together.
      worst = std::max(worst, ta + tb);
    }
  }
  const double s = since(t0);
  std::printf("%s\n", qelt::format("binary_pairs={} insns={} aligned={} insns_differ={} "
                                   "seconds={:.3f} align_insns_s={:.3f} compare_bytes_s={:.3f} "
                                   "worst_pair_s={:.4f} decoded_rss_mb={:.0f} peak_rss_mb={:.0f}",
                                   2 * regions.size(), insns, aligned, differ, s, align_s, bytes_s,
                                   worst,
                                   decoded_mb, peak_mb())
                          .c_str());
  // _Exit runs no destructors and need not flush stdio, so the output has to be flushed first.
  std::fflush(stdout);
  std::_Exit(0);
}
