// Transparent huge pages for large buffers. On a machine where each first
// touch of a fresh page is expensive, a table of tens of megabytes filled on
// one thread spends much of its time in page faults; asking for huge pages
// before it is written cuts their number by about 500.
#pragma once

#include <cstddef>
#include <vector>

namespace qelt {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes);
// a buffer under two of them is left alone. Only a hint: a system without
// them ignores it.
void advise_huge_pages(const void* data, size_t bytes);

// Reserves room for `n` items in `v` and gives that room the hint, before
// anything is written there.
template <typename T>
void reserve_huge(std::vector<T>& v, size_t n) {
  v.reserve(n);
  advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace qelt
