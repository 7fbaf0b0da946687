// What the analyses learn of one loaded binary beyond a single function, kept
// for the rest of the run: what the binary's own functions write
// (analysis/callee_writes.h), which of its code never returns
// (analysis/noreturn_calls.h) and what its functions hand each other in
// vector registers (analysis/vector_calls.h), beside the binary's own caches
// (binary/region/binary_caches.h).
//
// The run that loads a binary owns its `analysis_caches` (one per binary,
// outliving every function analysed with it), so that neither the `binary`
// nor its binary-layer caches hold records of the analyses. Safe to share
// between threads: each memo locks itself.
#pragma once

#include <memory>
#include <mutex>

#include "binary/region/binary_caches.h"

namespace qelt {

struct callee_write_cache;
struct noreturn_cache;
struct vector_call_cache;

struct analysis_caches {
  explicit analysis_caches(const binary_caches& loaded);
  ~analysis_caches();
  analysis_caches(const analysis_caches&) = delete;
  analysis_caches& operator=(const analysis_caches&) = delete;

  // The binary's own caches; `loaded.bin` is the binary.
  const binary_caches& loaded;

  mutable std::once_flag callee_writes_made;
  mutable std::shared_ptr<callee_write_cache> callee_writes;
  mutable std::once_flag noreturn_code_made;
  mutable std::shared_ptr<noreturn_cache> noreturn_code;
  mutable std::once_flag vector_calls_made;
  mutable std::shared_ptr<vector_call_cache> vector_calls;
};

}  // namespace qelt
