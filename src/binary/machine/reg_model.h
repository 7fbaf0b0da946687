// The register model: LLVM's many overlapping x86 register numbers folded
// onto a small set of register units, one per architectural register that can
// hold an independent value (32 general-purpose, 32 vector, 8 mask, flags),
// plus the calling-convention sets of an ABI. Everything that speaks of
// registers in the analyses speaks of these units.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace llvm {
class MCRegisterInfo;
}

namespace qelt {

// The calling convention of a target: System V AMD64, or Windows x64 (COFF).
enum class abi : uint8_t { sysv = 0, win64 = 1 };

// Register class of a unit. The display names are shared with the reports.
enum class reg_class : uint8_t { none = 0, gpr = 1, vec = 2, mask = 3, flags = 4 };

inline constexpr int reg_class_count = 5;
inline constexpr std::array<std::string_view, reg_class_count> reg_class_names = {
    "-", "gpr", "vec", "mask", "flags"};

constexpr std::string_view reg_class_name(reg_class c) {
  auto i = static_cast<unsigned>(c);
  return i < reg_class_names.size() ? reg_class_names[i] : std::string_view("-");
}

// A register unit. Where a unit may be absent it is held signed, -1 = none.
using reg_unit_t = uint16_t;
using opt_reg_unit = int16_t;
inline constexpr opt_reg_unit no_unit = -1;

// A set of register units (bit i = unit i); units stay below 128.
struct reg_set {
  static constexpr unsigned capacity = 128;
  uint64_t w[2] = {0, 0};

  constexpr reg_set() = default;
  constexpr reg_set(std::initializer_list<unsigned> units) {
    for (unsigned u : units) set(u);
  }

  constexpr reg_set& set(unsigned u) {
    if (u < capacity) w[u >> 6] |= uint64_t{1} << (u & 63);
    return *this;
  }
  constexpr reg_set& reset(unsigned u) {
    if (u < capacity) w[u >> 6] &= ~(uint64_t{1} << (u & 63));
    return *this;
  }
  constexpr bool test(unsigned u) const {
    return u < capacity && ((w[u >> 6] >> (u & 63)) & 1) != 0;
  }
  // A negative (absent) unit is never a member.
  constexpr bool test_opt(int u) const { return u >= 0 && test(static_cast<unsigned>(u)); }
  constexpr unsigned count() const { return std::popcount(w[0]) + std::popcount(w[1]); }
  constexpr bool empty() const { return (w[0] | w[1]) == 0; }
  constexpr bool any() const { return !empty(); }
  constexpr void clear() { w[0] = w[1] = 0; }

  constexpr reg_set& operator|=(const reg_set& o) { w[0] |= o.w[0]; w[1] |= o.w[1]; return *this; }
  constexpr reg_set& operator&=(const reg_set& o) { w[0] &= o.w[0]; w[1] &= o.w[1]; return *this; }
  // Difference: the units of this set that are not in o.
  constexpr reg_set& operator-=(const reg_set& o) { w[0] &= ~o.w[0]; w[1] &= ~o.w[1]; return *this; }
  friend constexpr reg_set operator|(reg_set a, const reg_set& b) { return a |= b; }
  friend constexpr reg_set operator&(reg_set a, const reg_set& b) { return a &= b; }
  friend constexpr reg_set operator-(reg_set a, const reg_set& b) { return a -= b; }
  friend constexpr bool operator==(const reg_set&, const reg_set&) = default;

  // Iteration in ascending unit order: for (unsigned u : set) ...
  struct iterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = unsigned;
    using difference_type = std::ptrdiff_t;
    using pointer = const unsigned*;
    using reference = unsigned;
    uint64_t w0 = 0, w1 = 0;
    constexpr unsigned operator*() const {
      return w0 ? unsigned(std::countr_zero(w0)) : 64u + unsigned(std::countr_zero(w1));
    }
    constexpr iterator& operator++() {
      if (w0) w0 &= w0 - 1; else w1 &= w1 - 1;
      return *this;
    }
    constexpr iterator operator++(int) { iterator old = *this; ++*this; return old; }
    constexpr bool operator==(const iterator& o) const { return w0 == o.w0 && w1 == o.w1; }
  };
  constexpr iterator begin() const { return {w[0], w[1]}; }
  constexpr iterator end() const { return {0, 0}; }

  // The units in ascending order.
  std::vector<unsigned> units() const { return {begin(), end()}; }
};

// What the model knows of one LLVM register.
struct reg_info {
  opt_reg_unit reg_unit = no_unit;  // its unit, or its first super-register's
  uint8_t width = 0;                // bytes, from its register class; 0 if none
  reg_class cls = reg_class::none;  // class of the unit; none without a unit
  bool partial_write = false;       // gpr narrower than 4 bytes: keeps the rest
};

struct reg_model {
  std::vector<reg_info> infos;           // indexed by LLVM register number
  std::vector<std::string> unit_names;   // lower-case LLVM name; "flags"
  std::vector<reg_class> unit_classes;   // parallel to unit_names
  reg_unit_t sp = 0;                     // rsp
  opt_reg_unit fp = no_unit;             // rbp
  std::vector<opt_reg_unit> int_params;  // integer argument registers, in order
  reg_set callee_saved;
  reg_set live_at_return;  // return values, callee_saved and sp
  reg_set call_clobbered;  // every unit but sp and callee_saved
  reg_set entry_live;      // units that may carry arguments at entry
  reg_set sp_set;          // {sp}
  std::array<reg_set, reg_class_count> class_units;  // indexed by reg_class

  size_t unit_count() const { return unit_names.size(); }
  bool empty() const { return unit_names.empty(); }

  // Unit of LLVM register r, -1 when r has none or is out of range.
  opt_reg_unit unit_of(unsigned r) const {
    return r < infos.size() ? infos[r].reg_unit : no_unit;
  }
  // Name of unit u, "?" when out of range.
  std::string_view unit_name(int u) const {
    return u >= 0 && size_t(u) < unit_names.size() ? std::string_view(unit_names[u])
                                                   : std::string_view("?");
  }
  // Class of unit u, none for an absent or out-of-range unit.
  reg_class unit_class(int u) const {
    return u >= 0 && size_t(u) < unit_classes.size() ? unit_classes[u] : reg_class::none;
  }
  // Unit with exactly this name, -1 when none.
  opt_reg_unit find_unit(std::string_view name) const;
};

// Builds the model from LLVM's register description; the empty model when a
// register class it needs is missing.
reg_model build_reg_model(const llvm::MCRegisterInfo& mri, abi a);

}  // namespace qelt
