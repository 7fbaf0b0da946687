// The one process-wide DWARF mutex. LLVM's DWARF context, made without its
// own locks, and the caches kept beside it in each binary are read and
// filled under it by every thread that uses DWARF once worker threads run.
#pragma once

#include <mutex>

namespace qelt {

std::mutex& dwarf_mutex();

}  // namespace qelt
