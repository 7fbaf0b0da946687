// The region sections of a report (one per region of one build, or one per
// pair of two builds), formatted on worker threads each into its own text
// and written in order by the calling thread.
#pragma once

#include <cstddef>
#include <string>

#include "llvm/ADT/STLFunctionalExtras.h"

namespace qelt {

struct region_analysis;
struct report_input;

// The buffer of the stream that writes one section's text: sections are
// written in many small pieces, which an unbuffered string stream would
// append one by one.
inline constexpr size_t section_buffer_bytes = 64 << 10;

// Whether pair k of a two-build report has both sides in their lists and
// its comparison: only such a pair has a diff section (or bytes) to show.
bool pair_compared(const report_input& in, size_t k);

// Runs format(k) for every section k in [0, count) on in.width threads (the
// calling thread alone with --source: source lines come from the run's file
// cache, which only it may read) and hands each text to take on the calling
// thread in ascending k. The output is the same at every width.
void write_sections(const report_input& in, size_t count,
                    llvm::function_ref<std::string(size_t)> format,
                    llvm::function_ref<void(std::string& text)> take);

// The region sections of one build: format(record) for every region of
// in.a, or of in.stream when it is set, each text handed to take on the
// calling thread in region order.
void write_region_sections(const report_input& in,
                           llvm::function_ref<std::string(const region_analysis&)> format,
                           llvm::function_ref<void(std::string& text)> take);

}  // namespace qelt
