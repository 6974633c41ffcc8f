/*
 * Checks the process-wide health cells of the bridge by writing them through their writer
 * functions and reading them back: fault, engine degradation with its strike count, trim ceiling
 * and peak meters. Numeric cells are fed values at and beyond their limits, NaN and infinity
 * included. Degradation is driven by sequences of default-output observations, whose outcome
 * depends on the strikes and on the degradation already set.
 */
#include "bridge/bridge_health_codes.hpp"
#include "bridge/bridge_health_writers.hpp"
#include "bridge_health_seeds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sonmerith::audio {
namespace {

// The cells are process-wide: every test starts from a stopped bridge.
class BridgeHealth : public ::testing::Test {
protected:
    void SetUp() override {
        reset_bridge_health();
        clear_trim_ceiling();
        reset_meters();
    }
    // Clears again so that tests of other fixtures in the same process don't inherit a fault, a
    // ceiling or a peak.
    void TearDown() override { SetUp(); }
};

TEST_F(BridgeHealth, FaultIsAbsentUntilRecordedAndWrittenAsJson) {
    EXPECT_EQ(systemwide_bridge_fault(), std::nullopt);

    record_unsupported_rate(192000.0);
    ASSERT_TRUE(systemwide_bridge_fault());
    EXPECT_EQ(core::json_text(to_json(*systemwide_bridge_fault())), R"({"kind":"unsupported_rate","rate_hz":192000})");

    reset_bridge_health();
    EXPECT_EQ(systemwide_bridge_fault(), std::nullopt);
}

TEST_F(BridgeHealth, FaultRateIsRoundedHalfAwayAndLimited) {
    struct Case {
        double rate;
        std::uint32_t expected;
    };
    // The stored rate is an unsigned 32-bit number: 176400.49 rounds down to 176400, negatives and
    // NaN become 0, and 1e12 and infinity stop at 4294967295.
    const Case cases[] = {
        {176399.5, 176400},
        {176400.49, 176400},
        {0.4, 0},
        {-5.0, 0},
        {1e12, 4294967295u},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 4294967295u},
    };
    for (const Case& c : cases) {
        record_unsupported_rate(c.rate);
        ASSERT_TRUE(systemwide_bridge_fault()) << c.rate;  // also a fault at rate 0
        EXPECT_EQ(systemwide_bridge_fault()->rate_hz, c.expected) << c.rate;
        // Without this clear, a rate that failed to record would pass the next presence check on
        // the previous case's fault.
        clear_bridge_fault();
        EXPECT_EQ(systemwide_bridge_fault(), std::nullopt);
    }
}

TEST_F(BridgeHealth, DegradationReadsOnlyItsTwoCodes) {
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    // Codes 0 and 3 lie just outside the two valid ones and read as no degradation.
    EXPECT_EQ(degradation_of_code(0), std::nullopt);
    EXPECT_EQ(degradation_of_code(1), EngineDegradation::RateRebuildFailed);
    EXPECT_EQ(degradation_of_code(2), EngineDegradation::DefaultOutputMoved);
    EXPECT_EQ(degradation_of_code(3), std::nullopt);

    EXPECT_EQ(to_json(EngineDegradation::RateRebuildFailed), "rate_rebuild_failed");
    EXPECT_EQ(to_json(EngineDegradation::DefaultOutputMoved), "default_output_moved");
    EXPECT_EQ(core::json_value_of(systemwide_engine_degraded()), nullptr);
}

TEST_F(BridgeHealth, DefaultOutputObservationsDegradeOnTheSecondMoveInARow) {
    using D = std::optional<EngineDegradation>;
    struct Case {
        std::string name;
        D start;
        std::uint8_t start_strikes;
        std::vector<bool> observations;  // true: the default output is the virtual device
        D expected;
        std::uint8_t expected_strikes;
    };
    // With 255 strikes, one more move wraps the 8-bit count to 0, below the two needed, so nothing
    // degrades. A failed rebuild outranks moves: they neither replace it nor count, while a
    // virtual observation still zeroes the strikes.
    const Case cases[] = {
        {"one move", std::nullopt, 0, {false}, std::nullopt, 1},
        {"two moves", std::nullopt, 0, {false, false}, EngineDegradation::DefaultOutputMoved, 2},
        {"more moves are not counted once degraded",
         std::nullopt,
         0,
         {false, false, false},
         EngineDegradation::DefaultOutputMoved,
         2},
        {"back on the virtual device", std::nullopt, 0, {false, false, true}, std::nullopt, 0},
        {"a virtual observation breaks the row", std::nullopt, 0, {false, true, false}, std::nullopt, 1},
        {"moves during a failed rebuild",
         EngineDegradation::RateRebuildFailed,
         0,
         {false, false},
         EngineDegradation::RateRebuildFailed,
         0},
        {"virtual during a failed rebuild",
         EngineDegradation::RateRebuildFailed,
         1,
         {true},
         EngineDegradation::RateRebuildFailed,
         0},
        // A rebuild or hot swap that cleared the degradation left the count: the next move degrades.
        {"after a clear by a rebuild", std::nullopt, 2, {false}, EngineDegradation::DefaultOutputMoved, 3},
        {"the count wraps", std::nullopt, 255, {false}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        reset_bridge_health();
        // Seeding has to come before the starting degradation: it clears the degradation after
        // each strike, and moves seen during a failed rebuild would not be counted.
        test::seed_moved_strikes(c.start_strikes);
        set_engine_degradation(c.start);
        for (bool is_virtual : c.observations) systemwide_note_default_output(is_virtual);
        EXPECT_EQ(systemwide_engine_degraded(), c.expected) << c.name;
        EXPECT_EQ(systemwide_moved_strikes(), c.expected_strikes) << c.name;
    }
}

TEST_F(BridgeHealth, StartingOrStoppingABridgeClearsFaultHealthAndStrikes) {
    record_unsupported_rate(192000);
    // It takes two moves, as one alone only counts a strike; the assertion makes sure there is a
    // degradation to clear.
    systemwide_note_default_output(false);
    systemwide_note_default_output(false);
    ASSERT_EQ(systemwide_engine_degraded(), EngineDegradation::DefaultOutputMoved);

    reset_bridge_health();
    EXPECT_EQ(systemwide_bridge_fault(), std::nullopt);
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_EQ(systemwide_moved_strikes(), 0);
}

TEST_F(BridgeHealth, TrimCeilingIsLimitedAndRoundedToHundredths) {
    struct Case {
        double engine_db;
        double expected_db;
    };
    // The ceiling stays within 0 to 3 dB: 5.0 and infinity give 3.0, -1.0 and NaN give 0.0. The
    // comparison is exact, so 1.237 must round to the very double written as 1.24.
    const Case cases[] = {
        {1.237, 1.24},
        {1.234, 1.23},
        {1.5, 1.5},
        {5.0, 3.0},
        {-1.0, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
        {std::numeric_limits<double>::infinity(), 3.0},
    };
    for (const Case& c : cases) {
        set_trim_ceiling_db(c.engine_db);
        EXPECT_EQ(systemwide_bypass_trim_max_db(), c.expected_db) << c.engine_db;
    }
    clear_trim_ceiling();
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);
}

TEST_F(BridgeHealth, MetersKeepTheLargestFinitePeakUntilTaken) {
    raise_meter(MeterCell::InputLeft, 0.25f);
    raise_meter(MeterCell::InputLeft, 0.5f);
    raise_meter(MeterCell::InputLeft, 0.125f);  // smaller: kept 0.5
    // NaN leaves its cell at 0. Infinity must be dropped as well: once stored, the finite 1.5
    // could not exceed it.
    raise_meter(MeterCell::InputRight, std::numeric_limits<float>::quiet_NaN());
    raise_meter(MeterCell::OutputLeft, std::numeric_limits<float>::infinity());
    raise_meter(MeterCell::OutputLeft, 1.5f);
    raise_meter(MeterCell::OutputRight, 0.75f);

    // Taking also empties the cells, so the second call finds zeros.
    EXPECT_EQ(take_meters(), (MeterPeaks{0.5f, 0.0f, 1.5f, 0.75f}));
    EXPECT_EQ(take_meters(), MeterPeaks{});  // nothing played since

    raise_meter(MeterCell::InputRight, 0.3f);
    reset_meters();
    EXPECT_EQ(take_meters(), MeterPeaks{});
}

}  // namespace
}  // namespace sonmerith::audio
