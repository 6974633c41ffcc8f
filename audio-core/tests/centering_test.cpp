#include "sonmerith/core/centering.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace sonmerith::core {
namespace {

TEST(CenteringOffsets, SweepLengthsGiveSeparationAndTotal) {
    struct Case {
        std::uint32_t rate;
        float seconds;
        CenteringOffsets expected;
    };
    const Case cases[] = {
        // 0.3f taken as its float value would give a total of 67201.
        {48000, 0.3f, {21600, 67200}},
        {48000, 1.0f, {55200, 134400}},
        // The double sum lands just above 1.8 s, so the total rounds up to 86401.
        {48000, 0.5f, {31200, 86401}},
        {48000, 0.0f, {7200, 38400}},
        {44100, 0.3f, {19845, 61740}},
        {0, 0.3f, {0, 0}},
        // lead = 0.5 s and 1.0 s: halves round away from zero.
        {1, 0.35f, {1, 2}},
        {5, 0.35f, {3, 8}},
        // Far out of range in both directions: limited to the 32-bit range.
        {4294967295u, 1e30f, {4294967295u, 4294967295u}},
        {48000, -10.0f, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(centering_offsets(c.rate, c.seconds), c.expected) << c.rate << " Hz, " << c.seconds << " s";
    }
}

}  // namespace
}  // namespace sonmerith::core
