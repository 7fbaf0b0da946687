// What a run learns of one loaded binary while it reads it: the DWARF reader
// and its indexes, the name forms that symbol matching compares, the index of
// the exception tables and the names of the places the code addresses. Each
// is made on its first use and kept for the rest of the run.
//
// The run that loads a binary owns its `binary_caches` (one per binary,
// outliving every function decoded from it and every record that points at
// it), so that the `binary` itself stays read-only after loading. Safe to
// share between threads: each part is made once (the DWARF reader under the
// rules of binary/dwarf/dwarf_context.h).
#pragma once

#include <memory>
#include <mutex>

#include "binary/dwarf/dwarf_context.h"

namespace qelt {

struct addressed_index;
struct binary;
struct eh_frame_index;
struct symbol_name_forms;

struct binary_caches {
  explicit binary_caches(const binary& bin);
  ~binary_caches();
  binary_caches(const binary_caches&) = delete;
  binary_caches& operator=(const binary_caches&) = delete;

  const binary& bin;
  dwarf_reader dwarf;

  mutable std::once_flag name_forms_made;
  mutable std::shared_ptr<const symbol_name_forms> name_forms;
  mutable std::once_flag eh_frames_made;
  mutable std::shared_ptr<const eh_frame_index> eh_frames;
  mutable std::once_flag addressed_made;
  mutable std::shared_ptr<const addressed_index> addressed;
};

// The frame descriptions with exception data of the binary
// (binary/object/eh_tables.h), read on the first call.
const eh_frame_index& eh_frames_of(const binary_caches& caches);

// The names of the places the binary's code addresses
// (binary/object/addressed.h), made on the first call.
const addressed_index& addressed_of(const binary_caches& caches);

}  // namespace qelt
