/*
 * Checks where the program keeps its data and profiles, which profile ids may become file names,
 * and which default device may be recorded. The directories come from HOME and
 * SONMERITH_PROFILES_DIR, which the tests set for a limited scope. The base directory is worked
 * out again at each call, while a NativeEffects object holds on to the directories it was built
 * with. An id that fails the check gives no path and leaves one log line.
 */
#include "captured_lines.hpp"
#include "executor/profile_file.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/audio/restore_target.hpp"
#include "sonmerith/testing/scoped_env.hpp"

#include <gtest/gtest.h>

namespace sonmerith::audio {
namespace {

using sonmerith::testing::ScopedEnv;
using test::CapturedLines;

TEST(DataDirectory, ComesFromHomeOrTheWorkingDirectory) {
    {
        // With HOME unset the path starts at "." and so depends on the working directory.
        testing::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(sonmerith_base_dir(), "./Library/Application Support/Sonmerith");
    }
    {
        testing::ScopedEnv home("HOME", "/Users/a");
        EXPECT_EQ(sonmerith_base_dir(), "/Users/a/Library/Application Support/Sonmerith");
    }
    {
        // Taken unchanged, also when empty or not text.
        testing::ScopedEnv home("HOME", "");
        EXPECT_EQ(sonmerith_base_dir(), "Library/Application Support/Sonmerith");
    }
    {
        testing::ScopedEnv home("HOME", "/h\xFF");
        // Compared as native bytes, because the FF byte has to come through as it was given.
        EXPECT_EQ(sonmerith_base_dir().native(), "/h\xFF/Library/Application Support/Sonmerith");
    }
}

TEST(DataDirectory, IsComputedAfreshAtEachCallButTheEffectsKeepTheirs) {
    testing::ScopedEnv profiles("SONMERITH_PROFILES_DIR", std::nullopt);
    testing::ScopedEnv home("HOME", "/first");
    // Built while HOME is /first and no profiles directory is set, so the profiles directory is
    // derived from the data directory. The changes below must not reach this object.
    const NativeEffects effects = NativeEffects::from_env();

    testing::ScopedEnv later_home("HOME", "/second");
    testing::ScopedEnv later_profiles("SONMERITH_PROFILES_DIR", "/elsewhere");
    EXPECT_EQ(sonmerith_base_dir(), "/second/Library/Application Support/Sonmerith");
    EXPECT_EQ(effects.data_dir(), "/first/Library/Application Support/Sonmerith");
    EXPECT_EQ(effects.profiles_dir(), "/first/Library/Application Support/Sonmerith/profiles");
}

TEST(ProfilePath, LiesInTheProfilesDirectoryFromTheEnvironmentOrTheDataDirectory) {
    struct Case {
        std::optional<std::string> profiles_env;
        std::string expected;
    };
    // An empty variable still counts as set: it gives a bare file name relative to the working
    // directory, not the fallback used when the variable is missing.
    const Case cases[] = {
        {"/tmp/p", "/tmp/p/room-1.sonmerith"},
        {std::nullopt, "/Users/a/Library/Application Support/Sonmerith/profiles/room-1.sonmerith"},
        {"rel", "rel/room-1.sonmerith"},
        {"", "room-1.sonmerith"},
    };
    testing::ScopedEnv home("HOME", "/Users/a");
    for (const Case& c : cases) {
        testing::ScopedEnv profiles("SONMERITH_PROFILES_DIR", c.profiles_env);
        EXPECT_EQ(NativeEffects::from_env().profile_path("room-1"), c.expected) << c.expected;
    }
}

TEST(ProfilePath, AcceptsOnlyIdsThatNameAFileInsideTheDirectory) {
    // Single dots are harmless because the suffix is always added: "." becomes "/p/..sonmerith",
    // an ordinary file name inside the directory.
    const std::string accepted[] = {".", ".x", "A_B-9.x", "room-1"};
    for (const std::string& id : accepted) {
        CapturedLines log;
        const NativeEffects effects("/data", "/p", log.sink());
        EXPECT_EQ(effects.profile_path(id), "/p/" + id + ".sonmerith") << id;
        EXPECT_TRUE(log.lines().empty()) << id;
    }

    struct Refused {
        std::string id;
        std::string line;
    };
    // Two dots in a row are refused anywhere in the id, even in "a..b" where they would not climb
    // out of the directory. The id is logged in quotes with control characters escaped, so the tab
    // shows as a backslash and a t, while accented letters are printed as they are.
    const Refused refused[] = {
        {"", R"([systemwide] refusing unsafe profile id ""; treating as passthrough)"},
        {"..", R"([systemwide] refusing unsafe profile id ".."; treating as passthrough)"},
        {"a..b", R"([systemwide] refusing unsafe profile id "a..b"; treating as passthrough)"},
        {"a/b", R"([systemwide] refusing unsafe profile id "a/b"; treating as passthrough)"},
        {"../etc/x", R"([systemwide] refusing unsafe profile id "../etc/x"; treating as passthrough)"},
        {"a b", R"([systemwide] refusing unsafe profile id "a b"; treating as passthrough)"},
        {"résumé", R"([systemwide] refusing unsafe profile id "résumé"; treating as passthrough)"},
        {"tab\tid", R"([systemwide] refusing unsafe profile id "tab\tid"; treating as passthrough)"},
    };
    for (const Refused& r : refused) {
        // A new log for each id, so the comparison also shows that exactly one line is written per
        // refusal.
        CapturedLines log;
        const NativeEffects effects("/data", "/p", log.sink());
        EXPECT_EQ(effects.profile_path(r.id), std::nullopt) << r.id;
        EXPECT_EQ(log.lines(), std::vector<std::string>{r.line});
    }
}

TEST(ProfilePath, ReplacesDirectoryBytesThatAreNotText) {
    // Each invalid byte turns into its own U+FFFD, the bytes EF BF BD, so two bad bytes give two
    // of them. The base directory above keeps such bytes, so the two paths can differ for the same
    // folder.
    EXPECT_EQ(profile_file_path("/tmp/\xFF\xFE/x", "a"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD/x/a.sonmerith");
}

TEST(CurrentDefault, NeverRecordsTheVirtualDevice) {
    EXPECT_EQ(sanitize_current_default(std::nullopt), std::nullopt);
    // Only this exact UID is turned into no value; the near misses below come back unchanged.
    EXPECT_EQ(sanitize_current_default("sonmerith.audio"), std::nullopt);
    EXPECT_EQ(sanitize_current_default("Sonmerith.audio"), "Sonmerith.audio");  // compared exactly
    EXPECT_EQ(sanitize_current_default("sonmerith.audio "), "sonmerith.audio ");
    EXPECT_EQ(sanitize_current_default("usb.audio"), "usb.audio");
}

}  // namespace
}  // namespace sonmerith::audio
