// Findings about the vector units: dirty upper vector state at calls and
// around legacy-SSE code, gathers and memory-destination compresses where
// they are slow, what 512-bit code costs on this CPU, and AVX-512 code that
// never uses 512-bit registers.
#pragma once

#include <array>
#include <string_view>

#include "analysis/findings/finding_context.h"

namespace qelt {

inline constexpr std::array<std::string_view, 2> gather_prefixes = {"VGATHER", "VPGATHER"};
inline constexpr std::array<std::string_view, 2> compress_prefixes = {"VPCOMPRESS", "VCOMPRESS"};

// "vzeroupper", then "avx-sse-mix", from one walk over the function.
void find_dirty_upper_state(finding_ctx& c);
void find_gathers(finding_ctx& c);
void find_compress_stores(finding_ctx& c);
void find_512_bit_cost(finding_ctx& c);
void find_narrow_evex(finding_ctx& c);

}  // namespace qelt
