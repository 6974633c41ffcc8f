/*
 * Checks the short lists of recent profiles and outputs offered in the menu. They follow one
 * pattern: the current choice comes first, then recent entries in their own order, without repeats
 * and with at most three in total. Profiles have the further condition that a recent one must
 * exist on disk.
 */
#include "sonmerith/tray/menu_lists.hpp"
#include "menu_printers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sonmerith::tray {
namespace {

using core::debug_form;
using core::OutputSel;
using core::SystemwideState;

using Ids = std::vector<std::string>;

// The pinned id takes one of the three places: "p" with a, a, b, c gives p, a, b, and c falls off.
// Repeats are skipped before counting, so they use up no place.
TEST(PinThenFill, PinnedFirstThenUnlistedCandidatesUpToThree) {
    struct Case {
        std::optional<std::string> pinned;
        Ids candidates;
        Ids ids;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {}, {}},
        {std::nullopt, {"a", "b", "c", "d"}, {"a", "b", "c"}},
        {std::nullopt, {"a", "a", "b"}, {"a", "b"}},
        {"p", {}, {"p"}},
        {"a", {"a", "b"}, {"a", "b"}},
        {"p", {"a", "a", "b", "c"}, {"p", "a", "b"}},
        {"p", {"p", "p"}, {"p"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pin_then_fill(c.pinned, c.candidates), c.ids) << c.pinned.value_or("none");
}

// The disk check applies to recent ids, not to the active one. A file that is on disk but not
// recent is not added.
TEST(RecentProfilesOnDisk, ActiveFirstThenRecentFilesThatExist) {
    struct Case {
        std::optional<std::string> active;
        Ids recent;
        Ids on_disk;
        Ids ids;
    };
    const std::vector<Case> cases = {
        // The active profile stays first although its file is gone.
        {"gone", {"gone", "b", "c"}, {"b", "c"}, {"gone", "b", "c"}},
        {std::nullopt, {"x", "b"}, {"a", "b"}, {"b"}},
        {std::nullopt, {}, {"a"}, {}},
        // Most recent first, not disk order; exact text comparison.
        {std::nullopt, {"c", "a"}, {"a", "c"}, {"c", "a"}},
        {std::nullopt, {"Desk"}, {"desk"}, {}},
        {"b", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, {"b", "a", "c"}},
    };
    for (const auto& c : cases) {
        SystemwideState state;
        state.active_profile = c.active;
        state.recent_profiles.items = c.recent;
        EXPECT_EQ(recent_profiles_on_disk(state, c.on_disk), c.ids) << c.active.value_or("none");
    }
}

// Outputs are equal only if uid and both channels match, so the three "usb-dac" selections with
// pairs 0/1, 2/3 and 1/0 each keep a row. In the row with c current, c moves to the front and is
// not listed again in its old place.
TEST(RecentOutputs, CurrentFirstEachPairOnceAtMostThree) {
    const OutputSel a{"usb-dac", 0, 1};
    const OutputSel a_upper{"usb-dac", 2, 3};
    const OutputSel a_swapped{"usb-dac", 1, 0};
    const OutputSel b{"builtin", 0, 1};
    const OutputSel c{"hdmi", 0, 1};
    struct Case {
        std::optional<OutputSel> current;
        std::vector<OutputSel> recent;
        std::vector<OutputSel> outputs;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {}, {}},    {a, {}, {a}},
        {a, {a, a, b}, {a, b}},    {std::nullopt, {a, b, c, a_upper}, {a, b, c}},
        {c, {a, b, c}, {c, a, b}}, {a, {a_upper, a_swapped}, {a, a_upper, a_swapped}},
    };
    for (const auto& row : cases) {
        SystemwideState state;
        state.current_output = row.current;
        state.recent_outputs.items = row.recent;
        EXPECT_EQ(recent_outputs(state), row.outputs) << debug_form(row.current);
    }
}

}  // namespace
}  // namespace sonmerith::tray
