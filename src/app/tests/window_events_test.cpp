// What closing, reopening, a second launch and "--hidden" do to the window.

#include "program_fixture.hpp"

namespace sonmerith::app::test {
namespace {

// Window state after a start, a second launch or a reopen is read only once settle_ui has drained
// the work they post to the UI thread. A close request is judged as soon as it returns.
class ProgramWindowIntegration : public ProgramTest {
protected:
    // The set-up step's posted work has run once a task posted after it has.
    void settle_ui() {
        driver().run_on_ui([] {});
    }
};

TEST_F(ProgramWindowIntegration, StartsShownAndFocused) {
    start();
    settle_ui();
    EXPECT_TRUE(driver().window_visible("main"));
    EXPECT_TRUE(driver().window_focused("main"));
    EXPECT_EQ(driver().activation_policy(), shell::ActivationPolicy::Regular);
}

TEST_F(ProgramWindowIntegration, HiddenStartsTrayOnlyWithNoWindow) {
    start({"--hidden"});
    settle_ui();
    EXPECT_FALSE(driver().window_visible("main"));
    EXPECT_EQ(driver().activation_policy(), shell::ActivationPolicy::Accessory);
}

TEST_F(ProgramWindowIntegration, OnlyTheExactWholeArgumentHides) {
    // Near misses: another case, a value attached, and a prefix before the right text.
    for (const char* argument : {"--HIDDEN", "--hidden=1", "x--hidden"}) {
        EXPECT_FALSE(started_hidden({"sonmerith", argument})) << argument;
    }
    // The flag counts at any place after the program's name, here behind an argument unknown to
    // the test.
    EXPECT_TRUE(started_hidden({"sonmerith", "--other", "--hidden"}));
    EXPECT_FALSE(started_hidden({"--hidden"}));  // the program's own name is no argument
    start({"--HIDDEN"});
    settle_ui();
    EXPECT_TRUE(driver().window_visible("main"));
}

TEST_F(ProgramWindowIntegration, ClosingTwiceHidesAndTheProgramKeepsRunning) {
    start();
    settle_ui();
    // The answer is false because the window is not destroyed, only hidden. The second request
    // meets a window that is already hidden and must end the same way.
    EXPECT_FALSE(driver().request_close("main"));
    EXPECT_FALSE(driver().request_close("main"));
    EXPECT_TRUE(driver().window_exists("main"));
    EXPECT_FALSE(driver().window_visible("main"));
    EXPECT_EQ(driver().activation_policy(), shell::ActivationPolicy::Accessory);
    for (const shell::RunEvent& event : driver().run_events()) EXPECT_NE(event.kind, shell::RunEventKind::Exit);
    // A command that still answers shows that the program behind the hidden window is alive.
    EXPECT_EQ(invoke("get_engine_url"), Json("http://127.0.0.1:8002"));
}

TEST_F(ProgramWindowIntegration, ASecondLaunchShowsTheWindowAndStartsNoSecondSidecar) {
    start({"--hidden"});
    // Start-up must have finished first: a sidecar spawned late by the first launch could
    // otherwise be missed by the count below.
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    // The second launch carries "--hidden" too, yet the window must appear: the flag matters only
    // to the launch that starts the program.
    driver().second_launch({"sonmerith", "--hidden"}, "/");
    settle_ui();
    EXPECT_TRUE(driver().window_visible("main"));
    EXPECT_TRUE(driver().window_focused("main"));
    EXPECT_EQ(driver().activation_policy(), shell::ActivationPolicy::Regular);
    EXPECT_EQ(console.count("engine sidecar spawned"), 1u);
}

TEST_F(ProgramWindowIntegration, AReopenShowsTheClosedWindow) {
    start();
    settle_ui();
    EXPECT_FALSE(driver().request_close("main"));
    driver().reopen();
    settle_ui();
    EXPECT_TRUE(driver().window_visible("main"));
    EXPECT_EQ(driver().activation_policy(), shell::ActivationPolicy::Regular);
}

TEST_F(ProgramWindowIntegration, TheTrayHookRunsInTheSetUpStep) {
    bool ran_on_ui = false;
    // The hook writes to a local by reference, so it must have run before the test returns;
    // settle_ui sees to that.
    tray_setup = [&ran_on_ui](shell::Shell& shell) { ran_on_ui = shell.on_ui_thread(); };
    start();
    settle_ui();
    EXPECT_TRUE(ran_on_ui);
}

}  // namespace
}  // namespace sonmerith::app::test
