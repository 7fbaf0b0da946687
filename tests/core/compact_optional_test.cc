#include "core/compact_optional.h"

#include <cstdint>
#include <optional>

#include "gtest/gtest.h"

namespace qelt {
namespace {

static_assert(sizeof(packed_optional<uint64_t>) == 9 && alignof(packed_optional<uint64_t>) == 1);
static_assert(sizeof(index_optional<uint32_t>) == 4);

// Absent and zero are different values; every 64-bit value, the largest
// included, can be held by the packed form.
TEST(CompactOptional, PackedHoldsEveryValue) {
  packed_optional<uint64_t> none, zero = uint64_t{0}, top = UINT64_MAX;
  EXPECT_FALSE(none);
  EXPECT_TRUE(zero && top);
  EXPECT_EQ(*zero, 0u);
  EXPECT_EQ(*top, UINT64_MAX);
  EXPECT_FALSE(none == zero);
  EXPECT_TRUE(none == std::nullopt);
  EXPECT_TRUE(top == UINT64_MAX);
  EXPECT_FALSE(none == uint64_t{0});
  EXPECT_EQ(std::optional<uint64_t>(zero), std::optional<uint64_t>(0));
  EXPECT_EQ(std::optional<uint64_t>(none), std::nullopt);
  top = std::nullopt;
  EXPECT_FALSE(top.has_value());
  EXPECT_EQ(top.value_or(7), 7u);
}

TEST(CompactOptional, IndexTakesTheAllOnesValueForAbsent) {
  index_optional<uint32_t> none, zero = 0u;
  EXPECT_FALSE(none);
  EXPECT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
  EXPECT_FALSE(none == zero);
  EXPECT_TRUE(zero == 0u);
  EXPECT_EQ(std::optional<uint32_t>(none), std::nullopt);
  EXPECT_FALSE(index_optional<uint32_t>(std::optional<uint32_t>()).has_value());
  EXPECT_EQ(*index_optional<uint32_t>(std::optional<uint32_t>(5)), 5u);
  zero.reset();
  EXPECT_TRUE(zero == std::nullopt);
}

}  // namespace
}  // namespace qelt
