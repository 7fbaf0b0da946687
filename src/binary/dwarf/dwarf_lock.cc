/*
 * Hands every caller the same function-local mutex.
 */
#include "binary/dwarf/dwarf_lock.h"

namespace qelt {

std::mutex& dwarf_mutex() {
  // Constructed once, even when first calls race.
  static std::mutex mutex;
  return mutex;
}

}  // namespace qelt
