// A read-only list that several records hold at once: copies share one
// vector instead of each keeping its own, so lists that many records repeat
// (the per-instruction costs of a function for each of its regions, the end
// markers of every marker region of a function) are kept once. It reads like
// a const std::vector: size(), empty(), [i], iteration, a span; a list made
// from a vector takes it over. The default list is empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace qelt {

template <class T>
class shared_list {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const T*;

  shared_list() = default;
  shared_list(std::vector<T> items)  // NOLINT: a vector reads as a list
      : items_(items.empty() ? nullptr
                             : std::make_shared<const std::vector<T>>(std::move(items))) {}
  shared_list(std::initializer_list<T> items) : shared_list(std::vector<T>(items)) {}

  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  const T* data() const { return items_ ? items_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  operator std::span<const T>() const { return {data(), size()}; }  // NOLINT

  // True when both lists are one and the same vector (or both empty).
  bool same_as(const shared_list& other) const { return items_ == other.items_; }

  friend bool operator==(const shared_list& a, const shared_list& b) {
    return a.same_as(b) || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const shared_list& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace qelt
