// Function-analysis throughput: decodes every function symbol of a binary
// (as the whole-binary survey does) and analyses it, on a number of threads,
// and prints one line of figures.
//
//   analyse_bench BINARY [--threads N] [--decode-only] [--keep] [--trips] [--sweeps]
//
// --sweeps cuts each function into blocks and solves its liveness only, and
// reports how many sweeps the fixed point took (mean and maximum).
// --keep holds every analysed function until the end, as the survey does, so
// that the peak memory includes all records; it also prints the heap bytes
// that the kept functions take per instruction (as malloc counts them).
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analyse_func.h"
#include "analysis/analysis_caches.h"
#include "analysis/blocks.h"
#include "analysis/liveness.h"
#include "analysis/trips/trips.h"
#include "binary/object/binary.h"
#include "binary/decode/decode.h"
#include "binary/decode/func.h"
#include "core/fmt.h"
#include "core/pool.h"

namespace {

using clock_type = std::chrono::steady_clock;

// What one function gave; each pool item writes only its own.
struct item_stats {
  uint32_t insns = 0, blocks = 0, loops = 0, sweeps = 0;
  double analyse_s = 0, trips_s = 0;
  bool approximate = false, solved = false;
};

struct total_stats {
  uint64_t insns = 0, blocks = 0, loops = 0, approximate = 0;
  double analyse_s = 0;
  double slowest_s = 0;   // the slowest single analysis
  double trips_s = 0, slowest_trips_s = 0;  // the trip walk, with --trips
  size_t slowest_trips = 0;
  size_t slowest = 0;     // its symbol index
  uint64_t sweeps = 0, max_sweeps = 0, solved = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: analyse_bench BINARY [--threads N] [--decode-only] [--keep] [--trips]\n");
    return 2;
  }
  unsigned threads = 1;
  bool decode_only = false, keep = false, sweeps = false, trips = false;
  for (int k = 2; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--threads") && k + 1 < argc)
      threads = unsigned(std::max(1, std::atoi(argv[++k])));
    else if (!std::strcmp(argv[k], "--decode-only"))
      decode_only = true;
    else if (!std::strcmp(argv[k], "--keep"))
      keep = true;
    else if (!std::strcmp(argv[k], "--trips"))
      trips = true;
    else if (!std::strcmp(argv[k], "--sweeps"))
      sweeps = true;
  }
  auto t_load = clock_type::now();
  auto bin = qelt::load_binary(argv[1]);
  if (!bin.ok()) {
    std::fprintf(stderr, "analyse_bench: %s\n", std::string(bin.status().message()).c_str());
    return 2;
  }
  // What the analyses learn of the binary beyond one function, as a run keeps it.
  const qelt::binary_caches loaded(**bin);
  const qelt::analysis_caches analysis(loaded);
  std::vector<const qelt::symbol*> syms;
  for (const qelt::symbol& s : (*bin)->symbols)
    if (s.is_function && s.size > 0) syms.push_back(&s);
  // Largest first, so that the last items the workers take are small.
  std::sort(syms.begin(), syms.end(), [](const qelt::symbol* a, const qelt::symbol* b) {
    return a->size != b->size ? a->size > b->size : a < b;
  });
  threads = std::min<unsigned>(threads, std::max<size_t>(1, syms.size()));
  const double load_s = std::chrono::duration<double>(clock_type::now() - t_load).count();

  std::vector<std::unique_ptr<qelt::func>> kept(keep ? syms.size() : 0);
  std::vector<item_stats> stats(syms.size());
  auto heap_in_use = [] {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t heap_before = heap_in_use();
  auto t0 = clock_type::now();
  qelt::run_pool(syms.size(), threads, [&](size_t k) {
    item_stats& st = stats[k];
    const qelt::symbol& s = *syms[k];
    const uint64_t hi = s.address + s.size < s.address ? UINT64_MAX : s.address + s.size;
    auto f = qelt::decode_func(**bin, s.section, s.address, hi, s.name, false);
    st.insns = uint32_t(f->insns.size());
    if (sweeps && !f->insns.empty()) {
      qelt::block_liveness live = qelt::solve_liveness(*f, qelt::build_blocks(*f));
      st.sweeps = uint32_t(live.sweeps);
      st.solved = true;
      st.blocks = uint32_t(f->blocks.size());
    } else if (!decode_only) {
      auto a0 = clock_type::now();
      qelt::analyse_func(analysis, *f);
      // Kept like the functions of a --region run.
      if (keep) qelt::fit_analysis_records(*f);
      st.analyse_s = std::chrono::duration<double>(clock_type::now() - a0).count();
      st.blocks = uint32_t(f->blocks.size());
      st.loops = uint32_t(f->loops.size());
      st.approximate = f->cfg_approximate;
      if (trips) {
        // Parameters come from debug information on the main thread only;
        // without them every register is an unnamed input, which costs the
        // walk the same.
        auto w0 = clock_type::now();
        qelt::walk_ctx ctx;
        ctx.func = f.get();
        ctx.target = (*bin)->target.get();
        ctx.reg_model = &(*bin)->target->regs;
        ctx.trips = &f->trips;
        qelt::analyse_trips(ctx, {}, {});
        st.trips_s = std::chrono::duration<double>(clock_type::now() - w0).count();
      }
    }
    if (keep) kept[k] = std::move(f);
  });
  const double secs = std::chrono::duration<double>(clock_type::now() - t0).count();
  total_stats total;
  for (size_t k = 0; k < stats.size(); ++k) {
    const item_stats& st = stats[k];
    total.insns += st.insns;
    total.blocks += st.blocks;
    total.loops += st.loops;
    total.approximate += st.approximate;
    total.analyse_s += st.analyse_s;
    total.sweeps += st.sweeps;
    total.solved += st.solved;
    total.max_sweeps = std::max<uint64_t>(total.max_sweeps, st.sweeps);
    total.trips_s += st.trips_s;
    if (st.trips_s > total.slowest_trips_s) total.slowest_trips_s = st.trips_s, total.slowest_trips = k;
    if (st.analyse_s > total.slowest_s) total.slowest_s = st.analyse_s, total.slowest = k;
  }
  const double heap_per_insn =
      keep && total.insns ? double(heap_in_use() - heap_before) / double(total.insns) : 0.0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::string slowest = "-";
  if (!decode_only && !sweeps && !syms.empty())
    slowest = qelt::format("{}:{}B", syms[total.slowest]->name, syms[total.slowest]->size);
  if (trips && !syms.empty())
    std::printf("%s\n", qelt::format("trips_cpu_s={:.3f} trips_share_of_cpu={:.3f} slowest_trips_s={:.4f} "
                                     "slowest_trips={}:{}B",
                                     total.trips_s,
                                     total.trips_s / std::max(1e-9, total.trips_s + total.analyse_s),
                                     total.slowest_trips_s, syms[total.slowest_trips]->name,
                                     syms[total.slowest_trips]->size)
                             .c_str());
  std::printf("%s\n",
              qelt::format("threads={} funcs={} insns={} blocks={} loops={} approximate={} "
                           "load_s={:.3f} wall_s={:.3f} analyse_cpu_s={:.3f} slowest_s={:.4f} "
                           "slowest={} peak_rss_mb={:.0f} keep={} mean_sweeps={:.2f} max_sweeps={} "
                           "heap_per_insn={:.1f}",
                           threads, syms.size(), total.insns, total.blocks, total.loops,
                           total.approximate, load_s, secs, total.analyse_s, total.slowest_s,
                           slowest, ru.ru_maxrss / 1024.0, keep ? 1 : 0,
                           total.solved ? double(total.sweeps) / total.solved : 0.0,
                           total.max_sweeps, heap_per_insn)
                  .c_str());
  std::fflush(stdout);
  // Like the program itself, end without tearing the records down.
  std::_Exit(0);
}
