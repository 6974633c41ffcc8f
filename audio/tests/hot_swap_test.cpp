// Swapping the profile of a running drift bridge: the output moves from one engine to the
// other at a block boundary with nothing but the new filter's own start in between, neither
// callback allocates, and an engine a stalled device may still hold is parked, not freed.

#include "bridge/bridge_health_writers.hpp"
#include "drift_bridge_fixture.hpp"

#include "drift/hot_swap.hpp"
#include "drift/live_param_apply.hpp"
#include "sonmerith/engine/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDelayA = 100, kDelayB = 300;
constexpr float kGainA = 0.5f, kGainB = -0.75f;

class HotSwap : public test::DriftBridgeRig {
protected:
    std::filesystem::path profile_a = test::write_delay_profile(dir, "a.sonmerith", kDelayA, kGainA, kDelayA, kGainA);
    std::filesystem::path profile_b = test::write_delay_profile(dir, "b.sonmerith", kDelayB, kGainB, kDelayB, kGainB);
    std::vector<float> played = test::noise(6 * 48000, 5);

    // Starts the bridge with profile A and plays noise through it for a second; allocations
    // are counted from then on (the output callback's first line is behind us).
    void start_playing_a() {
        ASSERT_TRUE(start(profile_a.string()));
        system->start_test_player({played, played});
        system->advance(1s);
        test::callback_allocations = 0;
    }

    // The bridge's own latency, from a stretch of the output that profile A made.
    std::size_t latency_from(std::span<const float> out, std::size_t from) {
        return test::find_lag(out, played, kGainA, from, 4800, 20000) - kDelayA;
    }

    SonmerithEngine* engine() {
        return with_bridge([](const drift::DriftBridge& b) { return b.engine(); });
    }
};

TEST_F(HotSwap, WithoutABridgeOrWithoutAnEngineThereIsNothingToSwap) {
    auto none = drift::swap_profile(profile_a.string(), 5);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), core::AudioError::swap_unavailable("systemwide drift bridge not running"));

    ASSERT_TRUE(start(std::nullopt));
    auto passthrough = drift::swap_profile(profile_a.string(), 5);
    ASSERT_FALSE(passthrough);
    EXPECT_EQ(passthrough.error(),
              core::AudioError::swap_unavailable("drift bridge is passthrough (no engine to swap)"));
}

TEST_F(HotSwap, TheOutputSwitchesAtABlockBoundaryWithoutAllocating) {
    start_playing_a();
    const auto before = system->time().now();
    ASSERT_TRUE(drift::swap_profile(profile_b.string(), 5));
    // Two output callbacks came by well within the wait, and the old engine is gone.
    EXPECT_LT(system->time().now() - before, 50ms);
    EXPECT_EQ(bridge_engines_alive(), 1u);
    system->advance(1s);
    drift::stop_bridge();
    EXPECT_EQ(test::callback_allocations.load(), 0u);

    const auto out = system->recorded(usb, 0);
    const std::size_t latency = latency_from(out, 24000);
    // Profile A until the first sample it no longer explains.
    std::size_t s = 24000;
    while (s < out.size() && std::abs(out[s] - kGainA * played[s - latency - kDelayA]) < 1e-6f) ++s;
    ASSERT_LT(s, out.size());
    EXPECT_EQ(s % 512, 0u) << "the switch falls inside a device block";

    // From there profile B, starting from silent history: nothing of the stream before the
    // switch reaches its output.
    double worst = 0;
    for (std::size_t n = s; n < s + 40000; ++n) {
        const double expected = n - kDelayB >= s ? kGainB * played[n - kDelayB - latency] : 0.0;
        worst = std::max(worst, std::abs(out[n] - expected));
    }
    EXPECT_LE(worst, 1e-5 * -kGainB * test::rms(std::span(played).subspan(s, 40000)));
}

TEST_F(HotSwap, AProfileThatFailsToLoadLeavesTheOldOnePlaying) {
    start_playing_a();
    SonmerithEngine* const old_engine = engine();
    const std::string missing = (dir / "gone.sonmerith").string();
    const auto result = drift::swap_profile(missing, 5);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::AudioError::device("failed to load profile: " + missing));
    EXPECT_EQ(engine(), old_engine);
    system->advance(500ms);
    drift::stop_bridge();

    const auto out = system->recorded(usb, 0);
    const std::size_t latency = latency_from(out, 24000);
    EXPECT_LE(test::max_deviation(out, played, kGainA, latency + kDelayA, 24000, out.size() - 512), 1e-6);
}

TEST_F(HotSwap, TheNewEngineGetsTheRememberedValuesAndKeepsTheTrimOnlyForTheSameProfile) {
    ASSERT_TRUE(start(profile_a.string()));
    ASSERT_TRUE(apply_live_param(LiveParam::OutputGain{-3.0f}));
    ASSERT_TRUE(apply_live_param(LiveParam::DimAmountDb{-30.0}));
    ASSERT_TRUE(apply_live_param(LiveParam::BypassTrimDb{1.5}));

    ASSERT_TRUE(drift::swap_profile(profile_a.string(), 12));
    EXPECT_EQ(engine()->gain_centi_db(), -300);
    EXPECT_EQ(engine()->dim_amount_centi_db(), -3000);
    EXPECT_EQ(engine()->trim_centi_db(), 150);
    EXPECT_EQ(engine()->intensity(), 10);
    EXPECT_EQ(with_bridge([](const drift::DriftBridge& b) { return b.live.intensity; }), 10);

    ASSERT_TRUE(drift::swap_profile(profile_b.string(), 3));
    EXPECT_EQ(engine()->trim_centi_db(), 0);
    EXPECT_EQ(engine()->gain_centi_db(), -300);
    with_bridge([&](const drift::DriftBridge& b) {
        EXPECT_EQ(b.live.bypass_trim_db, 0.0);
        EXPECT_EQ(b.live.intensity, 3);
        EXPECT_EQ(b.profile_path, profile_b.string());
    });
}

TEST_F(HotSwap, ASuccessfulSwapClearsTheDegradation) {
    ASSERT_TRUE(start(profile_a.string()));
    set_engine_degradation(EngineDegradation::DefaultOutputMoved);
    ASSERT_TRUE(drift::swap_profile(profile_b.string(), 5));
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
}

TEST_F(HotSwap, AnEngineAStalledDeviceMayHoldIsParkedUntilTheCallbacksMoveOn) {
    start_playing_a();
    system->stall(usb);
    const auto before = system->time().now();
    ASSERT_TRUE(drift::swap_profile(profile_b.string(), 5));
    // The whole wait passed without two output callbacks: the old engine stays.
    EXPECT_GE(system->time().now() - before, 300ms);
    EXPECT_EQ(bridge_engines_alive(), 2u);

    system->stall(usb, false);
    system->advance(200ms);
    EXPECT_EQ(bridge_engines_alive(), 2u);  // nothing frees it behind the slot's back
    ASSERT_TRUE(apply_live_param(LiveParam::Mute{false}));
    EXPECT_EQ(bridge_engines_alive(), 1u);

    system->advance(500ms);
    const auto out = system->recorded(usb, 0);
    EXPECT_GT(test::rms(std::span(out).last(4800)), 0.1);
    EXPECT_EQ(test::callback_allocations.load(), 0u);
    drift::stop_bridge();
    EXPECT_EQ(bridge_engines_alive(), 0u);
}

TEST_F(HotSwap, AParkedEngineGoesWhenTheBridgeStops) {
    start_playing_a();
    system->stall(usb);
    ASSERT_TRUE(drift::swap_profile(profile_b.string(), 5));
    EXPECT_EQ(bridge_engines_alive(), 2u);
    drift::stop_bridge();
    EXPECT_EQ(bridge_engines_alive(), 0u);
}

}  // namespace
}  // namespace sonmerith::audio::drift
