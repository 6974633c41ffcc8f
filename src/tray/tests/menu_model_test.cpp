/*
 * Checks the tray menu as plain data: a MenuSnapshot goes into MenuModel::from and a flat list of
 * items comes out. Most tests start from snapshot_in, which gives a complete snapshot for one
 * routing state, change a few fields and compare either the whole menu or a part cut out by head,
 * tail, items_of or section. Routing decides most of the result: the status line, what the toggle
 * does, which controls are enabled and what Quit says. Two tests compare whole menus from top to
 * bottom; the tables cover single rules. PrintTo makes a mismatch readable in the test output.
 */
#include "sonmerith/tray/menu_model.hpp"
#include "menu_printers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sonmerith::tray {

using core::debug_form;
using core::OutputSel;
using core::RoutingState;

// One line per item in failure messages: Toggle("Turn Correction Off", enabled, Off).
void PrintTo(const MenuItem& item, std::ostream* os) {
    // A flag that is off prints with "!", for example "!enabled". PrintTo itself stays outside the
    // unnamed namespace below, because GoogleTest finds it by argument-dependent lookup in the
    // namespace of MenuItem.
    auto flag = [](bool on, const char* name) { return std::string(on ? "" : "!") + name; };
    // A local struct cannot use the local variables of the function around it, so the stream and
    // the lambda are handed in as members. There is one overload for each kind of item and no
    // catch-all, so a new kind in the variant needs its own overload before std::visit compiles.
    struct Printer {
        std::ostream& os;
        decltype(flag) f;
        void operator()(const MenuItem::Status& i) const { os << "Status(" << debug_form(i.label) << ")"; }
        void operator()(const MenuItem::Info& i) const { os << "Info(" << debug_form(i.label) << ")"; }
        void operator()(const MenuItem::Toggle& i) const {
            // Indexed by the numeric value of ToggleAction, so the order must match the enum, and
            // a new action needs an entry here.
            const char* actions[] = {"Off", "On", "Engage"};
            os << "Toggle(" << debug_form(i.label) << ", " << f(i.enabled, "enabled") << ", "
               << actions[static_cast<int>(i.action)] << ")";
        }
        void operator()(const MenuItem::Hint& i) const { os << "Hint(" << debug_form(i.label) << ")"; }
        void operator()(const MenuItem::Separator&) const { os << "Separator"; }
        void operator()(const MenuItem::Header& i) const { os << "Header(" << debug_form(i.label) << ")"; }
        void operator()(const MenuItem::Profile& i) const {
            os << "Profile(" << debug_form(i.id) << ", " << debug_form(i.label) << ", " << f(i.checked, "checked")
               << ")";
        }
        void operator()(const MenuItem::Output& i) const {
            os << "Output(" << debug_form(i.sel) << ", " << debug_form(i.label) << ", " << f(i.checked, "checked")
               << ")";
        }
        void operator()(const MenuItem::Intensity& i) const {
            os << "Intensity(" << i.value << ", " << f(i.enabled, "enabled") << ")";
        }
        void operator()(const MenuItem::Check& i) const {
            os << "Check(" << debug_form(i.label) << ", " << (i.kind == CheckKind::Dim ? "Dim" : "Mono") << ", "
               << f(i.checked, "checked") << ", " << f(i.enabled, "enabled") << ")";
        }
        void operator()(const MenuItem::Open& i) const { os << "Open(" << debug_form(i.label) << ")"; }
        void operator()(const MenuItem::Quit& i) const {
            os << "Quit(" << debug_form(i.label) << ", " << debug_form(i.detail) << ")";
        }
    };
    std::visit(Printer{*os, flag}, item.value);
}

namespace {

using Item = MenuItem;
using Items = std::vector<MenuItem>;
using Routing = RoutingState::Kind;

// The numbers are a channel pair counted from 0. The first two share a uid and differ in channels
// alone, which makes them two outputs with the labels "Usb Dac" and "Usb Dac (3 & 4)".
const OutputSel kUsbDac{"usb-dac", 0, 1};
const OutputSel kUsbDacRear{"usb-dac", 2, 3};
const OutputSel kSpeakers{"BuiltInSpeakerDevice", 0, 1};

const Item kSeparator = Item::Separator{};
const Item kOpen = Item::Open{"Open Sonmerith…"};
// The empty detail is what Quit carries in each state but Engaged, where a note says what happens
// to the audio.
const Item kQuit = Item::Quit{"Quit Sonmerith", std::nullopt};
// Takes the place of the profile, output and intensity line when idle, when reverting, and when
// engaged with bypass on.
const char* const kRawRoom = "You're hearing your raw room";
const char* const kMuted = "Muted while re-targeting — finish or cancel in Sonmerith";

// Engaging and engaged carry "builtin", which differs from the snapshot's current output. The
// expected texts still say "Usb Dac", so the menu has to take the output name from the state and
// not from the routing.
RoutingState routing_of(Routing kind) {
    switch (kind) {
        case Routing::Idle: return RoutingState::idle();
        case Routing::Engaging: return RoutingState::engaging("builtin");
        case Routing::Engaged: return RoutingState::engaged("builtin");
        case Routing::Reverting: return RoutingState::reverting();
    }
    // Reached only by a value outside the four enumerators. The switch has no default, so a
    // compiler can still warn when a new kind is not handled.
    return RoutingState::idle();
}

const char* routing_name(Routing kind) {
    // Looked up by the enum's numeric value, so the names must stay in the order of
    // RoutingState::Kind.
    const char* names[] = {"Idle", "Engaging", "Engaged", "Reverting"};
    return names[static_cast<int>(kind)];
}

// Switch on, "living_room" active on the USB interface at intensity 7, two profiles on disk.
MenuSnapshot snapshot_in(Routing routing) {
    MenuSnapshot snapshot;
    // Bypass, mute, dim, mono, the action note and the mismatch label are not set here. The tests
    // rely on their MenuSnapshot defaults being off or empty.
    snapshot.flag_enabled = true;
    snapshot.routing = routing_of(routing);
    snapshot.state.active_profile = "living_room";
    snapshot.state.current_output = kUsbDac;
    snapshot.state.recent_profiles.items = {"living_room", "desk_eq"};
    snapshot.state.recent_outputs.items = {kUsbDac, kSpeakers};
    snapshot.profiles_on_disk = {"desk_eq", "living_room"};
    // Separate from the list above it and not computed from it. A test that empties the disk list
    // has to clear this flag too if it wants the menu without profiles.
    snapshot.has_profiles = true;
    snapshot.intensity = 7;
    snapshot.dim_amount_db = -20.0;
    snapshot.auto_revert = true;
    return snapshot;
}

// The items before the first separator: status, information lines, toggle, dim, mono.
Items head(const MenuModel& model) {
    // If a menu had no separator, find would return the end and the whole menu would count as the
    // head.
    const auto end = std::find(model.items.begin(), model.items.end(), kSeparator);
    return Items(model.items.begin(), end);
}

Items tail(const MenuModel& model, std::size_t count) {
    // The count is capped at the menu's size, so a menu that is too short gives all its items and
    // a failed comparison, not an iterator before the beginning.
    return Items(model.items.end() - static_cast<std::ptrdiff_t>(std::min(count, model.items.size())),
                 model.items.end());
}

// Keeps the items in menu order, so a comparison with a full list checks their number and order as
// well as their content.
template <typename Kind>
Items items_of(const MenuModel& model) {
    Items found;
    std::copy_if(model.items.begin(), model.items.end(), std::back_inserter(found),
                 [](const Item& item) { return std::holds_alternative<Kind>(item.value); });
    return found;
}

// The rows (or the hint) right after a section header.
Items section(const MenuModel& model, const std::string& header) {
    auto it = std::find(model.items.begin(), model.items.end(), Item(Item::Header{header}));
    // A function that returns a value cannot use ASSERT, so the missing header is recorded here
    // and the check below returns an empty list before the iterator is advanced.
    EXPECT_NE(it, model.items.end()) << "no header " << header;
    Items rows;
    if (it == model.items.end()) return rows;
    for (++it; it != model.items.end(); ++it) {
        const auto& v = it->value;
        // A section ends at the first item that is not a profile, output or hint. That is the
        // separator after PROFILE and the intensity item after OUTPUT.
        if (!std::holds_alternative<Item::Profile>(v) && !std::holds_alternative<Item::Output>(v) &&
            !std::holds_alternative<Item::Hint>(v)) {
            break;
        }
        rows.push_back(*it);
    }
    return rows;
}

TEST(MenuModel, StartingMenu) {
    EXPECT_EQ(MenuModel::starting().items, (Items{Item::Status{"Starting…"}, kSeparator, kOpen, kSeparator, kQuit}));
}

// Mute, the note and the mismatch are set on purpose: with the switch off none of them may show,
// whatever the routing. Even the Engaged round expects Quit without a detail.
TEST(MenuModel, SwitchOffLeavesOnlyOpenAndQuit) {
    for (const Routing routing : {Routing::Idle, Routing::Engaging, Routing::Engaged, Routing::Reverting}) {
        MenuSnapshot snapshot = snapshot_in(routing);
        snapshot.flag_enabled = false;
        snapshot.mute = true;
        snapshot.action_note = "That didn't take — open Sonmerith";
        snapshot.plugin_mismatch = "Desk Eq";
        EXPECT_EQ(MenuModel::from(snapshot).items, (Items{kOpen, kSeparator, kQuit})) << routing_name(routing);
    }
}

TEST(MenuModel, EngagedMenuTopToBottom) {
    MenuSnapshot snapshot = snapshot_in(Routing::Engaged);
    // One output more than the menu shows: "hdmi" comes fourth and must be missing below.
    snapshot.state.recent_outputs.items = {kUsbDac, kSpeakers, kUsbDacRear, {"hdmi", 0, 1}};
    snapshot.profiles_on_disk = {"desk_eq", "living_room", "studio-A"};
    // "studio-A" is the most recent, yet the active "living_room" must still come first. The other
    // two then follow in recent order, not in the order of the disk list.
    snapshot.state.recent_profiles.items = {"studio-A", "living_room", "desk_eq"};
    snapshot.dim = true;
    snapshot.action_note = "No output to turn on with — pick one in Sonmerith";
    snapshot.plugin_mismatch = "Desk Eq";
    const Items expected = {
        Item::Status{"Correction on"},
        Item::Info{"Living Room · Usb Dac · Intensity 7"},
        Item::Info{"No output to turn on with — pick one in Sonmerith"},
        Item::Info{"Plug-in on a different profile: Desk Eq"},
        Item::Toggle{"Turn Correction Off", true, ToggleAction::Off},
        Item::Check{"Dim −20 dB", CheckKind::Dim, true, true},
        Item::Check{"Mono", CheckKind::Mono, false, true},
        kSeparator,
        Item::Header{"PROFILE"},
        Item::Profile{"living_room", "Living Room", true},
        Item::Profile{"studio-A", "Studio A", false},
        Item::Profile{"desk_eq", "Desk Eq", false},
        kSeparator,
        Item::Header{"OUTPUT"},
        Item::Output{kUsbDac, "Usb Dac", true},
        Item::Output{kSpeakers, "Builtinspeakerdevice", false},
        Item::Output{kUsbDacRear, "Usb Dac (3 & 4)", false},
        Item::Intensity{7, true},
        kSeparator,
        kOpen,
        kSeparator,
        Item::Quit{"Quit Sonmerith", "audio reverts"},
    };
    // Comparing the complete list also fixes the position of each separator; there is none between
    // the last output and the intensity item.
    EXPECT_EQ(MenuModel::from(snapshot).items, expected);
}

// "living_room" is still the active profile here, but without profile files the toggle is disabled
// and says so, and the section shows a hint in place of rows. Intensity, dim and mono remain
// visible but disabled.
TEST(MenuModel, IdleWithoutProfileFiles) {
    MenuSnapshot snapshot = snapshot_in(Routing::Idle);
    snapshot.profiles_on_disk = {};
    snapshot.has_profiles = false;
    // With no recent outputs left, the single OUTPUT row must come from current_output.
    snapshot.state.recent_outputs.items = {};
    const Items expected = {
        Item::Status{"Correction off"},
        Item::Info{kRawRoom},
        Item::Toggle{"Turn Correction On — no profile yet", false, ToggleAction::Engage},
        Item::Check{"Dim −20 dB", CheckKind::Dim, false, false},
        Item::Check{"Mono", CheckKind::Mono, false, false},
        kSeparator,
        Item::Header{"PROFILE"},
        Item::Hint{"Create one in Sonmerith…"},
        kSeparator,
        Item::Header{"OUTPUT"},
        Item::Output{kUsbDac, "Usb Dac", true},
        Item::Intensity{7, false},
        kSeparator,
        kOpen,
        kSeparator,
        kQuit,
    };
    EXPECT_EQ(MenuModel::from(snapshot).items, expected);
}

// Every routing state with bypass, mute and auto-revert: the top of the menu exactly, and
// the controls and Quit that depend on routing.
TEST(MenuModel, RoutingAndFlagsGrid) {
    const std::string detail = "Living Room · Usb Dac · Intensity 7";
    const Item::Toggle turn_off{"Turn Correction Off", true, ToggleAction::Off};
    // Engaging already shows the toggle that turns correction off, but disabled until the state
    // changes. Reverting does the same with the engage toggle.
    const Item::Toggle turn_off_waiting{"Turn Correction Off", false, ToggleAction::Off};
    const Item::Toggle turn_on{"Turn Correction On", true, ToggleAction::On};
    const Item::Toggle engage{"Turn Correction On — Living Room", true, ToggleAction::Engage};
    const Item::Toggle engage_waiting{"Turn Correction On — Living Room", false, ToggleAction::Engage};
    const std::optional<std::string> reverts = "audio reverts";
    const std::optional<std::string> stays = "audio stays on Sonmerith Audio";
    struct Row {
        Routing routing;
        bool bypass, mute, auto_revert;
        std::string status;
        std::vector<std::string> infos;
        Item::Toggle toggle;
        bool live;  // dim, mono and intensity enabled
        std::optional<std::string> quit_detail;
    };
    // The flags matter only while engaged. There bypass turns the status to "Correction off" and
    // offers On, mute adds its line, and auto_revert picks the Quit text. In the other three
    // states the second row sets bypass and mute and clears auto_revert, yet expects the same menu
    // as the first.
    const std::vector<Row> rows = {
        {Routing::Idle, false, false, true, "Correction off", {kRawRoom}, engage, false, std::nullopt},
        {Routing::Idle, true, true, false, "Correction off", {kRawRoom}, engage, false, std::nullopt},
        {Routing::Engaging,
         false,
         false,
         true,
         "Correction engaging…",
         {detail},
         turn_off_waiting,
         false,
         std::nullopt},
        {Routing::Engaging, true, true, false, "Correction engaging…", {detail}, turn_off_waiting, false, std::nullopt},
        {Routing::Engaged, false, false, true, "Correction on", {detail}, turn_off, true, reverts},
        {Routing::Engaged, false, false, false, "Correction on", {detail}, turn_off, true, stays},
        {Routing::Engaged, true, false, true, "Correction off", {kRawRoom}, turn_on, true, reverts},
        {Routing::Engaged, false, true, true, "Correction on", {detail, kMuted}, turn_off, true, reverts},
        {Routing::Engaged, true, true, false, "Correction off", {kRawRoom, kMuted}, turn_on, true, stays},
        {Routing::Reverting,
         false,
         false,
         true,
         "Correction reverting…",
         {kRawRoom},
         engage_waiting,
         false,
         std::nullopt},
        {Routing::Reverting,
         true,
         true,
         false,
         "Correction reverting…",
         {kRawRoom},
         engage_waiting,
         false,
         std::nullopt},
    };
    for (const Row& row : rows) {
        MenuSnapshot snapshot = snapshot_in(row.routing);
        snapshot.bypass = row.bypass;
        snapshot.mute = row.mute;
        snapshot.auto_revert = row.auto_revert;
        // Names the row in each failure inside the loop body, since both comparisons would
        // otherwise point at the same lines for all eleven rows.
        SCOPED_TRACE(::testing::Message() << routing_name(row.routing) << " bypass=" << row.bypass
                                          << " mute=" << row.mute << " auto_revert=" << row.auto_revert);
        const MenuModel model = MenuModel::from(snapshot);

        // Built in menu order: status, information lines, toggle, dim, mono. Dim and mono stay
        // unchecked because the snapshot leaves them off; routing changes only whether they are
        // enabled.
        Items expected_head = {Item::Status{row.status}};
        for (const std::string& info : row.infos) expected_head.push_back(Item::Info{info});
        expected_head.push_back(row.toggle);
        expected_head.push_back(Item::Check{"Dim −20 dB", CheckKind::Dim, false, row.live});
        expected_head.push_back(Item::Check{"Mono", CheckKind::Mono, false, row.live});
        EXPECT_EQ(head(model), expected_head);
        // The last five items start at the intensity item, so the output rows above them do not
        // affect this check.
        EXPECT_EQ(tail(model, 5), (Items{Item::Intensity{7, row.live}, kSeparator, kOpen, kSeparator,
                                         Item::Quit{"Quit Sonmerith", row.quit_detail}}));
    }
}

// Idle and reverting offer to engage the active profile, else the most recent one; only
// idle lets it be taken.
TEST(MenuModel, EngageOfferWhileIdleOrReverting) {
    struct Row {
        std::optional<std::string> active;
        std::vector<std::string> recent;
        bool has_profiles;
        std::string label;
        bool offered;
    };
    // "gone-profile" is not in the disk list but is still offered, and it wins over the recent
    // "desk_eq": the choice of profile does not look at the files. has_profiles does count, as the
    // last row shows, where a valid active profile is refused because the flag is false.
    const std::vector<Row> rows = {
        {"living_room", {}, true, "Turn Correction On — Living Room", true},
        {std::nullopt, {"desk_eq", "living_room"}, true, "Turn Correction On — Desk Eq", true},
        {"gone-profile", {"desk_eq"}, true, "Turn Correction On — Gone Profile", true},
        {std::nullopt, {}, true, "Turn Correction On — no profile yet", false},
        {"living_room", {"desk_eq"}, false, "Turn Correction On — no profile yet", false},
    };
    for (const Routing routing : {Routing::Idle, Routing::Reverting}) {
        for (const Row& row : rows) {
            MenuSnapshot snapshot = snapshot_in(routing);
            snapshot.state.active_profile = row.active;
            snapshot.state.recent_profiles.items = row.recent;
            snapshot.has_profiles = row.has_profiles;
            // Two conditions must hold: there is a profile to engage, and routing is idle. While
            // reverting, the label is the same but the toggle is disabled.
            const bool enabled = row.offered && routing == Routing::Idle;
            EXPECT_EQ(items_of<Item::Toggle>(MenuModel::from(snapshot)),
                      (Items{Item::Toggle{row.label, enabled, ToggleAction::Engage}}))
                << routing_name(routing) << " " << row.label;
        }
    }
}

// A missing profile or output is shown as a dash, so the line keeps its three parts. Engaging is
// used because its detail line is the sole information item here; idle would show the raw-room
// text instead.
TEST(MenuModel, StatusDetailNamesProfileOutputAndIntensity) {
    struct Row {
        std::optional<std::string> active;
        std::optional<OutputSel> output;
        std::int32_t intensity;
        std::string detail;
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, 5, "— · — · Intensity 5"},
        {"my__eq", kUsbDacRear, 10, "My Eq · Usb Dac (3 & 4) · Intensity 10"},
        {"USB-room", kSpeakers, 1, "USB Room · Builtinspeakerdevice · Intensity 1"},
    };
    for (const Row& row : rows) {
        MenuSnapshot snapshot = snapshot_in(Routing::Engaging);
        snapshot.state.active_profile = row.active;
        snapshot.state.current_output = row.output;
        snapshot.intensity = row.intensity;
        EXPECT_EQ(items_of<Item::Info>(MenuModel::from(snapshot)), (Items{Item::Info{row.detail}}));
    }
}

TEST(MenuModel, MuteNoteAndMismatchLinesInThatOrder) {
    const char* const note = "That didn't take — open Sonmerith";
    const char* const mismatch = "Plug-in on a different profile: Desk Eq";
    struct Row {
        Routing routing;
        bool mute;
        std::optional<std::string> note, mismatch_label;
        std::vector<std::string> extra;  // the lines after the status detail
    };
    // Mute adds its line only in the engaged row; engaging and reverting have it set and show
    // nothing for it. The note and the mismatch label do not depend on routing in this way: an
    // idle menu still reports the mismatch.
    const std::vector<Row> rows = {
        {Routing::Engaged, true, note, "Desk Eq", {kMuted, note, mismatch}},
        {Routing::Engaged, false, std::nullopt, "Desk Eq", {mismatch}},
        {Routing::Engaging, true, note, std::nullopt, {note}},
        {Routing::Idle, true, std::nullopt, "Desk Eq", {mismatch}},
        {Routing::Reverting, true, std::nullopt, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        MenuSnapshot snapshot = snapshot_in(row.routing);
        snapshot.mute = row.mute;
        snapshot.action_note = row.note;
        snapshot.plugin_mismatch = row.mismatch_label;
        const Items infos = items_of<Item::Info>(MenuModel::from(snapshot));
        std::vector<std::string> extra;
        // Starts at 1 because the first information line is the status detail or the raw-room
        // text, and this test is about what follows it.
        for (std::size_t i = 1; i < infos.size(); ++i) extra.push_back(std::get<Item::Info>(infos[i].value).label);
        EXPECT_EQ(extra, row.extra) << routing_name(row.routing);
    }
}

TEST(MenuModel, DimLabelAndCheckedFlags) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Row {
        double amount_db;
        bool dim, mono;
        std::string label;
    };
    // The size of the amount is rounded to a whole number with halves going up, so 6.49 would give
    // 6 and 6.5 gives 7. The minus is part of the text: positive 6.5 also reads "−7". NaN becomes
    // 0, and amounts too large for a 64-bit integer stop at 9223372036854775807, since converting
    // them directly would be undefined.
    const std::vector<Row> rows = {
        {-20.0, true, false, "Dim −20 dB"},
        {-6.5, false, true, "Dim −7 dB"},
        {0.0, true, true, "Dim −0 dB"},
        {-0.49, false, false, "Dim −0 dB"},
        {-0.5, false, false, "Dim −1 dB"},
        {6.5, false, false, "Dim −7 dB"},
        {std::nan(""), false, false, "Dim −0 dB"},
        {-kInf, false, false, "Dim −9223372036854775807 dB"},
        {-1e300, false, false, "Dim −9223372036854775807 dB"},
    };
    for (const Row& row : rows) {
        MenuSnapshot snapshot = snapshot_in(Routing::Engaged);
        snapshot.dim_amount_db = row.amount_db;
        snapshot.dim = row.dim;
        snapshot.mono = row.mono;
        // Dim and mono are checked independently of each other, and the list of two items also
        // shows that dim comes first.
        EXPECT_EQ(items_of<Item::Check>(MenuModel::from(snapshot)),
                  (Items{Item::Check{row.label, CheckKind::Dim, row.dim, true},
                         Item::Check{"Mono", CheckKind::Mono, row.mono, true}}))
            << row.amount_db;
    }
}

TEST(MenuModel, ProfileSection) {
    struct Row {
        const char* what;
        std::optional<std::string> active;
        std::vector<std::string> recent, on_disk;
        bool has_profiles;
        Items rows;
    };
    // Two rows expect little for different reasons. Without profile files the section holds the
    // hint; with files of which none is recent or active it holds nothing, although "desk_eq" is
    // on disk. In the "byte for byte" row, "Desk" and "desk" are two profiles, and just the exact
    // match is checked.
    const std::vector<Row> rows = {
        {"no profile files", "living_room", {"living_room"}, {}, false, {Item::Hint{"Create one in Sonmerith…"}}},
        {"active file gone",
         "gone",
         {"gone", "living_room", "desk_eq"},
         {"desk_eq", "living_room"},
         true,
         {Item::Profile{"gone", "Gone", true}, Item::Profile{"living_room", "Living Room", false},
          Item::Profile{"desk_eq", "Desk Eq", false}}},
        {"nothing recent on disk", std::nullopt, {"gone"}, {"desk_eq"}, true, {}},
        {"recent order, unchecked",
         std::nullopt,
         {"studio", "desk_eq", "gone"},
         {"desk_eq", "studio"},
         true,
         {Item::Profile{"studio", "Studio", false}, Item::Profile{"desk_eq", "Desk Eq", false}}},
        {"checked byte for byte",
         "Desk",
         {"desk", "Desk"},
         {"Desk", "desk"},
         true,
         {Item::Profile{"Desk", "Desk", true}, Item::Profile{"desk", "Desk", false}}},
        {"at most three",
         "a",
         {"b", "c", "d"},
         {"a", "b", "c", "d"},
         true,
         {Item::Profile{"a", "A", true}, Item::Profile{"b", "B", false}, Item::Profile{"c", "C", false}}},
    };
    for (const Row& row : rows) {
        MenuSnapshot snapshot = snapshot_in(Routing::Idle);
        snapshot.state.active_profile = row.active;
        snapshot.state.recent_profiles = {5, row.recent};
        snapshot.profiles_on_disk = row.on_disk;
        snapshot.has_profiles = row.has_profiles;
        // section also reports a missing header, so the row that expects no items still requires
        // "PROFILE" itself to be in the menu.
        EXPECT_EQ(section(MenuModel::from(snapshot), "PROFILE"), row.rows) << row.what;
    }
}

TEST(MenuModel, OutputSection) {
    const OutputSel usb_swapped{"usb-dac", 1, 0};
    const OutputSel hdmi{"hdmi", 0, 1};
    struct Row {
        const char* what;
        std::optional<OutputSel> current;
        std::vector<OutputSel> recent;
        Items rows;
    };
    // The check mark follows the current output, so without one all rows are unchecked. With no
    // outputs at all the header stays and no hint replaces the rows, unlike the profile section.
    // Channels 1/0 and 0/1 on one device are different outputs: both are listed, and only the one
    // equal to the current selection is checked.
    const std::vector<Row> rows = {
        {"none", std::nullopt, {}, {}},
        {"current listed once",
         kUsbDac,
         {kUsbDac, kUsbDac, kUsbDacRear},
         {Item::Output{kUsbDac, "Usb Dac", true}, Item::Output{kUsbDacRear, "Usb Dac (3 & 4)", false}}},
        {"no current, at most three",
         std::nullopt,
         {kSpeakers, hdmi, kUsbDac, kUsbDacRear},
         {Item::Output{kSpeakers, "Builtinspeakerdevice", false}, Item::Output{hdmi, "Hdmi", false},
          Item::Output{kUsbDac, "Usb Dac", false}}},
        {"swapped pair is another output",
         kUsbDac,
         {usb_swapped},
         {Item::Output{kUsbDac, "Usb Dac", true}, Item::Output{usb_swapped, "Usb Dac (2 & 1)", false}}},
    };
    for (const Row& row : rows) {
        MenuSnapshot snapshot = snapshot_in(Routing::Engaged);
        snapshot.state.current_output = row.current;
        snapshot.state.recent_outputs = {5, row.recent};
        EXPECT_EQ(section(MenuModel::from(snapshot), "OUTPUT"), row.rows) << row.what;
    }
}

}  // namespace
}  // namespace sonmerith::tray
