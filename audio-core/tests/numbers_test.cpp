/*
 * Checks the number conversions at the edges of their target types: out-of-range input ends at the
 * nearest limit instead of wrapping.
 */
#include "sonmerith/core/numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sonmerith::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fraction is dropped before the range matters, so 65535.9f still gives 65535. 9.3e18 lies
// just above the largest int64_t, about 9.22e18.
TEST(SaturateCast, TruncatesAndSaturates) {
    EXPECT_EQ(saturate_cast<int32_t>(2.9), 2);
    EXPECT_EQ(saturate_cast<int32_t>(-2.9), -2);
    EXPECT_EQ(saturate_cast<int32_t>(1e12), INT32_MAX);
    EXPECT_EQ(saturate_cast<int32_t>(-1e12), INT32_MIN);
    EXPECT_EQ(saturate_cast<int32_t>(kInf), INT32_MAX);
    EXPECT_EQ(saturate_cast<int32_t>(-kInf), INT32_MIN);
    EXPECT_EQ(saturate_cast<uint32_t>(-3.0), 0u);
    EXPECT_EQ(saturate_cast<uint64_t>(1e30), UINT64_MAX);
    EXPECT_EQ(saturate_cast<int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(saturate_cast<uint16_t>(65535.9f), 65535);
}

// The second argument is the answer for NaN; without it the answer is 0.
TEST(SaturateCast, NotANumberGivesTheNamedValue) {
    EXPECT_EQ(saturate_cast<int32_t>(kNaN), 0);
    EXPECT_EQ(saturate_cast<int32_t>(kNaN, -7), -7);
    EXPECT_EQ(round_half_away<int32_t>(std::numeric_limits<float>::quiet_NaN(), 5), 5);
}

TEST(RoundHalfAway, TiesGoAwayFromZero) {
    EXPECT_EQ(round_half_away<int32_t>(2.5), 3);
    EXPECT_EQ(round_half_away<int32_t>(-2.5), -3);
    EXPECT_EQ(round_half_away<int32_t>(0.49999), 0);
    EXPECT_EQ(round_half_away<int32_t>(1.5f), 2);
    EXPECT_EQ(round_half_away<int16_t>(40000.0), INT16_MAX);
}

// Compares by value and not by bits: -5 becomes 0 as unsigned, not 4294967291.
TEST(SaturateInt, ClampsAcrossSignedness) {
    EXPECT_EQ(saturate_int<uint32_t>(int32_t{-5}), 0u);
    EXPECT_EQ(saturate_int<int32_t>(uint32_t{4000000000u}), INT32_MAX);
    EXPECT_EQ(saturate_int<uint16_t>(int64_t{70000}), 65535);
    EXPECT_EQ(saturate_int<int32_t>(int64_t{-70000}), -70000);
}

}  // namespace
}  // namespace sonmerith::core
