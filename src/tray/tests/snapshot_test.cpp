#include "sonmerith/tray/snapshot.hpp"
#include "sonmerith/hal/sim/fault.hpp"
#include "sonmerith/tray/icons.hpp"
#include "tray_fixture.hpp"

#include <gtest/gtest.h>

namespace sonmerith::tray::test {
namespace {

hal::sim::Fault device_list_fails() {
    return hal::sim::Fault::refuse_read(hal::system_object, hal::selector::devices, hal::status::unspecified);
}

TEST(TrayStateChoice, FirstRuleThatApplies) {
    struct Case {
        const char* name;
        bool flag;
        core::RoutingState routing;
        bool driver;
        bool output;
        bool bypass;
        TrayState state;
    };
    const auto engaged = core::RoutingState::engaged("builtin.out");
    const Case cases[] = {
        {"switch off while engaged", false, engaged, true, true, false, TrayState::Off},
        {"idle", true, core::RoutingState::idle(), false, false, false, TrayState::Off},
        {"engaging", true, core::RoutingState::engaging(std::nullopt), true, true, false, TrayState::Engaging},
        {"reverting", true, core::RoutingState::reverting(), true, true, false, TrayState::Engaging},
        {"engaged", true, engaged, true, true, false, TrayState::Active},
        {"engaged and bypassed or degraded", true, engaged, true, true, true, TrayState::Off},
        {"driver gone", true, engaged, false, true, false, TrayState::Alert},
        {"output gone", true, engaged, true, false, true, TrayState::Alert},
    };
    MenuSnapshot snapshot;
    for (const auto& c : cases) {
        snapshot.flag_enabled = c.flag;
        snapshot.routing = c.routing;
        snapshot.driver_present = c.driver;
        snapshot.output_present = c.output;
        snapshot.bypass = c.bypass;
        EXPECT_EQ(choose_state(snapshot), c.state) << c.name;
    }
}

TEST(TrayIconChoice, TheDotBlinksEveryHalfSecondForTenSecondsThenStays) {
    const std::pair<std::uint64_t, bool> ages[] = {{0, true},     {499, true},   {500, false},  {999, false},
                                                   {1000, true},  {1500, false}, {9499, true},  {9500, false},
                                                   {9999, false}, {10000, true}, {10500, true}, {60000, true}};
    for (const auto& [age, dot] : ages) {
        EXPECT_EQ(choose_icon(TrayState::Active, age), dot ? TrayIcon::ActiveDot : TrayIcon::Active) << age;
        EXPECT_EQ(choose_icon(TrayState::Off, age), dot ? TrayIcon::OffDot : TrayIcon::Off) << age;
        EXPECT_EQ(choose_icon(TrayState::Engaging, age), TrayIcon::Engaging) << age;
        EXPECT_EQ(choose_icon(TrayState::Alert, age), TrayIcon::Alert) << age;
    }
    EXPECT_EQ(choose_icon(TrayState::Active, std::nullopt), TrayIcon::Active);
    EXPECT_EQ(choose_icon(TrayState::Off, std::nullopt), TrayIcon::Off);
}

class TraySnapshotIntegration : public TrayTest {};

TEST_F(TraySnapshotIntegration, IdleWithoutOutputAndAFailingListingCountsTheOutputPresent) {
    add_profile("room");
    start_tray(false);
    rig.system().inject(device_list_fails());
    const MenuSnapshot snapshot = capture_snapshot(*context());
    rig.system().clear_faults();
    EXPECT_TRUE(snapshot.output_present);
    EXPECT_FALSE(snapshot.driver_present);  // the probe could not list devices either
    EXPECT_EQ(choose_state(snapshot), TrayState::Off);
    EXPECT_EQ(snapshot.profiles_on_disk, std::vector<std::string>{"room"});
    EXPECT_TRUE(snapshot.has_profiles);
}

TEST_F(TraySnapshotIntegration, EngagedStatesFromTheRealExecutor) {
    add_profile("room");
    add_profile("desk");
    engage("room", 7);
    start_tray(false);

    MenuSnapshot snapshot = capture_snapshot(*context());
    EXPECT_EQ(choose_state(snapshot), TrayState::Active);
    EXPECT_EQ(snapshot.intensity, 7);
    EXPECT_EQ(snapshot.profiles_on_disk, (std::vector<std::string>{"desk", "room"}));
    EXPECT_EQ(watch_line(TrayState::Active, TrayIcon::Active, snapshot),
              "watch state=Active icon=Active routing=Engaged { saved_output: Some(\"builtin.out\") } "
              "active=Some(\"room\") bypass=false output_present=true plugin_mismatch=None");
    {
        sonmerith::testing::ScopedEnv off{"SONMERITH_SYSTEMWIDE", "0"};
        EXPECT_EQ(choose_state(capture_snapshot(*context())), TrayState::Off);
    }
    // The driver cannot be probed (nor the devices listed: the output then counts present).
    context()->probe_cache->probe.reset();
    rig.system().inject(device_list_fails());
    snapshot = capture_snapshot(*context());
    rig.system().clear_faults();
    EXPECT_TRUE(snapshot.routing.is(core::RoutingState::Kind::Engaged));
    EXPECT_EQ(choose_state(snapshot), TrayState::Alert);
    context()->probe_cache->probe.reset();

    // The default output moved away from the virtual device in two passes in a row: degraded,
    // which shows as bypassed.
    rig.system().set_default_output_from_outside(rig.desk);
    rig.settle();
    (void)capture_snapshot(*context());
    (void)capture_snapshot(*context());
    snapshot = capture_snapshot(*context());
    EXPECT_TRUE(snapshot.routing.is(core::RoutingState::Kind::Engaged));
    EXPECT_TRUE(snapshot.bypass);
    EXPECT_EQ(choose_state(snapshot), TrayState::Off);
}

TEST_F(TraySnapshotIntegration, AnUnpluggedOutputIsRevertedAndShownIdleInTheSamePass) {
    add_profile("room");
    engage("room");
    start_tray(false);
    rig.system().unplug(rig.builtin);
    rig.settle();
    const MenuSnapshot snapshot = capture_snapshot(*context());
    EXPECT_FALSE(snapshot.output_present);
    EXPECT_TRUE(snapshot.routing.is(core::RoutingState::Kind::Idle));
    EXPECT_EQ(choose_state(snapshot), TrayState::Off);
    EXPECT_FALSE(commands::lock_anyway(handle())->running());
}

TEST_F(TraySnapshotIntegration, TheDriverIsProbedOncePerThirtySecondsAndTheNoteShownForThirty) {
    start_tray(false);
    EXPECT_TRUE(capture_snapshot(*context()).driver_present);
    set_action_note("That didn't take — open Sonmerith");
    rig.system().inject(device_list_fails());  // from now on a probe would find no driver
    rig.system().advance(std::chrono::milliseconds(29900));
    refresh(context());  // the click workers' capture shares the cache
    MenuSnapshot snapshot = capture_snapshot(*context());
    EXPECT_TRUE(snapshot.driver_present);
    EXPECT_EQ(snapshot.action_note, "That didn't take — open Sonmerith");
    rig.system().advance(std::chrono::milliseconds(100));
    snapshot = capture_snapshot(*context());
    rig.system().clear_faults();
    EXPECT_FALSE(snapshot.driver_present);
    EXPECT_EQ(snapshot.action_note, std::nullopt);
}

class TrayWatcherIntegration : public TrayTest {
protected:
    // Simulated time moves only when the test says so; the watcher keeps step. Threads of the
    // running bridge may sleep on the clock too: the watcher is the one sleeper beyond them.
    void hold() {
        hold_.emplace(rig.system());
        while (rig.system().await_sleepers(others_ + 1, std::chrono::milliseconds(100))) ++others_;
    }
    void await_watcher() { ASSERT_TRUE(rig.system().await_sleepers(others_ + 1)); }
    // Moves time and waits until the watcher sleeps again, then lets the UI thread catch up.
    void advance(std::chrono::milliseconds by) {
        rig.system().advance(by);
        await_watcher();
        flush_ui();
    }
    void TearDown() override { hold_.reset(); }

    // The sidecar records a request before it answers, and the watcher gives up on an answer
    // after 0.4 s: a request of the pass that just ran may still be on its way to the record.
    // Waits (real time, bounded) until at least `expected` have arrived, then answers the count.
    std::size_t presence_requests(std::size_t expected) const {
        std::size_t count = 0;
        for (int round = 0; round < 300; ++round) {
            count = 0;
            for (const auto& request : sidecar.requests()) count += request["path"] == "/api/v1/presence";
            if (count >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count;
    }

    // advance() waits for one more sleeper than there were at hold(); under load a thread of
    // the engaged bridge may be that sleeper while the watcher is still in its pass. The pass's
    // log line is written before its menu is posted, so waiting for it (real time, bounded)
    // and then for the UI thread shows the pass whole.
    bool log_lines_reach(std::size_t expected) {
        for (int round = 0; round < 300; ++round) {
            if (log_messages(data_dir).size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        flush_ui();
        return log_messages(data_dir).size() >= expected;
    }

    ScriptedSidecar sidecar;
    std::optional<hal::sim::System::ClockHold> hold_;
    std::size_t others_ = 0;
};

TEST_F(TrayWatcherIntegration, PostsWhenSomethingChangedAndWaitsTwoSecondsWhileEngaged) {
    add_profile("room");
    engage("room");
    sidecar.presence(R"({"app":{"active_profile":"room.sonmerith"},"plugins":[]})");
    sidecar_ready(sidecar.base_url());
    hold();
    start_tray(true);
    await_watcher();
    flush_ui();
    const std::vector<std::string> first{
        "watch state=Active icon=Active routing=Engaged { saved_output: Some(\"builtin.out\") } "
        "active=Some(\"room\") bypass=false output_present=true plugin_mismatch=None"};
    EXPECT_EQ(log_messages(data_dir), first);
    EXPECT_EQ(presence_requests(1), 1u);
    EXPECT_EQ(context()->generation->next.load(), 2u);  // the starting menu took 0
    EXPECT_EQ(context()->maps->maps.gen, 1u);
    EXPECT_EQ(driver().tray_menu()->items[0].text, "Correction on");
    EXPECT_EQ(driver().tray_icon(), tray_icon_bytes(TrayIcon::Active));

    advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(presence_requests(1), 1u);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(presence_requests(2), 2u);
    advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(presence_requests(3), 3u);
    // Identical passes: nothing posted, nothing logged.
    EXPECT_EQ(context()->generation->next.load(), 2u);
    EXPECT_EQ(log_messages(data_dir), first);

    // A change shows on the next pass.
    ASSERT_TRUE(commands::toggle_mono_op(handle()).has_value());
    advance(std::chrono::milliseconds(2000));
    ASSERT_TRUE(log_lines_reach(2));
    EXPECT_EQ(context()->generation->next.load(), 3u);
    EXPECT_EQ(log_messages(data_dir).size(), 2u);
}

TEST_F(TrayWatcherIntegration, WaitsFiveSecondsOtherwiseAndBlinksTheDotForTenSeconds) {
    add_profile("room");
    sidecar.presence(
        R"({"app":{"active_profile":"room.sonmerith"},"plugins":[{"active_profile":"desk_eq.sonmerith"}]})");
    sidecar_ready(sidecar.base_url());
    hold();
    start_tray(true);
    await_watcher();
    flush_ui();
    EXPECT_EQ(driver().tray_icon(), tray_icon_bytes(TrayIcon::Off));  // one sighting is not enough
    advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(presence_requests(1), 1u);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(presence_requests(2), 2u);
    // Confirmed now (age 0): the dot shows, and the menu names the plug-ins' profile.
    EXPECT_EQ(driver().tray_icon(), tray_icon_bytes(TrayIcon::OffDot));
    EXPECT_EQ(log_messages(data_dir).back(),
              "watch state=Off icon=OffDot routing=Idle active=None bypass=false output_present=true "
              "plugin_mismatch=Some(\"Desk Eq\")");
    bool named = false;
    for (const auto& item : driver().tray_menu()->items)
        named |= item.text == "Plug-in on a different profile: Desk Eq";
    EXPECT_TRUE(named);

    for (std::uint64_t age = 250; age <= 12000; age += 250) {
        advance(std::chrono::milliseconds(250));
        const bool dot = age >= 10000 || (age / 500) % 2 == 0;
        EXPECT_EQ(driver().tray_icon(), tray_icon_bytes(dot ? TrayIcon::OffDot : TrayIcon::Off)) << "age " << age;
    }
    // Passes came every 5 s throughout (ages 5000 and 10000), the blink never shortening a wait.
    EXPECT_EQ(presence_requests(4), 4u);
}

TEST_F(TrayWatcherIntegration, AsksTheSidecarNothingUntilItHasProvedItself) {
    sidecar.presence(
        R"({"app":{"active_profile":"room.sonmerith"},"plugins":[{"active_profile":"desk_eq.sonmerith"}]})");
    engine_url->set(sidecar.base_url());  // known, not proved
    hold();
    start_tray(true);
    await_watcher();
    advance(std::chrono::milliseconds(5000));
    advance(std::chrono::milliseconds(5000));
    // A request of the test's own, once it is answered: the sidecar takes connections in the
    // order they come, so one the watcher had opened is on the record by then.
    const auto python = sonmerith::testing::require_tool("python3").string();
    const auto marked =
        sonmerith::testing::run_process({python, "-c",
                                         "import sys, urllib.request, urllib.error\n"
                                         "try:\n    urllib.request.urlopen(sys.argv[1], timeout=120).read()\n"
                                         "except urllib.error.HTTPError:\n    pass\n",
                                         sidecar.base_url() + "/test-mark"});
    ASSERT_EQ(marked.exit_code, 0) << marked.err;
    const auto requests = sidecar.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front()["path"], "/test-mark");
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(driver().tray_icon(), tray_icon_bytes(TrayIcon::Off));

    engine_ready->ready.store(true);
    advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(presence_requests(1), 1u);
}

}  // namespace
}  // namespace sonmerith::tray::test
