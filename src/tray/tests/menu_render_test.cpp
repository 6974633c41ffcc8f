/*
 * Checks how render_menu turns a MenuModel into shell entries and row maps, and how apply brings
 * the result to a live tray. The plain tests compare entries through Shown; the fixture tests
 * start a tray, call apply, run flush_ui so the UI thread has caught up, and then read the driver,
 * the shared context and the captured error lines. every_kind supplies the model to several of
 * them, so its order fixes the indexes used below: 9 is the first profile row, 17 the intensity
 * submenu. The last test hands the six icon images to a Python script.
 */
#include "sonmerith/tray/menu_render.hpp"
#include "sonmerith/tray/icons.hpp"
#include "tray_fixture.hpp"

#include <gtest/gtest.h>

namespace sonmerith::tray::test {
namespace {

using Kind = shell::TrayMenuItem::Kind;

// Everything a rendered entry shows, for one comparison per entry.
struct Shown {
    Kind kind;
    std::string id;
    std::string text;
    bool enabled;
    bool checked;
    // Children take no part in the comparison, so the levels of a submenu need a check of their
    // own.
    friend bool operator==(const Shown&, const Shown&) = default;
};
// GoogleTest finds this operator by argument-dependent lookup and prints both sides of a failed
// comparison with it; the kind appears as its number.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << static_cast<int>(s.kind) << " " << s.id << " \"" << s.text << "\" enabled=" << s.enabled
               << " checked=" << s.checked;
}
Shown shown(const shell::TrayMenuItem& item) { return {item.kind, item.id, item.text, item.enabled, item.checked}; }

// In a Check the first flag is the tick and the second says whether it can be clicked: Dim with
// true, false comes out disabled and checked. Inserting an entry shifts the positions the tests
// below rely on.
MenuModel every_kind() {
    return MenuModel{{
        MenuItem::Status{"Correction on"},
        MenuItem::Info{"Room · Builtin.out · Intensity 4"},
        MenuItem::Info{"Muted while re-targeting — finish or cancel in Sonmerith"},
        MenuItem::Toggle{"Turn Correction Off", true, ToggleAction::Off},
        MenuItem::Toggle{"Turn Correction On — Room", false, ToggleAction::Engage},
        MenuItem::Check{"Dim −20 dB", CheckKind::Dim, true, false},
        MenuItem::Check{"Mono", CheckKind::Mono, false, true},
        MenuItem::Separator{},
        MenuItem::Header{"PROFILE"},
        MenuItem::Profile{"room", "Room", true},
        MenuItem::Profile{"desk", "Desk", false},
        MenuItem::Hint{"Create one in Sonmerith…"},
        MenuItem::Separator{},
        MenuItem::Header{"OUTPUT"},
        MenuItem::Output{{"builtin.out", 0, 1}, "Builtin.out", true},
        MenuItem::Output{{"usb", 2, 3}, "Usb (3 & 4)", false},
        MenuItem::Output{{"desk", 0, 1}, "Desk", false},
        MenuItem::Intensity{4, false},
        MenuItem::Open{"Open Sonmerith…"},
        MenuItem::Quit{"Quit Sonmerith", "audio reverts"},
    }};
}

TEST(TrayMenuRender, EveryKindWithItsIdTextAndState) {
    auto rendered = render_menu(every_kind(), 7);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message;
    const std::vector<shell::TrayMenuItem>& items = rendered->menu->items;
    // Row ids carry the generation and the position within their own section: with generation 7
    // the second output is sm:output:7:1. The two detail lines share one id and the separators
    // have an empty one, yet the render succeeds, whereas a second sm:dim makes it fail further
    // down.
    const std::vector<Shown> expected{
        {Kind::Normal, "sm:status", "Correction on", false, false},
        {Kind::Normal, "sm:status-detail", "Room · Builtin.out · Intensity 4", false, false},
        {Kind::Normal, "sm:status-detail", "Muted while re-targeting — finish or cancel in Sonmerith", false, false},
        {Kind::Normal, "sm:action-off", "Turn Correction Off", true, false},
        {Kind::Normal, "sm:action-engage", "Turn Correction On — Room", false, false},
        {Kind::Check, "sm:dim", "Dim −20 dB", false, true},
        {Kind::Check, "sm:mono", "Mono", true, false},
        {Kind::Separator, "", "", true, false},
        {Kind::Normal, "sm:section:PROFILE", "PROFILE", false, false},
        {Kind::Check, "sm:profile:7:0", "Room", true, true},
        {Kind::Check, "sm:profile:7:1", "Desk", true, false},
        {Kind::Normal, "sm:create-hint", "Create one in Sonmerith…", false, false},
        {Kind::Separator, "", "", true, false},
        {Kind::Normal, "sm:section:OUTPUT", "OUTPUT", false, false},
        {Kind::Check, "sm:output:7:0", "Builtin.out", true, true},
        {Kind::Check, "sm:output:7:1", "Usb (3 & 4)", true, false},
        {Kind::Check, "sm:output:7:2", "Desk", true, false},
        {Kind::Submenu, "sm:intensity", "Intensity: 4", false, false},
        {Kind::Normal, "sm:open", "Open Sonmerith…", true, false},
        {Kind::Normal, "sm:quit", "Quit Sonmerith    audio reverts", true, false},
    };
    // Must be fatal, since the loop indexes both lists by the expected size.
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(shown(items[i]), expected[i]) << "entry " << i;

    // The submenu entry itself is disabled in this model, but its ten levels are still expected to
    // be enabled.
    const auto& levels = items[17].children;
    ASSERT_EQ(levels.size(), 10u);
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(shown(levels[static_cast<std::size_t>(n - 1)]),
                  (Shown{Kind::Check, "sm:intensity:" + std::to_string(n), std::to_string(n), true, n == 4}));
    }
    // The maps list profiles and outputs in menu order, so the last number of a row id is the
    // index here: sm:output:7:1 leads to usb with channels 2 and 3.
    EXPECT_EQ(rendered->rows,
              (TrayRowMaps{{"room", "desk"}, {{"builtin.out", 0, 1}, {"usb", 2, 3}, {"desk", 0, 1}}, 7}));
}

TEST(TrayMenuRender, QuitWithoutDetailAndLevelsOutsideTheRange) {
    // Level 11 matches none of the ten children, so none may be ticked. The empty detail must also
    // drop the four spaces that otherwise stand between label and detail.
    auto rendered = render_menu(MenuModel{{MenuItem::Intensity{11, true}, MenuItem::Quit{"Quit Sonmerith", {}}}}, 0);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->menu->items[1].text, "Quit Sonmerith");
    EXPECT_TRUE(rendered->menu->items[0].enabled);
    for (const auto& level : rendered->menu->items[0].children) EXPECT_FALSE(level.checked) << level.id;
}

class TrayMenuApplyIntegration : public TrayTest {};

TEST_F(TrayMenuApplyIntegration, StartsWithTheStartingMenuAtGenerationZeroAndTheOffImage) {
    start_tray(false);
    EXPECT_TRUE(driver().tray_exists());
    EXPECT_EQ(driver().tray_id(), "sonmerith-tray");
    EXPECT_EQ(driver().tray_icon(), tray_icon_bytes(TrayIcon::Off));
    auto starting = render_menu(MenuModel::starting(), 0);
    ASSERT_TRUE(starting.has_value());
    ASSERT_NE(driver().tray_menu(), nullptr);
    EXPECT_EQ(driver().tray_menu()->items.size(), starting->menu->items.size());
    EXPECT_EQ(driver().tray_menu()->items[0].text, "Starting…");
    // The starting menu took generation 0, which leaves 1 for the next render.
    EXPECT_EQ(context()->generation->next.load(), 1u);
    EXPECT_EQ(context()->maps->maps, TrayRowMaps{});
    EXPECT_TRUE(std::filesystem::exists(data_dir) == false || log_messages(data_dir).empty());
}

TEST_F(TrayMenuApplyIntegration, AFailedRenderKeepsMenuAndRowsButSetsTheIcon) {
    start_tray(false);
    apply(context(), every_kind(), TrayIcon::Active);
    flush_ui();
    // Holding the handle keeps this menu alive, so the later comparisons are with the very same
    // object.
    const shell::TrayMenuHandle good = driver().tray_menu();
    EXPECT_EQ(context()->maps->maps.gen, 1u);

    // Two checks of the same kind get the same id, which is what makes this render fail.
    MenuModel broken{
        {MenuItem::Check{"Dim", CheckKind::Dim, false, true}, MenuItem::Check{"Dim", CheckKind::Dim, false, true}}};
    apply(context(), broken, TrayIcon::Alert);
    flush_ui();
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{"[sonmerith tray] menu render failed: menu item id `sm:dim` is used twice"});
    // Compares handles, not contents: the installed menu must be the same object, not an equal
    // copy.
    EXPECT_EQ(driver().tray_menu(), good);
    EXPECT_EQ(context()->maps->maps.gen, 1u);
    EXPECT_EQ(context()->maps->maps.profiles, (std::vector<std::string>{"room", "desk"}));
    EXPECT_EQ(driver().tray_icon(), tray_icon_bytes(TrayIcon::Alert));
    // Generations are never reused, even after a failure or for an identical model.
    apply(context(), every_kind(), TrayIcon::Active);
    // The count so far: 0 for the starting menu, 1 for the first apply, 2 for the broken one, 3
    // and 4 for these two, hence the 4 expected below.
    apply(context(), every_kind(), TrayIcon::Active);
    flush_ui();
    EXPECT_EQ(context()->maps->maps.gen, 4u);
    // Entry 9 is the Room profile, whose id moves from sm:profile:1:0 to sm:profile:4:0.
    EXPECT_NE(driver().tray_menu()->items[9].id, good->items[9].id);
}

TEST_F(TrayMenuApplyIntegration, TheSixtyFifthInstalledMenuReleasesTheOldest) {
    start_tray(false);
    // Weak pointers let the test see the release without keeping the menus alive itself.
    std::weak_ptr<const shell::TrayMenu> starting = driver().tray_menu();
    std::weak_ptr<const shell::TrayMenu> second;
    // Counting starts at 2 because the starting menu is the first one installed.
    for (int installed = 2; installed <= 64; ++installed) {
        apply(context(), MenuModel::starting(), TrayIcon::Off);
        flush_ui();
        if (installed == 2) second = driver().tray_menu();
    }
    EXPECT_FALSE(starting.expired());  // 64 menus installed: all kept
    apply(context(), MenuModel::starting(), TrayIcon::Off);
    flush_ui();
    EXPECT_TRUE(starting.expired());
    EXPECT_FALSE(second.expired());
    EXPECT_EQ(context()->ring->menus.size(), 64u);
}

TEST_F(TrayMenuApplyIntegration, AnIconThatCannotBeBuiltLeavesTheProgramWithoutTrayAndWatcher) {
    // Takes the one tray under another id beforehand, so that creating the program's own is
    // refused.
    before_install = [](shell::Shell& s) {
        shell::TraySpec other;
        other.id = "someone-else";
        ASSERT_TRUE(s.create_tray(std::move(other)).has_value());
    };
    start_tray(true);
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[sonmerith tray] init failed: the tray icon exists already"});
    EXPECT_FALSE(tray->icon_built());
    EXPECT_FALSE(tray->watching());
    apply(context(), every_kind(), TrayIcon::Active);
    flush_ui();
    EXPECT_EQ(context()->generation->next.load(), 1u);  // only the starting menu's render took one
    EXPECT_EQ(driver().tray_id(), "someone-else");
    // The other tray was created without a menu, and apply must not have given it one.
    EXPECT_EQ(driver().tray_menu(), nullptr);
}

TEST(TrayIcons, SixRgbaImagesWithTheirColoursAndTheDot) {
    sonmerith::testing::TempDir dir{"sonmerith-icons"};
    // The names have to follow the numeric order of TrayIcon, because the loop index is cast to
    // it. The script receives only the directory.
    const char* names[] = {"active", "off", "engaging", "alert", "active_dot", "off_dot"};
    for (int i = 0; i < 6; ++i) {
        const auto png = tray_icon_png(static_cast<TrayIcon>(i));
        write_file(dir / (std::string(names[i]) + ".png"), std::string(png.begin(), png.end()));
    }
    const auto python = sonmerith::testing::require_tool("python3");
    const auto script = sonmerith::testing::source_dir() / "src" / "tray" / "tests" / "check_icons.py";
    const auto result = sonmerith::testing::run_process({python.string(), script.string(), dir.path().string()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "ok\n");
}

}  // namespace
}  // namespace sonmerith::tray::test
