/*
 * Drives an engine through its C calls and compares the samples it writes back in place with
 * values worked out by hand or by a plain sum. Fixture owns the engine, writes profiles to a
 * temporary directory for it to load, and cuts long buffers into calls. A test sets controls and
 * feeds a buffer, and often feeds another after a change, because ramps, crossfades and filter
 * history carry over from call to call. Since processing overwrites its buffers, the input has to
 * be copied or refilled before it is compared or used again.
 */
#include "sonmerith/engine/engine.hpp"
#include "sonmerith_engine.h"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <memory>

namespace sonmerith::engine {
namespace {

using test::create_engine;
using test::EnginePtr;

// Decibels to an amplitude factor: -20 gives 0.1 and -6 about 0.501. Factors of successive stages
// multiply where their decibels add.
float db(float value) { return std::pow(10.0f, value / 20.0f); }

// Each level is a single tap, so the filter's effect is a known factor.
std::vector<testing::ProfileLevelTaps> single_tap_levels(std::size_t count) {
    std::vector<testing::ProfileLevelTaps> levels;
    for (std::size_t k = 0; k < count; ++k) {
        // Index k serves intensity k + 1, so intensity 4 scales by 4/16. The taps differ per
        // level, so a wrong level shows in the output.
        const float tap = static_cast<float>(k + 1) / 16.0f;
        levels.push_back({{tap}, {tap}});
    }
    return levels;
}

// Members are destroyed in reverse order, so the engine goes before the directory its profile was
// read from. The tests make a new fixture per case, so no ramp or filter history leaks in.
struct Fixture {
    testing::TempDir dir;
    EnginePtr engine = create_engine();

    void load(testing::ProfileMetadataFields fields, std::vector<testing::ProfileLevelTaps> levels,
              std::array<float, 10> gains = {}) {
        const auto path = test::write_profile_file(dir, "p.sonmerith", std::move(fields), std::move(levels), gains);
        // A failed ASSERT returns from load alone; the calling test goes on without the profile,
        // with the failure recorded.
        ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), path.c_str()), 1);
    }

    // Processes a stereo pair in calls of `call` frames.
    void process(std::vector<float>& left, std::vector<float>& right, std::size_t call = 512) {
        for (std::size_t done = 0; done < left.size(); done += call) {
            // The last call takes what is left: 3000 frames in calls of 512 make five full calls
            // and one of 440. The length comes from left, so right must be at least as long.
            const auto n = static_cast<std::uint32_t>(std::min(call, left.size() - done));
            sonmerith_engine_process(engine.get(), left.data() + done, right.data() + done, n);
        }
    }
};

using test::headroom_fields;

TEST(EngineProcessing, WithoutAProfileAndDefaultControlsTheOutputIsTheInput) {
    Fixture f;
    auto left = test::random_taps(3000, 1);
    auto right = test::random_taps(3000, 2);
    const auto l0 = left, r0 = right;
    // 3000 frames are nine calls of 333 and one of 3, so odd and very short calls are covered.
    f.process(left, right, 333);
    EXPECT_EQ(left, l0);
    EXPECT_EQ(right, r0);
}

TEST(EngineProcessing, NoFramesOrANullBufferChangeNothing) {
    Fixture f;
    f.load({}, single_tap_levels(2));
    // An intensity and a mute are left pending, so a call that did any work would take up the
    // intensity or move the ramp gain from 1.
    sonmerith_engine_set_intensity(f.engine.get(), 2);
    sonmerith_engine_set_mute(f.engine.get(), 1);
    std::vector<float> left(8, 0.5f), right(8, 0.5f);
    const unsigned mode = _mm_getcsr();
    sonmerith_engine_process(f.engine.get(), left.data(), right.data(), 0);
    sonmerith_engine_process(f.engine.get(), nullptr, right.data(), 8);
    sonmerith_engine_process(f.engine.get(), left.data(), nullptr, 8);
    EXPECT_EQ(_mm_getcsr(), mode);
    EXPECT_EQ(left, std::vector<float>(8, 0.5f));
    EXPECT_EQ(right, std::vector<float>(8, 0.5f));
    EXPECT_EQ(f.engine->ramp_gain(), 1.0f);
    EXPECT_EQ(f.engine->applied_intensity(), -1);  // as the load left it
}

// A positive gain counts as 0 dB, and from -60 dB down the factor is exactly 0 rather than 0.001.
// The gain applies from sample 0, without a ramp.
TEST(EngineProcessing, OutputGainNeverAmplifiesAndSilencesAtMinus60) {
    struct Case {
        float gain_db;
        float factor;
    };
    // -59.99 lies just above the cut-off and keeps its factor of about 0.001; rounding it to
    // tenths of a decibel would wrongly silence it.
    for (const auto& c : std::vector<Case>{{6.0f, 1.0f},
                                           {0.0f, 1.0f},
                                           {-6.0f, db(-6.0f)},
                                           {-59.99f, db(-5999 * 0.01f)},
                                           {-60.0f, 0.0f},
                                           {-80.0f, 0.0f}}) {
        SCOPED_TRACE(c.gain_db);
        Fixture f;
        sonmerith_engine_set_gain_db(f.engine.get(), c.gain_db);
        auto left = test::random_taps(1000, 3);
        auto right = test::random_taps(1000, 4);
        const auto l0 = left, r0 = right;
        f.process(left, right);
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_FLOAT_EQ(left[i], l0[i] * c.factor) << i;
            ASSERT_FLOAT_EQ(right[i], r0[i] * c.factor) << i;
        }
    }
}

TEST(EngineProcessing, MuteRampsLinearlyToSilenceIn960SamplesAndBack) {
    Fixture f;
    std::vector<float> left(3000, 1.0f), right(3000, 1.0f);
    f.process(left, right);
    sonmerith_engine_set_mute(f.engine.get(), 1);
    std::fill(left.begin(), left.end(), 1.0f);
    std::fill(right.begin(), right.end(), 1.0f);
    // The ramp runs across calls, 512 frames in the first and 448 in the second, so its position
    // must carry over.
    f.process(left, right, 512);
    EXPECT_EQ(left[0], 1.0f);
    // Sample 0 still has the old gain, sample 480 half of it and sample 959 about 0.001.
    for (std::size_t i = 0; i < 960; ++i) ASSERT_NEAR(left[i], 1.0f - static_cast<float>(i) / 960.0f, 1e-4f) << i;
    EXPECT_GT(left[959], 0.0f);
    // Rounding in the steps may leave a last step of almost nothing.
    EXPECT_LE(std::abs(left[960]), 1e-4f);
    for (std::size_t i = 961; i < left.size(); ++i) ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_EQ(left, right);

    sonmerith_engine_set_mute(f.engine.get(), 0);
    std::fill(left.begin(), left.end(), 1.0f);
    std::fill(right.begin(), right.end(), 1.0f);
    // Calls of 100 spread the way back over ten calls; the ramp ends 60 frames into the tenth.
    f.process(left, right, 100);
    EXPECT_EQ(left[0], 0.0f);
    for (std::size_t i = 0; i < 960; ++i) ASSERT_NEAR(left[i], static_cast<float>(i) / 960.0f, 1e-4f) << i;
    EXPECT_NEAR(left[960], 1.0f, 1e-4f);
    // The comparison is exact: the ramp must land on 1, not stay a rounding error away from it.
    for (std::size_t i = 961; i < left.size(); ++i) ASSERT_EQ(left[i], 1.0f) << i;
}

TEST(EngineProcessing, DimRampsToItsAmountAndMuteWins) {
    struct Case {
        double amount;
        bool mute;
        float level;
    };
    // Amounts below -60 dB are held there, a factor of 0.001, so dimming alone does not reach
    // silence; a mute on top of it does.
    for (const auto& c : std::vector<Case>{{-20.0, false, db(-20.0f)},
                                           {-60.0, false, 0.001f},
                                           {-80.0, false, 0.001f},
                                           {-20.0, true, 0.0f},
                                           {0.0, false, 1.0f}}) {
        SCOPED_TRACE(c.amount);
        Fixture f;
        sonmerith_engine_set_dim_amount_db(f.engine.get(), c.amount);
        sonmerith_engine_set_dim(f.engine.get(), 1);
        sonmerith_engine_set_mute(f.engine.get(), c.mute ? 1 : 0);
        std::vector<float> left(2000, 1.0f), right(2000, 1.0f);
        f.process(left, right);
        EXPECT_EQ(left[0], 1.0f);
        // The last of 2000 samples is read, well after a ramp of 960 has settled.
        EXPECT_FLOAT_EQ(left[1999], c.level);
        EXPECT_FLOAT_EQ(f.engine->ramp_gain(), c.level);
    }
}

// The profile's 6 and 4.5 leave a bypass gain of -1.5 dB. The trim adds to it and the sum stops at
// 0 dB: 1.5 gives 0, 3 would give +1.5 but is held at 0, and -2 gives -3.5.
TEST(EngineProcessing, BypassIsLevelMatchedAndTheTrimIsCappedByTheHeadroom) {
    struct Case {
        double trim;
        float factor;
    };
    for (const auto& c : std::vector<Case>{{0.0, db(-1.5f)}, {1.5, 1.0f}, {3.0, 1.0f}, {-2.0, db(-3.5f)}}) {
        SCOPED_TRACE(c.trim);
        Fixture f;
        // The taps of 1/16 to 3/16 would show at once if a filter were still in the path.
        f.load(headroom_fields(6.0f, 4.5f), single_tap_levels(3));
        sonmerith_engine_set_bypass_trim_db(f.engine.get(), c.trim);
        auto left = test::random_taps(600, 5);
        auto right = test::random_taps(600, 6);
        const auto l0 = left;
        f.process(left, right);  // intensity 0: bypassed for the profile
        for (std::size_t i = 0; i < left.size(); ++i) ASSERT_FLOAT_EQ(left[i], l0[i] * c.factor) << i;
    }
    // The bypass switch does the same at any intensity.
    Fixture f;
    f.load(headroom_fields(6.0f, 4.5f), single_tap_levels(3));
    sonmerith_engine_set_intensity(f.engine.get(), 2);
    sonmerith_engine_set_bypass(f.engine.get(), 1);
    auto left = test::random_taps(600, 7);
    auto right = left;
    const auto l0 = left;
    f.process(left, right);
    for (std::size_t i = 0; i < left.size(); ++i) ASSERT_FLOAT_EQ(left[i], l0[i] * db(-1.5f)) << i;
}

TEST(EngineProcessing, WithoutAProfileTheBypassGainIsOneWhateverTheTrim) {
    Fixture f;
    // A trim of -6 dB would halve the signal if it applied, and intensity 5 asks for a correction
    // that no profile supplies.
    sonmerith_engine_set_bypass_trim_db(f.engine.get(), -6.0);
    sonmerith_engine_set_intensity(f.engine.get(), 5);
    auto left = test::random_taps(500, 8);
    auto right = test::random_taps(500, 9);
    const auto l0 = left;
    f.process(left, right);
    EXPECT_EQ(left, l0);
}

TEST(EngineProcessing, CorrectionAppliesPreGainFilterAndMakeup) {
    Fixture f;
    // Filters of 2000 taps reach back over more than four calls of 480 frames, so the result
    // depends on history kept between calls.
    auto levels = test::random_levels(2, 2000, 10);
    sonmerith_engine_set_intensity(f.engine.get(), 2);
    f.load(headroom_fields(6.0f, 0.0f), levels, {-1.0f, -3.0f});
    sonmerith_engine_set_gain_db(f.engine.get(), -2.0f);
    auto left = test::random_taps(5000, 11);
    auto right = test::random_taps(5000, 12);
    const auto l0 = left, r0 = right;
    f.process(left, right, 480);
    EXPECT_EQ(f.engine->level_makeup_centi_db(), -300);
    // Pre-gain, the second level's makeup and the output gain add up to -11 dB, a factor of about
    // 0.282.
    const double scale = double{db(-6.0f)} * db(-3.0f) * db(-2.0f);
    // A direct convolution takes up to 2000 products per sample, so every 97th is checked; 97 does
    // not divide 480, so the checks fall at changing places within a call.
    for (std::size_t n = 0; n < left.size(); n += 97) {
        double el = 0.0, er = 0.0;
        // The bound k <= n treats the input before the first frame as silence.
        for (std::size_t k = 0; k <= n && k < 2000; ++k) {
            el += double{levels[1].left[k]} * l0[n - k];
            er += double{levels[1].right[k]} * r0[n - k];
        }
        ASSERT_NEAR(left[n], el * scale, 1e-4 * (1.0 + std::abs(el))) << n;
        ASSERT_NEAR(right[n], er * scale, 1e-4 * (1.0 + std::abs(er))) << n;
    }
}

TEST(EngineProcessing, IntensityBeyondTheLevelsUsesTheLastOne) {
    Fixture f;
    sonmerith_engine_set_intensity(f.engine.get(), 10);
    // The makeup must follow the same clamped level: intensity 10 lands on index 2, whose tap of
    // 3/16 and -6 dB give about 0.094.
    f.load({}, single_tap_levels(3), {0.0f, 0.0f, -6.0f});
    std::vector<float> left(300, 1.0f), right(300, 1.0f);
    f.process(left, right);
    EXPECT_EQ(f.engine->left().current_level(), 2u);
    for (float v : left) ASSERT_FLOAT_EQ(v, 3.0f / 16.0f * db(-6.0f));
}

TEST(EngineProcessing, ANewIntensityTakesItsMakeupAtOnceAndItsFilterAfterTheCrossfade) {
    Fixture f;
    std::array<float, 10> gains{};
    // Level k has a makeup of -k dB, so intensity 4 means -3 dB and intensity 6 means -5 dB.
    for (std::size_t k = 0; k < 10; ++k) gains[k] = -static_cast<float>(k);
    sonmerith_engine_set_intensity(f.engine.get(), 4);
    f.load({}, single_tap_levels(10), gains);
    std::vector<float> left(1000, 1.0f), right(1000, 1.0f);
    f.process(left, right);
    EXPECT_FLOAT_EQ(left[999], 4.0f / 16.0f * db(-3.0f));

    sonmerith_engine_set_intensity(f.engine.get(), 6);
    std::fill(left.begin(), left.end(), 1.0f);
    std::fill(right.begin(), right.end(), 1.0f);
    // One call holds the wait, the crossfade and the new level, so the changeover must work inside
    // a call and not just at its edge.
    f.process(left, right, 1000);
    const float makeup = db(-5.0f);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(left[i], 4.0f / 16.0f * makeup) << i;
    for (std::size_t i = 256; i < 320; ++i) {
        // The two weights add up to 1: at frame 288 w is 0.5, and the mix of 4/16 and 6/16 is
        // 5/16.
        const float w = static_cast<float>(i - 256) / 64.0f;
        ASSERT_NEAR(left[i], (w * 6.0f / 16.0f + (1.0f - w) * 4.0f / 16.0f) * makeup, 1e-6f) << i;
    }
    for (std::size_t i = 320; i < 1000; ++i) ASSERT_FLOAT_EQ(left[i], 6.0f / 16.0f * makeup) << i;
    EXPECT_EQ(left, right);
}

TEST(EngineProcessing, LeavingBypassStartsTheFiltersFromSilence) {
    // A filter that only delays: whatever it heard comes out 300 samples later.
    std::vector<float> delay(301, 0.0f);
    delay[300] = 1.0f;
    for (bool with_bypass : {false, true}) {
        SCOPED_TRACE(with_bypass);
        Fixture f;
        f.load({}, {{delay, delay}});
        sonmerith_engine_set_intensity(f.engine.get(), 1);
        auto left = test::random_taps(1000, 13);
        auto right = test::random_taps(1000, 14);
        f.process(left, right);
        if (with_bypass) {
            sonmerith_engine_set_bypass(f.engine.get(), 1);
            auto l = test::random_taps(2000, 15), r = test::random_taps(2000, 16);
            // Other sound passes during the bypass; neither it nor the earlier input may come out
            // of the filter afterwards.
            f.process(l, r);
            sonmerith_engine_set_bypass(f.engine.get(), 0);
        }
        // The zeros are exactly as long as the delay, so without the bypass the output is the last
        // 300 inputs of the first run, samples 700 to 999.
        std::vector<float> zeros_left(300, 0.0f), zeros_right(300, 0.0f);
        f.process(zeros_left, zeros_right);
        const bool silent = std::all_of(zeros_left.begin(), zeros_left.end(), [](float v) { return v == 0.0f; });
        // Without the bypass the delayed input is still on its way out; after it, nothing is.
        EXPECT_EQ(silent, with_bypass);
    }
}

TEST(EngineProcessing, OneBufferForBothChannelsIsCorrectedAsOneChannel) {
    auto levels = test::random_levels(1, 700, 17);
    Fixture mono_set;
    mono_set.load({}, levels);
    sonmerith_engine_set_intensity(mono_set.engine.get(), 1);
    // Mono must not alter a shared buffer: the mean of a sample and itself is that sample.
    sonmerith_engine_set_mono(mono_set.engine.get(), 1);
    auto shared = test::random_taps(3000, 18);
    const auto input = shared;
    for (std::size_t done = 0; done < shared.size(); done += 512) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(512, shared.size() - done));
        // Both pointers are the same, so filtering the channels one after the other would filter
        // these samples twice.
        sonmerith_engine_process(mono_set.engine.get(), shared.data() + done, shared.data() + done, n);
    }
    // The same as the left channel of a stereo engine without mono.
    Fixture stereo;
    stereo.load({}, levels);
    sonmerith_engine_set_intensity(stereo.engine.get(), 1);
    auto left = input;
    auto right = test::random_taps(3000, 19);
    stereo.process(left, right);
    EXPECT_EQ(shared, left);
}

TEST(EngineProcessing, MonoSumsBothChannelsBeforeTheFilters) {
    // Both channels get the same taps, since different filters would give different outputs even
    // for one shared input.
    auto taps = test::random_taps(500, 20);
    for (bool corrected : {true, false}) {
        SCOPED_TRACE(corrected);
        Fixture f;
        f.load({}, {{taps, taps}});
        sonmerith_engine_set_intensity(f.engine.get(), corrected ? 1 : 0);
        sonmerith_engine_set_mono(f.engine.get(), 1);
        auto left = test::random_taps(2000, 21);
        auto right = test::random_taps(2000, 22);
        const auto l0 = left, r0 = right;
        f.process(left, right);
        EXPECT_EQ(left, right);
        if (!corrected) {
            for (std::size_t i = 0; i < left.size(); ++i) ASSERT_EQ(left[i], (l0[i] + r0[i]) * 0.5f) << i;
        }
    }
}

TEST(EngineProcessing, DenormalsAreFlushedWhileProcessingAndTheCallersModeIsRestored) {
    // Default mode, rounding toward zero, and flush-to-zero with denormals-are-zero already on: a
    // restore that wrote back a fixed value would fail for at least two of them.
    for (unsigned mode : {0x1F80u, 0x1F80u | 0x6000u, 0x9FC0u}) {
        SCOPED_TRACE(mode);
        Fixture f;
        // 1e-40 is below the smallest normal float, about 1.18e-38. It would pass through unity
        // gain unchanged if denormals were not flushed.
        std::vector<float> left{1e-40f, 0.5f}, right{1e-40f, 0.5f};
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(mode);
        sonmerith_engine_process(f.engine.get(), left.data(), right.data(), 2);
        const unsigned after = _mm_getcsr();
        // The test's own mode comes back before the checks, so that they do not run under the mode
        // being tried.
        _mm_setcsr(saved);
        EXPECT_EQ(after, mode);
        EXPECT_EQ(left[0], 0.0f);
        EXPECT_EQ(left[1], 0.5f);
    }
}

// A ramp without length must still finish: sample 0 keeps the old gain, as in a normal ramp, and
// sample 1 is already silent.
TEST(EngineProcessing, AnEngineAtZeroHertzChangesItsRampAtOnce) {
    auto engine = create_engine(0.0f);
    sonmerith_engine_set_mute(engine.get(), 1);
    std::vector<float> left(4, 1.0f), right(4, 1.0f);
    sonmerith_engine_process(engine.get(), left.data(), right.data(), 4);
    EXPECT_EQ(left, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace sonmerith::engine
