// Control values handed to the running drift bridge: stored, passed to the engine, and kept
// for every engine the bridge builds later; turning bypass off after a failed rate rebuild
// retries the rebuild.

#include "bridge/bridge_health_writers.hpp"
#include "drift_bridge_fixture.hpp"

#include "drift/live_param_apply.hpp"
#include "sonmerith/engine/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;

// Starts no bridge itself, so each test picks one with a profile, one without, or none. The two
// helpers look into the running bridge, letting a test compare the stored values with what the
// engine holds.
class LiveParams : public test::DriftBridgeRig {
protected:
    std::filesystem::path profile = test::write_delay_profile(dir, "room.sonmerith", 0, 1.0f, 0, 1.0f);

    // The address doubles as an identity check: the same pointer after a call means the engine was
    // kept, a different one that it was rebuilt.
    SonmerithEngine* engine() {
        return with_bridge([](const drift::DriftBridge& b) { return b.engine(); });
    }
    LiveValues live() {
        return with_bridge([](const drift::DriftBridge& b) { return b.live; });
    }
};

TEST_F(LiveParams, WithoutABridgeNothingIsApplied) {
    const auto result = apply_live_param(LiveParam::Mute{true});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::AudioError::device("systemwide drift bridge not running"));
}

TEST_F(LiveParams, IntensityIsClampedToOneToTen) {
    ASSERT_TRUE(start(profile.string()));
    SonmerithEngine* const before = engine();
    // 0 and -5 fall below the range and become 1, 12 falls above it and becomes 10, and 7 passes
    // unchanged. The stored value is the clamped one, so an engine built later starts from the
    // same level as the running one.
    for (const auto& [given, applied] : {std::pair(0, 1), std::pair(12, 10), std::pair(-5, 1), std::pair(7, 7)}) {
        ASSERT_TRUE(apply_live_param(LiveParam::Intensity{given}));
        EXPECT_EQ(live().intensity, applied) << given;
        EXPECT_EQ(engine()->intensity(), applied) << given;
    }
    EXPECT_EQ(engine(), before);  // the engine switches level itself
}

TEST_F(LiveParams, EveryValueIsStoredAndReachesTheEngine) {
    ASSERT_TRUE(start(profile.string()));
    // -6.5, -42 and -2.25 are exact in binary floating point, so the stored values can be compared
    // with plain equality.
    ASSERT_TRUE(apply_live_param(LiveParam::OutputGain{-6.5f}));
    ASSERT_TRUE(apply_live_param(LiveParam::DimAmountDb{-42.0}));
    ASSERT_TRUE(apply_live_param(LiveParam::BypassTrimDb{-2.25}));
    ASSERT_TRUE(apply_live_param(LiveParam::Bypass{true}));
    ASSERT_TRUE(apply_live_param(LiveParam::Mono{true}));
    ASSERT_TRUE(apply_live_param(LiveParam::Dim{true}));
    ASSERT_TRUE(apply_live_param(LiveParam::Mute{true}));

    const LiveValues v = live();
    EXPECT_EQ(v.output_gain_db, -6.5f);
    EXPECT_EQ(v.dim_amount_db, -42.0);
    EXPECT_EQ(v.bypass_trim_db, -2.25);
    EXPECT_TRUE(v.bypass && v.mono && v.dim && v.mute);
    // The engine counts in hundredths of a decibel: -6.5 dB reads back as -650.
    EXPECT_EQ(engine()->gain_centi_db(), -650);
    EXPECT_EQ(engine()->dim_amount_centi_db(), -4200);
    EXPECT_EQ(engine()->trim_centi_db(), -225);
}

TEST_F(LiveParams, MuteSilencesTheOutput) {
    ASSERT_TRUE(start(profile.string()));
    system->start_test_player({test::noise(96000, 1), test::noise(96000, 2)});
    system->advance(500ms);
    ASSERT_TRUE(apply_live_param(LiveParam::Mute{true}));
    // At 48 kHz the 200 ms give 9600 samples, of which the last 4800 are judged. The first 100 ms
    // after the mute are left out, so audio already on its way does not count.
    system->advance(200ms);
    const auto out = system->recorded(usb, 0);
    EXPECT_EQ(test::rms(std::span(out).last(4800)), 0.0);
}

TEST_F(LiveParams, ABridgeWithoutAnEngineOnlyStoresTheValues) {
    // Without a profile the bridge has no engine to hand values to, yet the calls must succeed and
    // the values must be kept.
    ASSERT_TRUE(start(std::nullopt));
    ASSERT_TRUE(apply_live_param(LiveParam::Mono{true}));
    ASSERT_TRUE(apply_live_param(LiveParam::Intensity{4}));
    EXPECT_TRUE(live().mono);
    EXPECT_EQ(live().intensity, 4);
}

TEST_F(LiveParams, BypassOnAfterAFailedRebuildOnlySetsBypass) {
    ASSERT_TRUE(start(profile.string()));
    SonmerithEngine* const before = engine();
    // The state is set by hand while the engine is intact, so an unchanged pointer and an
    // unchanged state together show that switching bypass on started no rebuild.
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    ASSERT_TRUE(apply_live_param(LiveParam::Bypass{true}));
    EXPECT_EQ(engine(), before);
    EXPECT_EQ(systemwide_engine_degraded(), EngineDegradation::RateRebuildFailed);
}

TEST_F(LiveParams, BypassOffAfterAFailedRebuildRebuildsAtTheOutputsRate) {
    ASSERT_TRUE(start(profile.string()));
    // Set before the rebuild, so the -200 read from the new engine below can have come only from
    // the stored values.
    ASSERT_TRUE(apply_live_param(LiveParam::OutputGain{-2.0f}));
    SonmerithEngine* const before = engine();
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    ASSERT_TRUE(apply_live_param(LiveParam::Bypass{false}));

    EXPECT_NE(engine(), before);
    EXPECT_EQ(engine()->sample_rate(), 48000.0f);
    EXPECT_EQ(engine()->gain_centi_db(), -200);
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_TRUE(test::has_line(lines, "[sonmerith drift] correction rebuilt at 48000 Hz"));
    // A count of one shows that the replaced engine is gone and was not kept beside the new one.
    EXPECT_EQ(bridge_engines_alive(), 1u);
}

TEST_F(LiveParams, BypassOffAfterAFailedRebuildReportsWhyItCannotRebuild) {
    ASSERT_TRUE(start(profile.string()));
    // The running engine does not need the file any more, but a rebuild loads the profile from its
    // path again and fails there.
    std::filesystem::remove(profile);
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    auto result = apply_live_param(LiveParam::Bypass{false});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::AudioError::device("correction could not rebuild at 48000 Hz (audio device error: "
                                                       "failed to load profile: " +
                                                       profile.string() + ")"));
    // The state has to outlast the failed attempt, since it is what makes a later bypass-off try
    // again.
    EXPECT_EQ(systemwide_engine_degraded(), EngineDegradation::RateRebuildFailed);

    // The second half needs a bridge that never had a profile, where the retry has no path to load
    // and fails with a different message.
    drift::stop_bridge();
    ASSERT_TRUE(start(std::nullopt));
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    result = apply_live_param(LiveParam::Bypass{false});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              core::AudioError::device("no correction profile is loaded — re-engage systemwide to rebuild"));
}

}  // namespace
}  // namespace sonmerith::audio::drift
