/*
 * Starts a binary's analysis memos out null.
 */
#include "analysis/analysis_caches.h"

namespace qelt {

// Only a reference is kept, so `loaded` must outlive this.
analysis_caches::analysis_caches(const binary_caches& loaded) : loaded(loaded) {}
analysis_caches::~analysis_caches() = default;

}  // namespace qelt
