/*
 * Checks how one presence answer is judged and how successive judgements are debounced.
 * presence_reading turns a response body into a Mismatch, NoMismatch or NoAnswer;
 * track_plugin_mismatch folds such readings into a label and an age. That state lives in the
 * global MISMATCH, so it has to be reset around each sequence, and a simulated system supplies the
 * clock so that ages are exact.
 */
#include "sonmerith/tray/plugin_mismatch.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::tray {
namespace {

using namespace std::chrono_literals;

TEST(PresenceReading, ComparesTheApplicationWithThePlugIns) {
    struct Case {
        const char* body;
        MismatchReading reading;
    };
    // One agreeing plug-in is enough for NoMismatch, even next to a differing one. Entries without
    // a text profile are passed over, so the third body is decided by CAPS-ONLY alone. A label
    // loses its extension and has separators turned into spaces: desk_eq.sonmerith gives Desk Eq.
    const Case cases[] = {
        {R"({"app":{"active_profile":"room.sonmerith"},"plugins":[{"active_profile":"desk_eq.sonmerith"}]})",
         Mismatch{"Desk Eq"}},
        {R"({"app":{"active_profile":"room.sonmerith"},"plugins":[{"active_profile":"desk_eq.sonmerith"},{"active_profile":"room.sonmerith"}]})",
         NoMismatch{}},
        {R"({"app":{"active_profile":"room.sonmerith"},"plugins":[{},{"active_profile":7},{"active_profile":"CAPS-ONLY"}]})",
         Mismatch{"CAPS ONLY"}},
        {R"({"app":{},"plugins":[{"active_profile":"desk.sonmerith"}]})", NoMismatch{}},
        {R"({"app":"room","plugins":[{"active_profile":"desk.sonmerith"}]})", NoMismatch{}},
        {R"({"app":{"active_profile":"room.sonmerith"},"plugins":[]})", NoMismatch{}},
        {R"({"app":{"active_profile":"room.sonmerith"}})", NoMismatch{}},
        {R"({"app":{"active_profile":"room.sonmerith"},"plugins":{"active_profile":"x"}})", NoMismatch{}},
        {"not json", NoAnswer{}},
        {"", NoAnswer{}},
    };
    for (const auto& c : cases) EXPECT_EQ(presence_reading(c.body), c.reading) << c.body;
}

// The debounce on the manual clock: each step is one reading 2 s after the previous one.
class MismatchDebounce : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the reset already happens on the simulated
    // clock; the one in the destructor runs before they go.
    MismatchDebounce() { track_plugin_mismatch(NoMismatch{}); }
    ~MismatchDebounce() override { track_plugin_mismatch(NoMismatch{}); }

    // Feeds the readings and answers, after each, the shown label and the age in ms.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> feed(
        const std::vector<MismatchReading>& readings) {
        std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> shown;
        for (const auto& reading : readings) {
            system->advance(2s);
            track_plugin_mismatch(reading);
            std::optional<std::string> label;
            {
                // The block limits the lock to copying the label, and it is released before
                // mismatch_for_ms is called.
                std::lock_guard lock(MISMATCH.mutex);
                label = MISMATCH.track.text;
            }
            shown.emplace_back(label, mismatch_for_ms());
        }
        return shown;
    }

    std::shared_ptr<hal::sim::System> system = std::make_shared<hal::sim::System>();
    // Declared after system because it is initialised from it.
    hal::ScopedBackend installed{system};
};

TEST_F(MismatchDebounce, Sequences) {
    const Mismatch a{"A"};
    const Mismatch b{"B"};
    using Shown = std::pair<std::optional<std::string>, std::optional<std::uint64_t>>;
    const Shown none{std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        std::vector<MismatchReading> readings;
        std::vector<Shown> shown;
    };
    // Ages count from the confirming reading: a, a, a gives nothing, 0, then 2000. An unanswered
    // reading neither confirms nor resets, so in a, NoAnswer, a the last one is the second
    // sighting. Once a label is shown it can change without a new confirmation: B appears at once,
    // with A's age of 2000.
    const std::vector<Case> cases{
        {"one sighting then agreement", {a, NoMismatch{}}, {none, none}},
        {"two in a row: shown from the second", {a, a, a}, {none, {"A", 0}, {"A", 2000}}},
        {"an unanswered reading between sightings", {a, NoAnswer{}, a}, {none, none, {"A", 0}}},
        {"survives two unanswered readings, not three",
         {a, a, NoAnswer{}, NoAnswer{}, NoAnswer{}},
         {none, {"A", 0}, {"A", 2000}, {"A", 4000}, none}},
        {"a new label keeps the first confirmation's time", {a, a, b}, {none, {"A", 0}, {"B", 2000}}},
        {"agreement clears at once", {a, a, NoMismatch{}, a}, {none, {"A", 0}, none, none}},
    };
    for (const auto& c : cases) {
        // Some sequences end with a label still showing, which would otherwise leak into the next
        // case.
        track_plugin_mismatch(NoMismatch{});
        EXPECT_EQ(feed(c.readings), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace sonmerith::tray
