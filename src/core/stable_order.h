// Stable orders of a vector without libstdc++'s temporary buffer: its
// std::stable_sort and std::stable_partition ask the deprecated
// std::get_temporary_buffer, which draws a warning wherever they are used.
// Sorting positions with std::sort, the position as the last key, gives the
// same order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace qelt {

// Sorts `v` by `less` (a strict weak order); equal elements keep their order.
template <class T, class Less>
void stable_sort_by(std::vector<T>& v, const Less& less) {
  std::vector<size_t> order(v.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (less(v[a], v[b])) return true;
    if (less(v[b], v[a])) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(v.size());
  for (size_t k : order) sorted.push_back(std::move(v[k]));
  v = std::move(sorted);
}

// Moves the elements of `v` that satisfy `pred` before the others; both
// groups keep their order.
template <class T, class Pred>
void stable_partition_by(std::vector<T>& v, const Pred& pred) {
  std::vector<T> out;
  out.reserve(v.size());
  std::vector<bool> first(v.size());
  for (size_t k = 0; k < v.size(); ++k) {
    first[k] = pred(v[k]);
    if (first[k]) out.push_back(std::move(v[k]));
  }
  for (size_t k = 0; k < v.size(); ++k)
    if (!first[k]) out.push_back(std::move(v[k]));
  v = std::move(out);
}

}  // namespace qelt
