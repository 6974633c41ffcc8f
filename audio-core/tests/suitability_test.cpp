/*
 * Checks the rules that judge an audio device by its name, once as an input and once as an output,
 * and the rule that says which devices must not become the default output again. The reasons are
 * compared as whole texts.
 */
#include "sonmerith/core/suitability.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sonmerith::core {
namespace {

// An input or output of nullopt means that the name gets no score at all, as the virtual devices
// do; this differs from an unsuitable score, which has a reason.
struct Verdicts {
    const char* name;
    std::optional<Score> input;
    std::optional<Score> output;
};

// A default Score is the suitable one, without a reason.
const Score kSuitable{};

// Each name is scored for both scopes, since a microphone rule must not mark an output.
// "MİCROPHONE" passes because its İ becomes an i and a combining dot, which breaks up the word
// "microphone"; with a plain I, as in the next case, the rule applies.
TEST(Suitability, VerdictsForBothScopesWithExactReasons) {
    const auto bad = Score::unsuitable;
    const std::vector<Verdicts> cases = {
        {"MacBook Pro Microphone", bad("Laptop built-in mic — not suitable for room measurement."), kSuitable},
        {"MacBook Pro Speakers", kSuitable, bad("Laptop speakers — not suitable for room measurement.")},
        {"Microphone (MacBook)", kSuitable, kSuitable},
        // Only the first "macbook" counts, and the word must come after it.
        {"Speaker MacBook", kSuitable, kSuitable},
        {"MacBookmicrophone", bad("Laptop built-in mic — not suitable for room measurement."), kSuitable},
        {"Built-in Microphone", bad("Built-in mic — not suitable."), kSuitable},
        {"builtin microphone", bad("Built-in mic — not suitable."), kSuitable},
        {"Built in Microphone", bad("Built-in mic — not suitable."), kSuitable},
        {"Built-in  Microphone", kSuitable, kSuitable},  // nothing is normalised
        {"External Microphone", kSuitable, kSuitable},
        {"AirPods Pro", bad("AirPods — Bluetooth resampling kills measurement accuracy."),
         bad("AirPods — not suitable.")},
        {"Travel Bluetooth", bad("Bluetooth headset — not suitable."), bad("Bluetooth speaker — not suitable.")},
        {"Backup iPhone Microphone", bad("iPhone mic — not suitable."), kSuitable},
        {"BlackHole 2ch", std::nullopt, std::nullopt},
        {"Sonmerith Audio", std::nullopt, std::nullopt},
        {"My LOOPBACK thing", std::nullopt, std::nullopt},
        {"", kSuitable, kSuitable},
        {"<unnamed>", kSuitable, kSuitable},
        // Full Unicode lowercasing: İ lowercases to two characters, the rules still see the words.
        {"İ MACBOOK MİCROPHONE", kSuitable, kSuitable},
        {"İİ MACBOOK MICROPHONE", bad("Laptop built-in mic — not suitable for room measurement."), kSuitable},
        {"ΣOUND BLUETOOTH", bad("Bluetooth headset — not suitable."), bad("Bluetooth speaker — not suitable.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(score_input(c.name), c.input) << "input " << c.name;
        EXPECT_EQ(score_output(c.name), c.output) << "output " << c.name;
    }
}

TEST(Suitability, UnsuitableCarriesItsReason) {
    const Score score = Score::unsuitable("x");
    EXPECT_FALSE(score.suitable);
    EXPECT_EQ(score.reason, "x");
}

// The identifier "sonmerith.audio" is matched by exact case, while the hidden names are found
// anywhere in the text and in any case, as in "com.example.LoopBack".
TEST(ForbiddenRevertTarget, VirtualDeviceAndHiddenNames) {
    EXPECT_TRUE(forbidden_revert_target("sonmerith.audio"));
    EXPECT_FALSE(forbidden_revert_target("Sonmerith.Audio"));
    EXPECT_TRUE(forbidden_revert_target("BlackHole2ch_UID"));
    EXPECT_TRUE(forbidden_revert_target("com.example.LoopBack"));
    EXPECT_TRUE(forbidden_revert_target("SONMERITH AUDIO device"));
    EXPECT_FALSE(forbidden_revert_target("BuiltInSpeakerDevice"));
}

}  // namespace
}  // namespace sonmerith::core
