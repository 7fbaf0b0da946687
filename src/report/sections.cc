#include "report/sections.h"

#include <algorithm>

#include "analysis/region_analysis.h"
#include "core/ordered_pool.h"
#include "analysis/compare/pair_regions.h"
#include "report/report_input.h"

namespace qelt {

namespace {

// Sections made ahead of the one being written, per thread: enough to keep
// every thread busy past a slow section, few enough that the texts waiting
// stay small beside the analysis.
constexpr size_t sections_ahead = 64;

}  // namespace

bool pair_compared(const report_input& in, size_t k) {
  if (k >= in.pairs.size() || k >= in.comparisons.size()) return false;
  const region_pair& p = in.pairs[k];
  return p.a && p.b && *p.a < in.a.size() && *p.b < in.b.size();
}

void write_sections(const report_input& in, size_t count,
                    llvm::function_ref<std::string(size_t)> format,
                    llvm::function_ref<void(std::string& text)> take) {
  const unsigned width = in.options.source ? 1 : in.width;
  run_ordered(
      count, width, sections_ahead * std::max(1u, width),
      [&](size_t k) { return format(k); },
      [&](size_t, std::string& text) { take(text); });
}

void write_region_sections(const report_input& in,
                           llvm::function_ref<std::string(const region_analysis&)> format,
                           llvm::function_ref<void(std::string& text)> take) {
  if (in.stream) {
    in.stream->run(format, take);
    return;
  }
  write_sections(
      in, in.a.size(), [&](size_t k) { return format(in.a[k]); }, take);
}

}  // namespace qelt
