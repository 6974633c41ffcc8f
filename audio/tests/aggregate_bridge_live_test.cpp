// Live values reach the running engine of the aggregate bridge: each one changes what comes out
// on the output, sample for sample.

#include "aggregate_bridge_fixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace sonmerith::audio::test {
namespace {

constexpr std::size_t kTwoSecondsPlayed = 96000;  // two seconds at 48 kHz
constexpr std::uint32_t kDelay = 7;

struct LiveCase {
    std::string name;
    std::vector<LiveParam> params;
    double gain = 0;          // of the left output against what reaches it
    bool mono = false;        // the left input is the mean of both
    std::uint32_t delay = 0;  // the profile's delay when corrected, none when bypassed
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class AggregateBridgeLive : public AggregateBridgeRig, public ::testing::WithParamInterface<LiveCase> {
protected:
    // Two levels, a pure delay at gain 0.5 and at 0.25; 6 dB of headroom that the makeup gain
    // gives back, and a bypass attenuation of 4.5 dB, so the bypass is 1.5 dB below the dry signal.
    std::string profile = write_profile(
        "levels.sonmerith", {{{kDelay, 0.5f}, {kDelay, 0.5f}}, {{kDelay, 0.25f}, {kDelay, 0.25f}}}, 6.0f, 4.5f);
};

TEST_P(AggregateBridgeLive, ReachesTheRunningEngine) {
    const LiveCase& c = GetParam();
    ASSERT_TRUE(start("usb", 0, 1, profile, 1));
    const auto played_l = noise_with_plain_onset(kTwoSecondsPlayed, 11, 0.25f);
    const auto played_r = noise_with_plain_onset(kTwoSecondsPlayed, 12, 0.25f);
    system->start_test_player({played_l, played_r});
    system->advance(400ms);
    for (const LiveParam& param : c.params) ASSERT_TRUE(aggregate::apply_live_param(param)) << debug_form(param);
    system->advance(1000ms);

    // Until the change the bridge corrected at level 1 (a delay of kDelay): that fixes where
    // the first played sample came out.
    const auto heard = system->recorded(usb, 0);
    const std::size_t first = onset(heard) - kDelay;
    // A window well after the change, its ramps and the filters' crossfade.
    double worst = 0;
    for (std::size_t k = 28800; k < 48000; ++k) {
        const double in = c.mono ? (double{played_l[k]} + played_r[k]) * 0.5 : played_l[k];
        worst = std::max(worst, std::abs(heard[first + c.delay + k] - c.gain * in));
    }
    EXPECT_LT(worst, 1e-5);
}

const double kMinus6Db = std::pow(10.0, -6.0 / 20.0);
const double kMinus1p5Db = std::pow(10.0, -1.5 / 20.0);

INSTANTIATE_TEST_SUITE_P(
    Values, AggregateBridgeLive,
    ::testing::Values(
        LiveCase{"Nothing", {}, 0.5, false, kDelay},
        LiveCase{"Intensity", {LiveParam::Intensity{2}}, 0.25, false, kDelay},
        LiveCase{"IntensityAboveTenIsTen", {LiveParam::Intensity{12}}, 0.25, false, kDelay},
                      // 0 would be the engine's own bypass; the bridge never asks for it.
        LiveCase{"IntensityZeroIsOne", {LiveParam::Intensity{0}}, 0.5, false, kDelay},
        LiveCase{"OutputGain", {LiveParam::OutputGain{-6.0f}}, 0.5 * kMinus6Db, false, kDelay},
        LiveCase{"Dim", {LiveParam::Dim{true}}, 0.05, false, kDelay},
        LiveCase{"DimAmount", {LiveParam::DimAmountDb{-40.0}, LiveParam::Dim{true}}, 0.005, false, kDelay},
        LiveCase{"Mute", {LiveParam::Mute{true}}, 0.0, false, kDelay},
        LiveCase{"Mono", {LiveParam::Mono{true}}, 0.5, true, kDelay},
        LiveCase{"Bypass", {LiveParam::Bypass{true}}, kMinus1p5Db, false, 0},
        LiveCase{"BypassTrim", {LiveParam::BypassTrimDb{1.5}, LiveParam::Bypass{true}}, 1.0, false, 0},
        LiveCase{"BypassOffAgain", {LiveParam::Bypass{true}, LiveParam::Bypass{false}}, 0.5, false, kDelay}),
    [](const auto& p) { return p.param.name; });

class AggregateBridgeLiveIdle : public AggregateBridgeRig {};

TEST_F(AggregateBridgeLiveIdle, LiveValueWithoutABridgeIsRefused) {
    EXPECT_EQ(aggregate::apply_live_param(LiveParam::Intensity{3}),
              std::unexpected(core::AudioError::device("systemwide bridge not running")));
}

}  // namespace
}  // namespace sonmerith::audio::test
