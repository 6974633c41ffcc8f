// What a failed request leaves behind: the state before it (an engage), the state before it
// and saved (a hot swap that could not load), or correction off and saved (an output or
// profile change, a disable, a dead bridge).

#include "systemwide_executor_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace sonmerith::audio::test {
namespace {

using core::AudioError;

// The starting point decides the outcome more than the failing call does. A start_bridge that
// fails during an engage from Idle ends in Unchanged; the same failure while an engaged correction
// is moved ends in RevertedSaved, because the old bridge is already stopped by then.
enum class Afterwards {
    Unchanged,       // the snapshot from before, nothing saved
    UnchangedSaved,  // the snapshot from before, and saved so
    RevertedSaved,   // the snapshot from before, then reverted to Idle and switched off; saved so
};

// script arms the failures on the fake, from picks the starting state, and request makes the one
// call under test and turns its answer into text. The rest is what must be observed afterwards.
struct RollbackCase {
    std::string name;
    Routing from;
    std::function<void(FakeSystemwideEffects&)> script;
    std::function<std::string(Executor&)> request;
    // Calls that fail are listed too: a start_bridge that fails still appears, followed by the
    // stop_bridge that cleans up after it.
    std::vector<std::string> actions;
    std::string answer;
    Afterwards afterwards;
    // Compared exactly, so an empty list means that nothing may be logged.
    std::vector<std::string> lines;
};

SystemwideError device_error(std::string detail) { return SystemwideError::bridge_failed(AudioError::device(detail)); }

// Captures by value, because the arguments are gone by the time the test runs the returned
// function. One fail_next spoils one call: in OutputChangeStopFails the first stop_bridge fails
// and the rollback calls it again.
auto fail(std::string operation, SystemwideError error) {
    return [operation, error](FakeSystemwideEffects& effects) { effects.fail_next(operation, error); };
}
// Arms two failures at once, on different operations. swap_unavailable is the swap error that
// makes the executor restart the bridge; another one, such as the device error in
// HotSwapCannotLoad, leaves the old profile playing. The second failure then hits that restart.
auto swap_unavailable_then(std::function<void(FakeSystemwideEffects&)> more) {
    return [more](FakeSystemwideEffects& effects) {
        effects.fail_next("swap_profile", SystemwideError::bridge_failed(AudioError::swap_unavailable("no engine")));
        more(effects);
    };
}
void nothing_fails(FakeSystemwideEffects&) {}

const std::string kNoOutput = R"(systemwide bridge error: Device("no output"))";
const std::string kSwapUnavailableLine =
    "[systemwide] profile hot-swap unavailable (profile hot-swap unavailable: no engine); restarting bridge";

// The id arrives with its quotes, so "../x" is passed as R"("../x")". Only the enable rows expect
// this text.
std::string unresolved(const std::string& quoted_id) {
    return "systemwide profile error: profile " + quoted_id + " did not resolve to a .sonmerith path";
}
// select_profile gives this answer for an unsafe id as well as for a missing file, and it does so
// before any acting call, so the running bridge is not touched.
std::string missing(const std::string& quoted_id) {
    return "systemwide profile error: profile " + quoted_id +
           " is unavailable (its .sonmerith file is missing); keeping the current correction running";
}

// The Engaged rows begin on the USB pair with profile a at intensity 7, while b remembers HDMI 2 3
// and intensity 3. With both outputs available, select_profile("b") therefore changes the output
// and restarts; with only kUsb it stays on the same pair and tries swap_profile first. The strings
// used here must stay defined above the table, since they are initialised in order of definition.
const RollbackCase kRollbackCases[] = {
    {"EngageBridgeFails",
     Routing::Idle,
     fail("start_bridge", device_error("no output")),
     [](Executor& e) { return outcome(e.enable("b", kUsb, std::nullopt, "speakers")); },
     {"start_bridge(usb 0 1, p/b.sonmerith, 3, true)", "stop_bridge"},
     kNoOutput,
     Afterwards::Unchanged,
     {}},
    {"EngageProfileWithDots",
     Routing::Idle,
     nothing_fails,
     [](Executor& e) { return outcome(e.enable("../x", kUsb, std::nullopt, std::nullopt)); },
     {"stop_bridge"},
     unresolved(R"("../x")"),
     Afterwards::Unchanged,
     {}},
    {"EngageProfileWithSlash",
     Routing::Idle,
     nothing_fails,
     [](Executor& e) { return outcome(e.enable("a/b", kUsb, std::nullopt, std::nullopt)); },
     {"stop_bridge"},
     unresolved(R"("a/b")"),
     Afterwards::Unchanged,
     {}},
    {"EngageProfileWithBlank",
     Routing::Idle,
     nothing_fails,
     [](Executor& e) { return outcome(e.enable("a b", kUsb, std::nullopt, std::nullopt)); },
     {"stop_bridge"},
     unresolved(R"("a b")"),
     Afterwards::Unchanged,
     {}},
    {"EngageLastBridgeFails",
     Routing::Idle,
     fail("start_bridge", device_error("no output")),
     [](Executor& e) { return outcome(e.engage_last("b", {kHdmi})); },
     {"start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)", "stop_bridge"},
     kNoOutput,
     Afterwards::Unchanged,
     {}},

    {"OutputChangeRestartFails",
     Routing::Engaged,
     fail("start_bridge", device_error("no output")),
     [](Executor& e) { return outcome(e.select_output(kHdmi)); },
     {"stop_bridge", "start_bridge(hdmi 2 3, p/a.sonmerith, 7, true)", "stop_bridge", "save_settings"},
     kNoOutput,
     Afterwards::RevertedSaved,
     {}},
    {"OutputChangeStopFails",
     Routing::Engaged,
     fail("stop_bridge", device_error("no output")),
     [](Executor& e) { return outcome(e.select_output(kHdmi)); },
     {"stop_bridge", "stop_bridge", "save_settings"},
     kNoOutput,
     Afterwards::RevertedSaved,
     {}},
    {"ProfileRestartFails",
     Routing::Engaged,
     fail("start_bridge", device_error("no output")),
     [](Executor& e) { return outcome(e.select_profile("b", {kUsb, kHdmi}, std::nullopt)); },
     {"stop_bridge", "start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)", "stop_bridge", "save_settings"},
     kNoOutput,
     Afterwards::RevertedSaved,
     {}},

    // b's own output is not available, so it falls back to the USB pair already playing: a swap.
    {"HotSwapCannotLoad",
     Routing::Engaged,
     fail("swap_profile", device_error("corrupt")),
     [](Executor& e) { return outcome(e.select_profile("b", {kUsb}, std::nullopt)); },
     {"swap_profile(p/b.sonmerith, 3)", "save_settings"},
     R"(profile hot-swap load failed (previous profile kept running): systemwide bridge error: Device("corrupt"))",
     Afterwards::UnchangedSaved,
     {R"([systemwide] profile hot-swap failed (systemwide bridge error: Device("corrupt")); )"
      "keeping current profile running"}},
    {"HotSwapFallbackRestartFails",
     Routing::Engaged,
     swap_unavailable_then(fail("start_bridge", device_error("no output"))),
     [](Executor& e) { return outcome(e.select_profile("b", {kUsb}, std::nullopt)); },
     {"swap_profile(p/b.sonmerith, 3)", "stop_bridge", "start_bridge(usb 0 1, p/b.sonmerith, 3, true)", "stop_bridge",
      "save_settings"},
     kNoOutput,
     Afterwards::RevertedSaved,
     {kSwapUnavailableLine}},
    {"HotSwapFallbackStopFails",
     Routing::Engaged,
     swap_unavailable_then(fail("stop_bridge", device_error("no output"))),
     [](Executor& e) { return outcome(e.select_profile("b", {kUsb}, std::nullopt)); },
     {"swap_profile(p/b.sonmerith, 3)", "stop_bridge", "stop_bridge", "save_settings"},
     kNoOutput,
     Afterwards::RevertedSaved,
     {kSwapUnavailableLine}},

    {"ProfileFileMissing",
     Routing::Engaged,
     nothing_fails,
     [](Executor& e) { return outcome(e.select_profile("c", {kUsb, kHdmi}, std::nullopt)); },
     {},
     missing(R"("c")"),
     Afterwards::Unchanged,
     {}},
    {"ProfileIdUnsafe",
     Routing::Engaged,
     nothing_fails,
     [](Executor& e) { return outcome(e.select_profile("../a", {kUsb, kHdmi}, std::nullopt)); },
     {},
     missing(R"("../a")"),
     Afterwards::Unchanged,
     {}},

    {"DisableStopFails",
     Routing::Engaged,
     fail("stop_bridge", device_error("no output")),
     [](Executor& e) { return outcome(e.disable()); },
     {"stop_bridge", "save_settings"},
     kNoOutput,
     Afterwards::RevertedSaved,
     {}},
    {"DeadBridgeStopFails",
     Routing::Engaged,
     fail("stop_bridge", device_error("no output")),
     [](Executor& e) { return e.check_liveness(false) ? std::string("true") : std::string("false"); },
     {"stop_bridge", "save_settings"},
     "true",
     Afterwards::RevertedSaved,
     {}},
};

// The parts of a snapshot that a rollback restores.
struct Restorable {
    core::RoutingState routing;
    core::SystemwideState state;
    std::uint32_t controller_intensity;
    ProfileOutputs profile_outputs;
    ProfileIntensities profile_intensities;
    // Compares all the members, so one added here is checked without further code. The live values
    // are left out: a failed engage keeps them and a failed disable clears them, which the edge
    // test below covers.
    friend bool operator==(const Restorable&, const Restorable&) = default;
};

// The values are matched to the members by position, so both orders must change together.
Restorable restorable(const ExecutorSnapshot& s) {
    return {s.controller.routing(), s.controller.state(), s.controller.intensity(), s.profile_outputs,
            s.profile_intensities};
}

class SystemwideExecutorRollback : public ::testing::TestWithParam<RollbackCase> {};

TEST_P(SystemwideExecutorRollback, LeavesWhatTheFailureCallsFor) {
    const RollbackCase& c = GetParam();
    CapturedLines log;
    FakeSystemwideEffects effects = used_effects();
    // Armed before the executor exists, so building it must not make the call that is meant to
    // fail, or the failure would be used up before the request.
    c.script(effects);
    Executor executor = executor_in(c.from, effects, log.sink());
    ExecutorSnapshot expected = executor.snapshot();
    // The reverted state is not written out by hand but derived by taking a copy of the controller
    // through its own transitions, engine_died first and confirm_reverted second. The executor
    // under test is not affected. The rows that expect this start Engaged, so there is a
    // correction to revert.
    if (c.afterwards == Afterwards::RevertedSaved) {
        (void)expected.controller.engine_died();
        expected.controller.confirm_reverted();
    }
    // Saves made while setting up must not count: below, Unchanged demands none and the other two
    // exactly one.
    effects.saved.clear();

    EXPECT_EQ(c.request(executor), c.answer);
    EXPECT_EQ(effects.actions(), c.actions);
    EXPECT_EQ(restorable(executor.snapshot()), restorable(expected));
    EXPECT_EQ(log.lines(), c.lines);

    const std::vector<core::SystemwideSettings>& saved = effects.saved;
    if (c.afterwards == Afterwards::Unchanged) {
        EXPECT_TRUE(saved.empty());
    } else {
        // Has to stop the test on a mismatch, since saved[0] is read next. One save also means
        // that the rollback did not write an intermediate state first.
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].state, expected.controller.state());
        EXPECT_EQ(saved[0].profile_outputs, expected.profile_outputs);
        EXPECT_EQ(saved[0].profile_intensities, expected.profile_intensities);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, SystemwideExecutorRollback, ::testing::ValuesIn(kRollbackCases),
                         [](const ::testing::TestParamInfo<RollbackCase>& row) { return row.param.name; });

// Live values follow their own rule. A failed engage must not lose what was set while idle, but a
// disable must clear them even when the bridge refuses to stop, as routing ends in Idle either
// way.
TEST(SystemwideExecutorRollbackEdges, AFailedEngageKeepsTheLiveValuesAndAFailedDisableStillClearsThem) {
    FakeSystemwideEffects effects = used_effects();
    effects.fail_next("start_bridge", device_error("no output"));
    Executor executor = executor_in(Routing::Idle, effects);
    ASSERT_TRUE(executor.set_live(LiveParam::Mute{true}));
    ASSERT_TRUE(executor.set_live(LiveParam::Bypass{true}));
    ASSERT_TRUE(executor.set_live(LiveParam::BypassTrimDb{2}));

    ASSERT_FALSE(executor.enable("b", kHdmi, std::nullopt, std::nullopt));
    EXPECT_TRUE(executor.live_values().mute);
    EXPECT_EQ(executor.live_values().bypass_trim_db, 2);

    // Succeeds without arming anything, because the failed attempt above used up the failure. Mute
    // is set again afterwards so that the disable has something to clear whatever the engage did
    // to it.
    ASSERT_TRUE(executor.enable("b", kHdmi, std::nullopt, std::nullopt));
    ASSERT_TRUE(executor.set_live(LiveParam::Mute{true}));
    effects.fail_next("stop_bridge", device_error("stuck"));
    ASSERT_FALSE(executor.disable());
    EXPECT_EQ(executor.routing().kind(), Routing::Idle);
    EXPECT_FALSE(executor.live_values().mute);
    EXPECT_FALSE(executor.live_values().bypass);
}

// The successful counterpart of HotSwapFallbackRestartFails: the swap is refused for lack of an
// engine, the restart works, and b ends up active at its own intensity 3 on the USB pair.
TEST(SystemwideExecutorRollbackEdges, AHotSwapIntoABridgeWithoutEngineRestartsOnTheCurrentOutput) {
    CapturedLines log;
    FakeSystemwideEffects effects = used_effects();
    effects.fail_next("swap_profile", SystemwideError::bridge_failed(AudioError::swap_unavailable("no engine")));
    Executor executor = executor_in(Routing::Engaged, effects, log.sink());

    // The answer describes how the output was resolved, not the restart: b asked for HDMI, which
    // is not in the available list, and got the USB pair.
    EXPECT_EQ(outcome(executor.select_profile("b", {kUsb}, std::nullopt)),
              R"(Unavailable { requested: OutputSel { device_uid: "hdmi", ch_l: 2, ch_r: 3 }, )"
              R"(fallback: Some(OutputSel { device_uid: "usb", ch_l: 0, ch_r: 1 }) })");
    // The kLiveDefaults calls come after start_bridge, when there is a new bridge to receive them,
    // and before the save. No second stop_bridge follows, unlike in the failing rows.
    EXPECT_EQ(effects.actions(),
              calls({"swap_profile(p/b.sonmerith, 3)", "stop_bridge", "start_bridge(usb 0 1, p/b.sonmerith, 3, true)",
                     kLiveDefaults, "save_settings"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{kSwapUnavailableLine});
    EXPECT_EQ(executor.routing().kind(), Routing::Engaged);
    EXPECT_EQ(executor.controller().state().active_profile, "b");
    EXPECT_EQ(executor.intensity(), 3);
}

}  // namespace
}  // namespace sonmerith::audio::test
