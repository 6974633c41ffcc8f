/*
 * Exercises the engine's C interface, setting controls and loading profiles through it and reading
 * the results back from the engine object. Setter tests pin down clamping, rounding and the
 * handling of NaN. Loading tests write profile files to a temporary directory and check which
 * level is prepared, how filters are resampled to the device rate and that a refused load leaves
 * the previous profile in place. One load runs in a forked child under an address-space limit, and
 * the last test passes null to the interface.
 */
#include "sonmerith/engine/engine.hpp"
#include "sonmerith/engine/resample_ir.hpp"
#include "sonmerith_engine.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

namespace sonmerith::engine {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::create_engine;
using test::EnginePtr;

using test::headroom_fields;

TEST(EngineControls, ANewEngineHasTheDefaults) {
    const auto engine = create_engine();
    EXPECT_EQ(engine->intensity(), 0);
    EXPECT_EQ(engine->applied_intensity(), 0);
    EXPECT_EQ(engine->gain_centi_db(), 0);
    EXPECT_EQ(engine->trim_centi_db(), 0);
    // Without a profile there is no headroom to spend, so the ceiling for the trim is 0.
    EXPECT_EQ(engine->trim_max_centi_db(), 0);
    EXPECT_EQ(engine->dim_amount_centi_db(), -2000);
    EXPECT_EQ(engine->level_makeup_centi_db(), 0);
    EXPECT_EQ(engine->ramp_gain(), 1.0f);
    EXPECT_EQ(engine->sample_rate(), 48000.0f);
    EXPECT_EQ(engine->profile(), nullptr);
    EXPECT_EQ(engine->left().level_count(), 0u);
    EXPECT_EQ(engine->right().level_count(), 0u);
    EXPECT_EQ(sonmerith_engine_get_bypass_trim_max_db(engine.get()), 0.0);
}

TEST(EngineControls, TheRampLastsTwentyMilliseconds) {
    struct Case {
        float rate;
        float step;
    };
    // The step is one over the samples in 20 ms: 48000 × 0.02 = 960. At 50 Hz that is a single
    // sample, and at 49 Hz less than one, so the step stops at 1. Rates that are zero, negative,
    // NaN or infinite also give 1, a ramp that completes in one sample.
    for (const auto& c : std::vector<Case>{{48000.0f, 1.0f / 960.0f},
                                           {44100.0f, 1.0f / 882.0f},
                                           {96000.0f, 1.0f / 1920.0f},
                                           {50.0f, 1.0f},
                                           {49.0f, 1.0f},
                                           {0.0f, 1.0f},
                                           {-48000.0f, 1.0f},
                                           {kNaNf, 1.0f},
                                           {std::numeric_limits<float>::infinity(), 1.0f}}) {
        EXPECT_EQ(create_engine(c.rate)->ramp_step(), c.step) << c.rate;
    }
}

TEST(EngineControls, IntensityIsClampedToTheLevels) {
    const auto engine = create_engine();
    // Stored values stay within 0 to 10 even though no profile is loaded, so this clamp does not
    // depend on how many levels a profile has.
    for (auto [given, stored] : {std::pair{-5, 0}, {99, 10}, {7, 7}, {0, 0}, {10, 10}}) {
        sonmerith_engine_set_intensity(engine.get(), given);
        EXPECT_EQ(engine->intensity(), stored) << given;
    }
}

TEST(EngineControls, FlagsAreSetByAnyNonZeroValue) {
    // The flags' effect is checked by the processing tests; here: stored as given.
    const auto engine = create_engine();
    sonmerith_engine_set_mute(engine.get(), -3);
    // At 48 kHz the ramp takes 960 samples, so the last of 1000 samples carries the settled gain
    // and can be compared exactly.
    std::vector<float> ones(1000, 1.0f);
    sonmerith_engine_process(engine.get(), ones.data(), ones.data(), 1000);
    EXPECT_EQ(ones[999], 0.0f);
    sonmerith_engine_set_mute(engine.get(), 0);
    // Processing is in place and has overwritten the buffer with the muted output, so it needs
    // refilling before the second call.
    std::fill(ones.begin(), ones.end(), 1.0f);
    sonmerith_engine_process(engine.get(), ones.data(), ones.data(), 1000);
    EXPECT_EQ(ones[999], 1.0f);
}

TEST(EngineControls, GainIsStoredInTruncatedHundredthsOfADecibel) {
    const auto engine = create_engine();
    // Truncation goes toward zero: −0.555 dB is −55.5 hundredths and becomes −55, while −0.009 dB
    // becomes 0. The range is −100 to 24 dB, and NaN is stored as 0.
    for (auto [db, centi] : {std::pair{30.0f, 2400},
                             {-200.0f, -10000},
                             {-0.555f, -55},
                             {0.019f, 1},
                             {kNaNf, 0},
                             {-100.0f, -10000},
                             {24.0f, 2400},
                             {-0.009f, 0}}) {
        // A different value is set first, so that a case expecting 0 shows that the second call
        // stored it and did not merely leave the default.
        sonmerith_engine_set_gain_db(engine.get(), 5.0f);
        sonmerith_engine_set_gain_db(engine.get(), db);
        EXPECT_EQ(engine->gain_centi_db(), centi) << db;
    }
}

TEST(EngineControls, TrimIsRoundedInSinglePrecisionWithHalvesAwayFromZero) {
    const auto engine = create_engine();
    // 0.125 dB is 12.5 hundredths and goes to 13, and −0.125 dB to −13. The range of −6 to 3 dB
    // holds here without a profile, so it is separate from the ceiling reported by the engine,
    // which is 0 at this point.
    for (auto [db, centi] : {std::pair{0.125, 13},
                             {-0.125, -13},
                             {0.015, 2},
                             {-0.005, -1},
                             {-7.0, -600},
                             {3.3, 300},
                             {kNaN, 0},
                             {1e300, 300},
                             {-1e300, -600}}) {
        sonmerith_engine_set_bypass_trim_db(engine.get(), 1.0);
        sonmerith_engine_set_bypass_trim_db(engine.get(), db);
        EXPECT_EQ(engine->trim_centi_db(), centi) << db;
    }
    // Narrowed first but multiplied in double precision, the two fine cases would land on 1 and 0.
    EXPECT_EQ(std::round(double{0.015f} * 100.0), 1.0);
    // −0.0 compares equal to 0.0, so this checks the value and not the sign.
    EXPECT_EQ(std::round(double{-0.005f} * 100.0), -0.0);
}

TEST(EngineControls, DimAmountIsRoundedLikeTheTrimAndDefaultsToMinus20) {
    const auto engine = create_engine();
    // The range is −60 to 0 dB. NaN falls back to the default of −20 dB, unlike the gain and the
    // trim, where it gives 0.
    for (auto [db, centi] : {std::pair{5.0, 0}, {-80.0, -6000}, {-0.125, -13}, {kNaN, -2000}, {-20.0, -2000}}) {
        sonmerith_engine_set_dim_amount_db(engine.get(), -1.0);
        sonmerith_engine_set_dim_amount_db(engine.get(), db);
        EXPECT_EQ(engine->dim_amount_centi_db(), centi) << db;
    }
}

TEST(EngineControls, TheTrimCeilingIsTheHeadroomLeftAboveTheBypassAttenuation) {
    testing::TempDir dir;
    struct Case {
        float headroom, attenuation;
        double ceiling;
    };
    for (const auto& c :
         std::vector<Case>{{6.0f, 4.5f, 1.5}, {2.0f, 4.0f, 0.0}, {12.0f, 0.0f, 3.0}, {1.234f, 0.0f, 1.23}}) {
        const auto path = test::write_profile_file(dir, "p.sonmerith", headroom_fields(c.headroom, c.attenuation),
                                                   test::random_levels(1, 32, 3));
        const auto engine = create_engine();
        ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), path.c_str()), 1);
        EXPECT_DOUBLE_EQ(sonmerith_engine_get_bypass_trim_max_db(engine.get()), c.ceiling) << c.headroom;
    }
}

TEST(EngineControls, AFailedLoadLeavesTheEngineAsItWas) {
    testing::TempDir dir;
    // This profile has three levels and a ceiling of 1.5 dB, while the two others have two levels
    // and would give 3 dB. A refused load that had changed anything would therefore show in the
    // checks below.
    const auto good =
        test::write_profile_file(dir, "good.sonmerith", headroom_fields(6.0f, 4.5f), test::random_levels(3, 64, 4));
    auto corrupt_bytes =
        testing::profile_bytes(testing::make_profile(headroom_fields(12, 0), test::random_levels(2, 64, 5)));
    // XOR with 0xFF inverts all the bits of the byte, so it differs from the original whatever its
    // value was.
    corrupt_bytes[30] ^= 0xFF;
    const auto corrupt = dir / "corrupt.sonmerith";
    testing::write_bytes(corrupt, corrupt_bytes);
    const auto other =
        test::write_profile_file(dir, "other.sonmerith", headroom_fields(12, 0), test::random_levels(2, 64, 5));

    const auto engine = create_engine();
    sonmerith_engine_set_intensity(engine.get(), 3);
    ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), good.c_str()), 1);
    const SonmerithProfile* first = engine->profile();
    ASSERT_NE(first, nullptr);

    // A file that exists, under a name that is not valid UTF-8.
    const std::string not_utf8 = (dir / "other\xFF.sonmerith").string();
    std::filesystem::copy_file(other, not_utf8);
    // Three separate reasons to refuse: damaged contents, a missing file and a name that is not
    // UTF-8. The engine's state is checked after each, so one failure cannot hide behind another.
    for (const std::string& path : {corrupt.string(), (dir / "absent.sonmerith").string(), not_utf8}) {
        EXPECT_EQ(sonmerith_engine_load_profile(engine.get(), path.c_str()), 0) << path;
        EXPECT_EQ(engine->profile(), first);
        EXPECT_DOUBLE_EQ(sonmerith_engine_get_bypass_trim_max_db(engine.get()), 1.5);
        EXPECT_EQ(engine->left().level_count(), 3u);
        EXPECT_EQ(engine->left().current_level(), 2u);
    }
    // The same file under a valid name loads: the UTF-8 check refused the name, not the file.
    EXPECT_EQ(sonmerith_engine_load_profile(engine.get(), other.c_str()), 1);
    EXPECT_DOUBLE_EQ(sonmerith_engine_get_bypass_trim_max_db(engine.get()), 3.0);
}

TEST(EngineControls, LoadingPreparesTheLevelOfThePresentIntensity) {
    testing::TempDir dir;
    const auto ten = test::write_profile_file(dir, "ten.sonmerith", {}, test::random_levels(10, 16, 6));
    const auto three = test::write_profile_file(dir, "three.sonmerith", {}, test::random_levels(3, 16, 7));
    struct Case {
        int intensity;
        std::filesystem::path path;
        std::size_t level;
    };
    // Intensity n selects level index n − 1, and 0 also selects index 0. An intensity above the
    // number of levels takes the last one: 7 with three levels gives index 2.
    for (const auto& c : std::vector<Case>{{0, ten, 0}, {7, ten, 6}, {10, ten, 9}, {7, three, 2}}) {
        const auto engine = create_engine();
        sonmerith_engine_set_intensity(engine.get(), c.intensity);
        ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), c.path.c_str()), 1);
        EXPECT_EQ(engine->left().current_level(), c.level) << c.intensity;
        EXPECT_EQ(engine->right().current_level(), c.level) << c.intensity;
        // −1 lies outside the range of 0 to 10, so after a load the applied intensity differs from
        // any intensity that can be stored.
        EXPECT_EQ(engine->applied_intensity(), -1);
    }
}

TEST(EngineControls, ControlsSurviveALoad) {
    testing::TempDir dir;
    const auto path = test::write_profile_file(dir, "p.sonmerith", {}, test::random_levels(2, 16, 8));
    const auto engine = create_engine();
    // The values all differ from the defaults, so a load that reset a control would be noticed.
    sonmerith_engine_set_gain_db(engine.get(), -3.0f);
    sonmerith_engine_set_bypass_trim_db(engine.get(), -1.0);
    sonmerith_engine_set_dim_amount_db(engine.get(), -30.0);
    sonmerith_engine_set_intensity(engine.get(), 2);
    ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), path.c_str()), 1);
    EXPECT_EQ(engine->gain_centi_db(), -300);
    EXPECT_EQ(engine->trim_centi_db(), -100);
    EXPECT_EQ(engine->dim_amount_centi_db(), -3000);
    EXPECT_EQ(engine->intensity(), 2);
}

TEST(EngineControls, FiltersAreResampledToTheDeviceRateLeftThenRight) {
    testing::TempDir dir;
    // The two channels of a level are compared separately below, so swapped channels would fail as
    // well as wrong taps.
    auto levels = test::random_levels(2, 1000, 9);
    const auto path = test::write_profile_file(dir, "p.sonmerith", {}, levels);
    const auto engine = create_engine(96000.0f);
    // Set before the load, so that the engine starts on level index 1 and no crossfade from
    // another level mixes into the impulse response.
    sonmerith_engine_set_intensity(engine.get(), 2);
    ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), path.c_str()), 1);

    // An impulse through level index 1 gives back its taps at 96 kHz (no headroom, 0 dB makeup).
    const auto expected_left = resample_ir(levels[1].left, 48000, 96000);
    const auto expected_right = resample_ir(levels[1].right, 48000, 96000);
    // Doubling the rate gives 2 × 1000 + 64 = 2064 taps. The buffers of 2100 samples hold the
    // whole response.
    ASSERT_EQ(expected_left.size(), 2064u);
    std::vector<float> left(2100, 0.0f), right(2100, 0.0f);
    left[0] = right[0] = 1.0f;
    sonmerith_engine_process(engine.get(), left.data(), right.data(), 2100);
    for (std::size_t i = 0; i < expected_left.size(); ++i) {
        ASSERT_NEAR(left[i], expected_left[i], 1e-5f) << i;
        ASSERT_NEAR(right[i], expected_right[i], 1e-5f) << i;
    }
}

TEST(EngineControls, ALoadWhoseFiltersWouldExceed262144TapsFails) {
    testing::TempDir dir;
    // 48 kHz → 192 kHz: 4 × taps + 128. 65504 taps give exactly 262144.
    const auto fits = test::write_profile_file(dir, "fits.sonmerith", {}, test::random_levels(1, 65504, 10));
    // One tap more gives 4 × 65505 + 128 = 262148, just over the limit.
    const auto too_long = test::write_profile_file(dir, "long.sonmerith", {}, test::random_levels(1, 65505, 11));
    const auto small =
        test::write_profile_file(dir, "small.sonmerith", headroom_fields(6, 4.5f), test::random_levels(1, 100, 12));
    // Confirms that the first profile lands exactly on the limit, so the two loads below test both
    // sides of it.
    ASSERT_EQ(resampled_length(65504, 48000, 192000), kMaxDeviceTaps);

    const auto engine = create_engine(192000.0f);
    // A profile is loaded first so that the refused load has something to leave intact.
    ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), small.c_str()), 1);
    const SonmerithProfile* first = engine->profile();
    EXPECT_EQ(sonmerith_engine_load_profile(engine.get(), too_long.c_str()), 0);
    EXPECT_EQ(engine->profile(), first);
    EXPECT_DOUBLE_EQ(sonmerith_engine_get_bypass_trim_max_db(engine.get()), 1.5);
    EXPECT_EQ(sonmerith_engine_load_profile(engine.get(), fits.c_str()), 1);
    EXPECT_NE(engine->profile(), first);

    // A rate pair that would ask for billions of taps fails at once, without trying.
    const auto huge = create_engine(4.0e9f);
    EXPECT_EQ(sonmerith_engine_load_profile(huge.get(), small.c_str()), 0);
    EXPECT_EQ(huge->profile(), nullptr);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The address space a child may add to what it has mapped already; the old resampler needed
// some 390 MB for the profile below.
constexpr std::uint64_t kOddRateLoadBudget = 48ull << 20;

// Reads this process's virtual memory size from Linux's status file. Returns 0 if the line is not
// found.
std::uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Seven characters skip the label. `stoull` passes over the blanks before the number and
        // stops at the unit after it; the figure is in units of 1024 bytes.
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}
#endif

TEST(EngineControls, AnOddRateProfileLoadsWithinASmallMemoryBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer runtimes map their own address space; the dev build runs this";
#else
    testing::TempDir dir;
    testing::ProfileMetadataFields fields;
    // 383999 is 4 × 96000 − 1, so it shares no factor with the device rate of 96000 and the ratio
    // between them cannot be reduced.
    fields.sample_rate = 383999;
    // Written before the fork, so the memory needed to build the file does not count against the
    // child's budget.
    const auto path = test::write_profile_file(dir, "odd.sonmerith", fields, test::random_levels(10, 64, 14));

    // The limit is set in a child because it applies to a whole process and would otherwise
    // constrain the tests that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through `_exit` and never return into the test runner. `_exit` also
    // skips the destructors of objects copied from the parent, such as `dir`.
    if (child == 0) {
        int code = 3;
        try {
            // Measured inside the child, so the 48 MiB come on top of what it has already mapped,
            // whatever the size of the test program.
            const std::uint64_t cap = mapped_bytes() + kOddRateLoadBudget;
            const rlimit limit{cap, cap};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
            const auto engine = create_engine(96000.0f);
            // The exit status carries the result to the parent, since a failed expectation in the
            // child would not reach the parent's report.
            code = sonmerith_engine_load_profile(engine.get(), path.c_str()) == 1 ? 0 : 1;
        } catch (...) {
            code = 2;  // out of memory
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended normally; a child killed by a signal
    // fails here instead.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: out of memory, 4: no limit";
#endif
}

TEST(EngineControls, EveryOperationAcceptsANullEngine) {
    testing::TempDir dir;
    const auto path = test::write_profile_file(dir, "p.sonmerith", {}, test::random_levels(1, 16, 13));
    float sample = 0.5f;
    sonmerith_engine_destroy(nullptr);
    EXPECT_EQ(sonmerith_engine_load_profile(nullptr, path.c_str()), 0);
    sonmerith_engine_process(nullptr, &sample, &sample, 1);
    sonmerith_engine_set_intensity(nullptr, 3);
    sonmerith_engine_set_bypass(nullptr, 1);
    sonmerith_engine_set_mono(nullptr, 1);
    sonmerith_engine_set_dim(nullptr, 1);
    sonmerith_engine_set_mute(nullptr, 1);
    sonmerith_engine_set_gain_db(nullptr, -3.0f);
    sonmerith_engine_set_bypass_trim_db(nullptr, 1.0);
    sonmerith_engine_set_dim_amount_db(nullptr, -10.0);
    EXPECT_EQ(sonmerith_engine_get_bypass_trim_max_db(nullptr), 0.0);
    // The null engine must leave the buffer alone: neither silence nor a processed value may be
    // written to it.
    EXPECT_EQ(sample, 0.5f);

    const auto engine = create_engine();
    // A null path is refused like an unreadable file, and the engine stays without a profile.
    EXPECT_EQ(sonmerith_engine_load_profile(engine.get(), nullptr), 0);
    EXPECT_EQ(engine->profile(), nullptr);
}

}  // namespace
}  // namespace sonmerith::engine
