/*
 * Each build's caches get an allocation of their own, so pointers into them stay valid when the
 * returned vector is moved.
 */
#include "main/run/build_caches.h"

#include "binary/object/binary.h"

namespace qelt {

std::vector<std::unique_ptr<build_caches>> caches_of(
    std::span<const std::unique_ptr<binary>> binaries) {
  std::vector<std::unique_ptr<build_caches>> out;
  out.reserve(binaries.size());
  for (const std::unique_ptr<binary>& bin : binaries)
    out.push_back(std::make_unique<build_caches>(*bin));
  return out;
}

}  // namespace qelt
