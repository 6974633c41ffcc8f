/*
 * Checks, on plain values with no audio device or child process, how an optional default-output
 * UID becomes text plus an exit code, and how that UID together with a running flag becomes an
 * exit code alone.
 */
#include "sonmerith/audiocheck/probe_cli.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sonmerith::audiocheck {
namespace {

TEST(ProbeCli, TheDefaultOutputAnswerIsTheUidWithZeroOrNothingWithOne) {
    EXPECT_EQ(format_default(std::string("usb.audio")), (DefaultOutputAnswer{"usb.audio", 0}));
    EXPECT_EQ(format_default(std::string("sonmerith.audio")), (DefaultOutputAnswer{"sonmerith.audio", 0}));
    EXPECT_EQ(format_default(std::string()), (DefaultOutputAnswer{"", 0})) << "an empty UID is still a UID";
    EXPECT_EQ(format_default(std::string("tab\there\n")), (DefaultOutputAnswer{"tab\there\n", 0}));
    // The text is empty here just as for the empty UID above, so only the code, 1 against 0, tells
    // the two apart.
    EXPECT_EQ(format_default(std::nullopt), (DefaultOutputAnswer{"", 1}));
}

TEST(ProbeCli, StrandedOnlyOnTheVirtualDeviceWhileTheProgramIsNotRunning) {
    struct Case {
        std::optional<std::string> uid;
        bool running;
        std::int32_t code;
    };
    // Code 0 needs both the exact UID and no running program. The last row is 16 bytes long, the
    // 15 of the UID plus a NUL, so a comparison that stopped at the NUL would give 0 and fail the
    // row.
    const Case cases[] = {
        {"sonmerith.audio", false, 0},
        {"sonmerith.audio", true, 1},
        {"usb.audio", false, 1},
        {"usb.audio", true, 1},
        {std::nullopt, false, 1},
        {std::nullopt, true, 1},
        {"", false, 1},
        // Byte for byte: no case folding, no prefix or suffix match.
        {"Sonmerith.audio", false, 1},
        {"sonmerith.audio ", false, 1},
        {"sonmerith.audio2", false, 1},
        {"sonmerith", false, 1},
        {std::string("sonmerith.audio\0", 16), false, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stranded_output_code(c.uid, c.running), c.code)
            << (c.uid ? *c.uid : "(none)") << " running=" << c.running;
    }
}

}  // namespace
}  // namespace sonmerith::audiocheck
