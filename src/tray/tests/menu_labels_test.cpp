/*
 * Pins down the texts that the tray menu derives from raw ids, as tables of input and expected
 * output. Slugs are turned into words first; output labels and the plug-in mismatch label then
 * build on the same wording, adding channel numbers or dropping a file ending. The last test fixes
 * the numeric values and diagnostic names of the icon and state enums.
 */
#include "sonmerith/tray/menu_labels.hpp"
#include "menu_printers.hpp"
#include "sonmerith/tray/menu_plugin_mismatch.hpp"
#include "sonmerith/tray/menu_tray_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::tray {
namespace {

using core::debug_form;
using core::OutputSel;

// The slug is cut at "-" and "_", empty pieces vanish and the rest are joined by one space. An
// acronym piece keeps its form; any other gets a capital first letter and small letters after it.
// So "2ND" stays, having two capital letters, while "2nd" starts with a digit and has nothing to
// raise.
TEST(HumanizeSlug, WordsFromIds) {
    struct Case {
        std::string slug;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"living_room-x2", "Living Room X2"},
        {"USB-DAC", "USB DAC"},
        {"my__eq", "My Eq"},
        {"BuiltInSpeakerDevice", "Builtinspeakerdevice"},
        {"_lead-and-trail-", "Lead And Trail"},
        {"", ""},
        {"-_-__", ""},
        // Only "-" and "_" separate; a space is part of the piece.
        {"a b", "A b"},
        // Acronyms: two or more letters, all capitals; digits and marks do not count.
        {"DAC2", "DAC2"},
        {"2ND", "2ND"},
        {"A.B", "A.B"},
        {"X2", "X2"},
        {"x", "X"},
        {"X", "X"},
        {"aB", "Ab"},
        {"mIxEd-CaSe", "Mixed Case"},
        {"2nd-room", "2nd Room"},
        // Unicode capitals and full case mapping.
        {"ÉCOLE-élan", "ÉCOLE Élan"},
        {"ÜBER_box", "ÜBER Box"},
        {"ßig", "SSig"},
        {"straße", "Straße"},
        {"日本-room", "日本 Room"},
        // Ill-formed bytes become U+FFFD on both roads.
        {"ab\xff", "Ab\uFFFD"},
        {"AB\xff", "AB\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanize_slug(c.slug), c.words) << c.slug;
}

// Channels count from 0 but are shown from 1, so {2, 3} reads "(3 & 4)". Just the exact pair {0,
// 1} goes without a suffix; {1, 0} and {0, 0} show theirs. The kMax row needs 4294967296, which
// does not fit in 32 bits, so adding one must happen in a wider type.
TEST(OutputLabel, HumanizedUidAndChannelsBeyondTheFirstPair) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        OutputSel sel;
        std::string label;
    };
    const std::vector<Case> cases = {
        {{"usb-dac", 0, 1}, "Usb Dac"},
        {{"usb-dac", 2, 3}, "Usb Dac (3 & 4)"},
        {{"usb-dac", 4, 5}, "Usb Dac (5 & 6)"},
        {{"usb-dac", 1, 0}, "Usb Dac (2 & 1)"},
        {{"usb-dac", 0, 0}, "Usb Dac (1 & 1)"},
        {{"BuiltInSpeakerDevice", 0, 1}, "Builtinspeakerdevice"},
        {{"x", kMax - 1, kMax}, "X (4294967295 & 4294967296)"},
        {{"", 0, 1}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(output_label(c.sel), c.label) << debug_form(c.sel);
}

// No label appears if the application has no profile or if one plug-in matches it. Otherwise the
// first non-empty plug-in name is used: one ".sonmerith" is dropped, then the slug is humanized,
// so "x.sonmerith.sonmerith" gives "X.sonmerith". The row ".sonmerith" yields an empty label,
// which is not the same as no label.
TEST(PluginMismatch, LabelOnlyWhenNoPluginRunsTheApplicationsProfile) {
    struct Case {
        std::string app;
        std::vector<std::string> plugins;
        std::optional<std::string> label;
    };
    const std::vector<Case> cases = {
        {"", {"desk_eq.sonmerith"}, std::nullopt},
        {"room.sonmerith", {"desk_eq.sonmerith", "room.sonmerith"}, std::nullopt},
        {"room.sonmerith", {"desk_eq.sonmerith"}, "Desk Eq"},
        {"room.sonmerith", {"CAPS-ONLY"}, "CAPS ONLY"},
        {"room.sonmerith", {"", "second_one.sonmerith", "third.sonmerith"}, "Second One"},
        {"room.sonmerith", {}, std::nullopt},
        {"room.sonmerith", {"", ""}, std::nullopt},
        // Byte-exact: another case is another profile, and only the exact ending is dropped.
        {"Room.sonmerith", {"room.sonmerith"}, "Room"},
        {"room.sonmerith", {"ROOM.SONMERITH"}, "ROOM.SONMERITH"},
        {"room.sonmerith", {"x.sonmerith.sonmerith"}, "X.sonmerith"},
        {"room.sonmerith", {"sonmerith"}, "Sonmerith"},
        {"room.sonmerith", {".sonmerith"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plugin_mismatch(c.app, c.plugins), c.label) << c.app << " vs " << c.plugins.size() << " plug-ins";
    }
}

TEST(TrayIcon, ImageIndexAndDiagnosticName) {
    struct Case {
        TrayIcon icon;
        int image;
        const char* name;
    };
    const Case cases[] = {
        {TrayIcon::Active, 0, "Active"},       {TrayIcon::Off, 1, "Off"},
        {TrayIcon::Engaging, 2, "Engaging"},   {TrayIcon::Alert, 3, "Alert"},
        {TrayIcon::ActiveDot, 4, "ActiveDot"}, {TrayIcon::OffDot, 5, "OffDot"},
    };
    for (const auto& c : cases) {
        // The number is checked as well as the name, so reordering the enumerators breaks this
        // test.
        EXPECT_EQ(static_cast<int>(c.icon), c.image) << c.name;
        EXPECT_EQ(debug_form(c.icon), c.name);
    }
    EXPECT_EQ(debug_form(TrayState::Active), "Active");
    EXPECT_EQ(debug_form(TrayState::Off), "Off");
    EXPECT_EQ(debug_form(TrayState::Engaging), "Engaging");
    EXPECT_EQ(debug_form(TrayState::Alert), "Alert");
}

}  // namespace
}  // namespace sonmerith::tray
