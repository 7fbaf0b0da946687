/*
 * Builds the per-binary indexes lazily, each behind its own once-flag, and hands out references
 * that live as long as the caches.
 */
#include "binary/region/binary_caches.h"

#include "binary/object/addressed.h"
#include "binary/object/eh_tables.h"

namespace qelt {

binary_caches::binary_caches(const binary& bin) : bin(bin), dwarf(bin) {}
binary_caches::~binary_caches() = default;

const eh_frame_index& eh_frames_of(const binary_caches& caches) {
  // Concurrent first callers wait here until the pointer is set, so the dereference below finds it
  // filled.
  std::call_once(caches.eh_frames_made, [&] { caches.eh_frames = read_eh_frames(caches.bin); });
  return *caches.eh_frames;
}

const addressed_index& addressed_of(const binary_caches& caches) {
  std::call_once(caches.addressed_made,
                 [&] { caches.addressed = make_addressed_index(caches.bin); });
  return *caches.addressed;
}

}  // namespace qelt
