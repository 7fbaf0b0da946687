// Optional numbers that take less room than std::optional in records kept by
// the million: `packed_optional` stores the value and its flag without
// padding (9 bytes for a 64-bit value, byte-aligned), `index_optional` spends
// the all-ones value of an index on "absent" (no extra byte at all). Both read
// like std::optional: `if (x)`, `*x`, `x.value()`, `x == v`, `x = v`,
// `x = std::nullopt`, and they convert to std::optional.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace qelt {

template <class T>
class __attribute__((packed)) packed_optional {
  static_assert(std::is_integral_v<T>);

 public:
  constexpr packed_optional() = default;
  constexpr packed_optional(std::nullopt_t) {}
  constexpr packed_optional(T v) : value_(v), has_(true) {}
  constexpr packed_optional(const std::optional<T>& o) : value_(o.value_or(T{})), has_(o) {}

  constexpr bool has_value() const { return has_; }
  constexpr explicit operator bool() const { return has_; }
  // By value: the member is unaligned, so no reference to it is handed out.
  constexpr T operator*() const { return value_; }
  constexpr T value() const { return value_; }
  constexpr T value_or(T other) const { return has_ ? value_ : other; }
  constexpr void reset() { value_ = T{}, has_ = false; }
  constexpr operator std::optional<T>() const {
    return has_ ? std::optional<T>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const packed_optional& a, const packed_optional& b) {
    return a.has_ == b.has_ && (!a.has_ || a.value_ == b.value_);
  }
  friend constexpr bool operator==(const packed_optional& a, T v) { return a.has_ && a.value_ == v; }
  friend constexpr bool operator==(const packed_optional& a, std::nullopt_t) { return !a.has_; }

 private:
  T value_{};
  bool has_ = false;
};

template <class T>
class index_optional {
  static_assert(std::is_unsigned_v<T>);
  static constexpr T none = std::numeric_limits<T>::max();

 public:
  constexpr index_optional() = default;
  constexpr index_optional(std::nullopt_t) {}
  // The all-ones value cannot be held: it reads back as absent.
  constexpr index_optional(T v) : value_(v) {}
  constexpr index_optional(const std::optional<T>& o) : value_(o.value_or(none)) {}

  constexpr bool has_value() const { return value_ != none; }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr T operator*() const { return value_; }
  constexpr T value() const { return value_; }
  constexpr T value_or(T other) const { return has_value() ? value_ : other; }
  constexpr void reset() { value_ = none; }
  constexpr operator std::optional<T>() const {
    return has_value() ? std::optional<T>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const index_optional& a, const index_optional& b) = default;
  friend constexpr bool operator==(const index_optional& a, T v) {
    return a.has_value() && a.value_ == v;
  }
  friend constexpr bool operator==(const index_optional& a, std::nullopt_t) {
    return !a.has_value();
  }

 private:
  T value_ = none;
};

}  // namespace qelt
