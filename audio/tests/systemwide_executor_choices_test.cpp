// The executor's choices within a request: which intensity, which output, which profile,
// which default output, and which live values it hands to a bridge.

#include "systemwide_executor_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace sonmerith::audio::test {
namespace {

using Setup = std::function<void(FakeSystemwideEffects&)>;

// Setup for the rows that need nothing beyond what used_effects gives.
void as_used(FakeSystemwideEffects&) {}

// ---- Intensity of an engage ---------------------------------------------------------------------

struct IntensityCase {
    // Becomes part of the test's name in Google Test, so it has to be unique within its table and
    // hold only letters, digits and underscores.
    std::string name;
    std::optional<std::string> profile;
    // Empty means that the request names no level, and the remembered or current one applies. Zero
    // is a given level and is raised to 1.
    std::optional<std::int32_t> given;
    std::string bridge_start;
    std::int32_t intensity;  // the executor's afterwards, also remembered for the profile
};

// The settings in use have 7 as the current level, 3 remembered for b and nothing for c. A given
// level is held within 1 to 10, so 12 becomes 10 while 0 and -5 become 1. The limited value, not
// the one asked for, reaches the bridge and the memory.
const IntensityCase kIntensityCases[] = {
    {"RememberedForTheProfile", "b", std::nullopt, "start_bridge(usb 0 1, p/b.sonmerith, 3, true)", 3},
    {"GivenBeatsRemembered", "b", 9, "start_bridge(usb 0 1, p/b.sonmerith, 9, true)", 9},
    {"GivenAboveRange", "b", 12, "start_bridge(usb 0 1, p/b.sonmerith, 10, true)", 10},
    {"GivenZero", "b", 0, "start_bridge(usb 0 1, p/b.sonmerith, 1, true)", 1},
    {"GivenNegative", "b", -5, "start_bridge(usb 0 1, p/b.sonmerith, 1, true)", 1},
    {"CurrentForAnUnusedProfile", "c", std::nullopt, "start_bridge(usb 0 1, p/c.sonmerith, 7, true)", 7},
    {"CurrentWithoutProfile", std::nullopt, std::nullopt, "start_bridge(usb 0 1, none, 7, true)", 7},
};

class SystemwideExecutorEngageIntensity : public ::testing::TestWithParam<IntensityCase> {};

TEST_P(SystemwideExecutorEngageIntensity, IsGivenElseRememberedElseCurrent) {
    const IntensityCase& c = GetParam();
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(Routing::Idle, effects);

    ASSERT_EQ(outcome(executor.enable(c.profile, kUsb, c.given, std::nullopt)), "ok");
    // Looking only at the front pins the order too: no other action may be recorded ahead of the
    // bridge start.
    EXPECT_EQ(effects.actions().front(), c.bridge_start);
    EXPECT_EQ(executor.intensity(), c.intensity);
    // Without a profile the active one is gone, and nothing is remembered.
    const std::string remembered_for = c.profile.value_or("a");
    // at throws for a profile without an entry, so the row for c also proves that 7 was newly
    // stored for it. In the row without a profile it is a's entry that has to stay at 7.
    EXPECT_EQ(executor.profile_intensities().at(remembered_for), c.profile ? c.intensity : 7);
}

INSTANTIATE_TEST_SUITE_P(Choices, SystemwideExecutorEngageIntensity, ::testing::ValuesIn(kIntensityCases),
                         [](const ::testing::TestParamInfo<IntensityCase>& row) { return row.param.name; });

// ---- What an engage does to the live values and to the default output to give back -----------

struct EngageLiveCase {
    std::string name;
    // Changes the effects before the executor is made, so a row can start without an active
    // profile.
    Setup setup;
    std::optional<std::string> profile;
    std::optional<std::string> current_default;
    double trim_afterwards;  // before: 2.5
    // The output to give back when correction ends; empty when there was none or when it was the
    // virtual device itself.
    std::optional<std::string> saved_output;
};

// The trim returns to 0 only when one active profile gives way to another, as from a to b.
// Engaging a again, asking for no profile, or having had none before leaves it at 2.5. The uid of
// the virtual device is compared with its exact case, so Sonmerith.Audio counts as an ordinary
// output and is kept.
const EngageLiveCase kEngageLiveCases[] = {
    {"AnotherProfileResetsTheTrim", as_used, "b", "speakers", 0, "speakers"},
    {"TheSameProfileKeepsTheTrim", as_used, "a", "speakers", 2.5, "speakers"},
    {"NoProfileKeepsTheTrim", as_used, std::nullopt, "speakers", 2.5, "speakers"},
    {"AFirstProfileKeepsTheTrim", [](FakeSystemwideEffects& e) { e.stored.state.active_profile.reset(); }, "b",
     "speakers", 2.5, "speakers"},
    {"TheVirtualDeviceIsNotKeptAsDefault", as_used, "a", "sonmerith.audio", 2.5, std::nullopt},
    {"NoDefaultOutput", as_used, "a", std::nullopt, 2.5, std::nullopt},
    {"OnlyTheExactVirtualUidIsDropped", as_used, "a", "Sonmerith.Audio", 2.5, "Sonmerith.Audio"},
};

class SystemwideExecutorEngageLiveValues : public ::testing::TestWithParam<EngageLiveCase> {};

TEST_P(SystemwideExecutorEngageLiveValues, ClearMuteKeepBypassAndResetTheTrimOnAProfileChange) {
    const EngageLiveCase& c = GetParam();
    FakeSystemwideEffects effects = used_effects();
    // Has to come before the executor is built from these effects, or the row would run with the
    // unchanged settings.
    c.setup(effects);
    Executor executor = executor_in(Routing::Idle, effects);
    ASSERT_TRUE(executor.set_live(LiveParam::BypassTrimDb{2.5}));
    // Mute and bypass both start as true, so that the one the engage clears can be told from the
    // one it keeps.
    ASSERT_TRUE(executor.set_live(LiveParam::Mute{true}));
    ASSERT_TRUE(executor.set_live(LiveParam::Bypass{true}));

    ASSERT_EQ(outcome(executor.enable(c.profile, kUsb, std::nullopt, c.current_default)), "ok");
    EXPECT_EQ(executor.live_values().bypass_trim_db, c.trim_afterwards);
    EXPECT_FALSE(executor.live_values().mute);
    EXPECT_TRUE(executor.live_values().bypass);
    EXPECT_EQ(executor.routing(), core::RoutingState::engaged(c.saved_output));
}

INSTANTIATE_TEST_SUITE_P(Choices, SystemwideExecutorEngageLiveValues, ::testing::ValuesIn(kEngageLiveCases),
                         [](const ::testing::TestParamInfo<EngageLiveCase>& row) { return row.param.name; });

TEST(SystemwideExecutorEngageSequence, DisableLeavesTheProfileActiveSoItsTrimSurvivesARepeatedEngage) {
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(Routing::Idle, effects);
    ASSERT_TRUE(executor.enable("b", kHdmi, std::nullopt, std::nullopt));
    // Set only after the first engage, because that engage moves from a to b and would put the
    // trim back to 0.
    ASSERT_TRUE(executor.set_live(LiveParam::BypassTrimDb{-3}));
    ASSERT_TRUE(executor.set_live(LiveParam::Dim{true}));
    ASSERT_TRUE(executor.set_live(LiveParam::Mono{true}));

    ASSERT_TRUE(executor.disable());
    EXPECT_EQ(executor.controller().state().active_profile, "b");
    EXPECT_FALSE(executor.controller().state().enabled);
    // The profile is b before and after this engage, so it does not count as a change and the trim
    // of -3 survives.
    ASSERT_TRUE(executor.enable("b", kHdmi, std::nullopt, std::nullopt));
    // Compares all live values at once. The ones not named here have to be at their defaults, so
    // mute and bypass are covered too.
    EXPECT_EQ(executor.live_values(),
              (LiveValues{.intensity = executor.intensity(), .mono = true, .dim = true, .bypass_trim_db = -3}));

    // Asking again while engaged changes nothing, not even the remembered output.
    effects.calls.clear();
    // Output and level both differ from what is engaged, hdmi and 3. Had the request been taken
    // even in part, the checks of the remembered output and the intensity would show it.
    ASSERT_TRUE(executor.enable("b", kUsb, 2, std::nullopt));
    EXPECT_TRUE(effects.calls.empty());
    EXPECT_EQ(executor.profile_outputs().at("b"), core::ProfileOutput::from_output_sel(kHdmi));
    EXPECT_EQ(executor.intensity(), 3);
}

// ---- The live values a new bridge receives ---------------------------------------------------------

TEST(SystemwideExecutorLiveValues, GoToEachNewBridgeInOrderAndAFailureSkipsOnlyItself) {
    CapturedLines log;
    FakeSystemwideEffects effects = used_effects();
    const SystemwideError not_running =
        SystemwideError::bridge_failed(core::AudioError::device("systemwide drift bridge not running"));
    // These outcomes are used up in the order of the calls: the second push, Mono, and the fifth,
    // Dim, fail, and the three others succeed. The order of delivery expected further down decides
    // which values those are.
    effects.succeed_next("set_live_param");
    effects.fail_next("set_live_param", not_running);
    effects.succeed_next("set_live_param");
    effects.succeed_next("set_live_param");
    effects.fail_next("set_live_param", not_running);
    // The values are set while idle, so that none of them reaches the bridge before the restart.
    Executor executor = executor_in(Routing::Idle, effects, log.sink());
    // The order here differs on purpose from the order of delivery. Dim is set third and arrives
    // fifth, after DimAmountDb; Mute is set fourth and arrives last.
    for (const LiveParam& value :
         {LiveParam(LiveParam::Bypass{true}), LiveParam(LiveParam::Mono{true}), LiveParam(LiveParam::Dim{true}),
          LiveParam(LiveParam::Mute{true}), LiveParam(LiveParam::OutputGain{-6.5f}),
          LiveParam(LiveParam::DimAmountDb{-35}), LiveParam(LiveParam::BypassTrimDb{1.5})}) {
        ASSERT_TRUE(executor.set_live(value));
    }
    route_to(executor, Routing::Engaged, effects);

    // Still answers ok although two pushes fail, because a value that cannot be applied to a new
    // bridge is logged and does not undo the change of output.
    ASSERT_EQ(outcome(executor.select_output(kHdmi)), "ok");
    // The old bridge stops before the new one starts, the live values follow, and the save comes
    // last. The intensity is not among the pushes, since start_bridge already carries it as 7.
    EXPECT_EQ(effects.actions(),
              (std::vector<std::string>{"stop_bridge", "start_bridge(hdmi 2 3, p/a.sonmerith, 7, true)",
                                        "set_live_param(Bypass(true))", "set_live_param(Mono(true))",
                                        "set_live_param(OutputGain(-6.5))", "set_live_param(DimAmountDb(-35.0))",
                                        "set_live_param(Dim(true))", "set_live_param(BypassTrimDb(1.5))",
                                        "set_live_param(Mute(true))", "save_settings"}));
    const std::string reason = R"(systemwide bridge error: Device("systemwide drift bridge not running"))";
    // Exactly one line for each failed push, in the order of delivery. The values after a failure
    // still arrive, as the list of actions shows.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[systemwide] failed to apply live param Mono(true): " + reason,
                                                     "[systemwide] failed to apply live param Dim(true): " + reason}));
}

// ---- Engaging the last profile -----------------------------------------------------------------------

struct EngageLastCase {
    std::string name;
    Setup setup;
    std::optional<std::string> profile;
    // An output counts as present only when the device and both channels match an entry: hdmi on
    // channels 0 and 1 does not stand in for hdmi on 2 and 3.
    std::vector<core::OutputSel> available;
    // The outcome as text: true, false or the error, so that one field covers all three.
    std::string answer;
    // Every start that was tried, including one that failed; an empty list means the executor
    // never got as far as a bridge.
    std::vector<std::string> bridge_starts;
    std::optional<std::string> saved_output;  // when engaged
};

// The profile given comes first, then the active one. Its remembered output is used if it is
// complete, otherwise the current output: d has a device and one channel only, so it goes to usb 0
// 1. A complete memory whose output is absent does not fall back: b stays off when only usb is
// there.
const EngageLastCase kEngageLastCases[] = {
    {"GivenProfileOnItsOutput",
     as_used,
     "b",
     {kUsb, kHdmi},
     "true",
     {"start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)"},
     std::nullopt},
    {"ActiveProfileWhenNoneGiven",
     as_used,
     std::nullopt,
     {kUsb, kHdmi},
     "true",
     {"start_bridge(usb 0 1, p/a.sonmerith, 7, true)"},
     std::nullopt},
    {"IncompleteMemoryFallsBackToTheCurrentOutput",
     [](FakeSystemwideEffects& e) { e.stored.profile_outputs["d"] = {"hdmi", 2, std::nullopt}; },
     "d",
     {kUsb, kHdmi},
     "true",
     {"start_bridge(usb 0 1, p/d.sonmerith, 7, true)"},
     std::nullopt},
    {"DefaultOutputToGiveBack",
     [](FakeSystemwideEffects& e) { e.default_output = "speakers"; },
     "b",
     {kHdmi},
     "true",
     {"start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)"},
     "speakers"},
    {"OutputNotAvailable", as_used, "b", {kUsb}, "false", {}, std::nullopt},
    {"OutputOnOtherChannels", as_used, "b", {{"hdmi", 0, 1}}, "false", {}, std::nullopt},
    {"NothingToEngage",
     [](FakeSystemwideEffects& e) {
         // Both have to go for this row: with no profile given, none active and no current output,
         // there is nothing left to build an engage from.
         e.stored.state.active_profile.reset();
         e.stored.state.current_output.reset();
     },
     std::nullopt,
     {kUsb, kHdmi},
     "false",
     {},
     std::nullopt},
    {"NoOutputKnown",
     [](FakeSystemwideEffects& e) { e.stored.state.current_output.reset(); },
     "c",
     {kUsb, kHdmi},
     "false",
     {},
     std::nullopt},
    {"BridgeFails",
     [](FakeSystemwideEffects& e) {
         // The attempt is still recorded, so this row expects a start in the list although the
         // executor ends up idle.
         e.fail_next("start_bridge", SystemwideError::bridge_failed(core::AudioError::device("no output")));
     },
     "b",
     {kHdmi},
     R"(systemwide bridge error: Device("no output"))",
     {"start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)"},
     std::nullopt},
};

class SystemwideExecutorEngageLast : public ::testing::TestWithParam<EngageLastCase> {};

TEST_P(SystemwideExecutorEngageLast, EngagesTheRememberedOutputOnlyWhenItExists) {
    const EngageLastCase& c = GetParam();
    FakeSystemwideEffects effects = used_effects();
    c.setup(effects);
    Executor executor = executor_in(Routing::Idle, effects);

    EXPECT_EQ(outcome(executor.engage_last(c.profile, c.available)), c.answer);
    std::vector<std::string> starts;
    // Keeps only the starts; the live values and the save that go with an engage have tests of
    // their own.
    std::ranges::copy_if(effects.actions(), std::back_inserter(starts),
                         [](const std::string& call) { return call.starts_with("start_bridge"); });
    EXPECT_EQ(starts, c.bridge_starts);
    // A false answer and an error both have to leave the executor idle, so only "true" leads to an
    // engaged state with a saved output.
    const core::RoutingState expected_routing =
        c.answer == "true" ? core::RoutingState::engaged(c.saved_output) : core::RoutingState::idle();
    EXPECT_EQ(executor.routing(), expected_routing);
}

INSTANTIATE_TEST_SUITE_P(Choices, SystemwideExecutorEngageLast, ::testing::ValuesIn(kEngageLastCases),
                         [](const ::testing::TestParamInfo<EngageLastCase>& row) { return row.param.name; });

// ---- Self-heal ---------------------------------------------------------------------------------------

struct SelfHealCase {
    std::string name;
    Setup setup;
    // The order matters: when neither preferred device can be used, the first allowed entry of
    // this list is taken.
    std::vector<std::string> available;
    std::string answer;
    // The complete list of actions, so a row also shows that healing starts no bridge and saves
    // nothing.
    std::vector<std::string> actions;
};

// Healing happens only while the default is exactly sonmerith.audio, where used_effects leaves it.
// The device from before correction is tried first, then the current output, usb, then the first
// allowed entry; each has to be listed and allowed. The virtual device and loopback devices are
// not allowed, in whatever case the word is written: both Loopback.x and "my loopback" are passed
// over. With sonmerith.audio and hdmi listed, usb is gone and hdmi is chosen.
const SelfHealCase kSelfHealCases[] = {
    {"ToTheCurrentOutput", as_used, {"hdmi", "usb"}, "true", {"set_default_output(usb)"}},
    {"ToTheFirstAllowedWhenTheCurrentIsGone",
     as_used,
     {"sonmerith.audio", "hdmi"},
     "true",
     {"set_default_output(hdmi)"}},
    {"NeverToALoopbackDevice",
     [](FakeSystemwideEffects& e) { e.stored.state.current_output = core::OutputSel{"BlackHole16ch_UID", 0, 1}; },
     {"BlackHole16ch_UID", "Loopback.x", "hdmi"},
     "true",
     {"set_default_output(hdmi)"}},
    {"WithoutACurrentOutput",
     [](FakeSystemwideEffects& e) { e.stored.state.current_output.reset(); },
     {"sonmerith.audio", "hdmi", "usb"},
     "true",
     {"set_default_output(hdmi)"}},
    // The hand-back the earlier run could not do: to the device the default was on before
    // correction took it, ahead of the output correction played on.
    {"ToTheDeviceBeforeCorrection",
     [](FakeSystemwideEffects& e) { e.restore_target = "speakers"; },
     {"hdmi", "usb", "speakers"},
     "true",
     {"set_default_output(speakers)"}},
    {"TheDeviceBeforeCorrectionNotListed",
     [](FakeSystemwideEffects& e) { e.restore_target = "speakers"; },
     {"hdmi", "usb"},
     "true",
     {"set_default_output(usb)"}},
    {"TheDeviceBeforeCorrectionNotAllowed",
     [](FakeSystemwideEffects& e) { e.restore_target = "Loopback.x"; },
     {"Loopback.x", "usb"},
     "true",
     {"set_default_output(usb)"}},
    {"NoAllowedTarget", as_used, {"sonmerith.audio", "my loopback"}, "false", {}},
    {"DefaultElsewhere", [](FakeSystemwideEffects& e) { e.default_output = "speakers"; }, {"usb"}, "false", {}},
    {"NoDefaultOutput", [](FakeSystemwideEffects& e) { e.default_output.reset(); }, {"usb"}, "false", {}},
    {"OnlyTheExactVirtualUid",
     [](FakeSystemwideEffects& e) { e.default_output = "Sonmerith.Audio"; },
     {"usb"},
     "false",
     {}},
    {"SystemRefuses",
     [](FakeSystemwideEffects& e) {
         // The refusal is handed to the caller as the answer, and the call that was refused still
         // counts as an action.
         e.fail_next("set_default_output",
                     SystemwideError::bridge_failed(core::AudioError::device("failed to set default output to usb")));
     },
     {"usb"},
     R"(systemwide bridge error: Device("failed to set default output to usb"))",
     {"set_default_output(usb)"}},
};

class SystemwideExecutorSelfHeal : public ::testing::TestWithParam<SelfHealCase> {};

TEST_P(SystemwideExecutorSelfHeal, MovesTheDefaultOffTheVirtualDeviceToAnAllowedOutput) {
    const SelfHealCase& c = GetParam();
    FakeSystemwideEffects effects = used_effects();
    c.setup(effects);
    Executor executor = executor_in(Routing::Idle, effects);

    EXPECT_EQ(outcome(executor.self_heal(c.available)), c.answer);
    EXPECT_EQ(effects.actions(), c.actions);
}

INSTANTIATE_TEST_SUITE_P(Choices, SystemwideExecutorSelfHeal, ::testing::ValuesIn(kSelfHealCases),
                         [](const ::testing::TestParamInfo<SelfHealCase>& row) { return row.param.name; });

TEST(SystemwideExecutorSelfHealWhileEngaged, DoesNotLookAtTheDefaultOutput) {
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(Routing::Engaged, effects);
    // An idle executor with the same list would move the default to usb, so the false here comes
    // from the routing alone.
    EXPECT_EQ(outcome(executor.self_heal({"usb"})), "false");
    // Looks at every recorded call and not only the actions: nothing may be asked of the system,
    // not even what the default is.
    EXPECT_TRUE(effects.calls.empty());
}

// ---- Intensity changes ---------------------------------------------------------------------------

struct SetIntensityCase {
    std::string name;
    Routing from;
    std::int32_t level;
    // Empty means the active profile; naming the active profile has the same effect.
    std::optional<std::string> profile;
    std::vector<std::string> actions;
    std::int32_t intensity;  // afterwards
    std::string active;      // afterwards
    // The whole map, so that a level stored under the wrong profile is noticed.
    ProfileIntensities remembered;
};

// Levels are held within 1 to 10 here as well: 15 becomes 10 and 0 becomes 1. Naming another
// profile while idle selects it, so b becomes active at 4 and a keeps its 7. While engaged the
// same request changes nothing and saves nothing, since it must not switch the profile that is
// playing.
const SetIntensityCase kSetIntensityCases[] = {
    {"IdleActive", Routing::Idle, 8, std::nullopt, {"save_settings"}, 8, "a", {{"a", 8}, {"b", 3}}},
    {"EngagedActiveGoesLive",
     Routing::Engaged,
     8,
     std::nullopt,
     {"save_settings", "set_live_param(Intensity(8))"},
     8,
     "a",
     {{"a", 8}, {"b", 3}}},
    {"NamingTheActiveProfile", Routing::Idle, 15, "a", {"save_settings"}, 10, "a", {{"a", 10}, {"b", 3}}},
    {"EngagedBelowRange",
     Routing::Engaged,
     0,
     std::nullopt,
     {"save_settings", "set_live_param(Intensity(1))"},
     1,
     "a",
     {{"a", 1}, {"b", 3}}},
    {"IdleOtherProfileIsSelected", Routing::Idle, 4, "b", {"save_settings"}, 4, "b", {{"a", 7}, {"b", 4}}},
    {"EngagedOtherProfileChangesNothing", Routing::Engaged, 4, "b", {}, 7, "a", {{"a", 7}, {"b", 3}}},
};

class SystemwideExecutorSetIntensity : public ::testing::TestWithParam<SetIntensityCase> {};

TEST_P(SystemwideExecutorSetIntensity, AppliesToTheActiveProfileOrSelectsAnotherWhileIdle) {
    const SetIntensityCase& c = GetParam();
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(c.from, effects);

    // The answer is ok in every row, also in the one where the request is ignored; a caller learns
    // of that only from the state.
    EXPECT_EQ(outcome(executor.set_intensity(c.level, c.profile)), "ok");
    // When engaged, the save comes before the push to the bridge, so the new level is stored even
    // if the push fails.
    EXPECT_EQ(effects.actions(), c.actions);
    EXPECT_EQ(executor.intensity(), c.intensity);
    EXPECT_EQ(executor.controller().state().active_profile, c.active);
    EXPECT_EQ(executor.profile_intensities(), c.remembered);
}

INSTANTIATE_TEST_SUITE_P(Choices, SystemwideExecutorSetIntensity, ::testing::ValuesIn(kSetIntensityCases),
                         [](const ::testing::TestParamInfo<SetIntensityCase>& row) { return row.param.name; });

TEST(SystemwideExecutorLivePush, AFailedPushIsAnsweredAndTheValueStaysSet) {
    FakeSystemwideEffects effects = used_effects();
    const SystemwideError gone = SystemwideError::bridge_failed(core::AudioError::device("gone"));
    // Two failures are queued because two requests follow, and each pushes one value: first the
    // intensity, then the bypass.
    effects.fail_next("set_live_param", gone);
    effects.fail_next("set_live_param", gone);
    Executor executor = executor_in(Routing::Engaged, effects);

    EXPECT_EQ(outcome(executor.set_intensity(9, std::nullopt)), R"(systemwide bridge error: Device("gone"))");
    EXPECT_EQ(executor.intensity(), 9);
    // The level is on disk even though the bridge never took it, because the save ran before the
    // push.
    EXPECT_EQ(effects.saved.back().state.intensity, 9u);
    EXPECT_EQ(outcome(executor.set_live(LiveParam::Bypass{true})), R"(systemwide bridge error: Device("gone"))");
    // The value stays set in the executor, so the next bridge to be started receives it with the
    // others.
    EXPECT_TRUE(executor.live_values().bypass);
}

// ---- Profile and output changes ------------------------------------------------------------------

struct SelectProfileCase {
    std::string name;
    Routing from;
    std::string profile;
    std::vector<core::OutputSel> available;
    std::optional<std::int32_t> given;
    std::string answer;
    // Empty for the idle rows, where no bridge runs and only the stored choice changes.
    std::vector<std::string> bridge_calls;  // besides the live values and the save
    std::int32_t intensity;                 // afterwards
    double trim;                            // afterwards; before: 2.5
};

// The answer when b's remembered output is missing and there is nothing to fall back to; the idle
// and the engaged row with an empty list share it.
const std::string kUnavailableHdmi =
    R"(Unavailable { requested: OutputSel { device_uid: "hdmi", ch_l: 2, ch_r: 3 }, fallback: None })";

// b remembers hdmi 2 3 and the current output is usb 0 1. Engaged with only usb listed, the answer
// names usb as the fallback, and as the bridge already plays there the profile is swapped without
// a restart. With nothing listed, the idle executor still takes b, with level 3 and trim 0. The
// engaged one stays on a and ignores the given 9, so 7 and 2.5 remain.
const SelectProfileCase kSelectProfileCases[] = {
    {"IdleAnotherProfile",
     Routing::Idle,
     "b",
     {kUsb, kHdmi},
     std::nullopt,
     R"(Resolved(OutputSel { device_uid: "hdmi", ch_l: 2, ch_r: 3 }))",
     {},
     3,
     0},
    {"IdleTheSameProfileGiven",
     Routing::Idle,
     "a",
     {kUsb, kHdmi},
     9,
     R"(Resolved(OutputSel { device_uid: "usb", ch_l: 0, ch_r: 1 }))",
     {},
     9,
     2.5},
    {"IdleNothingAvailable", Routing::Idle, "b", {}, std::nullopt, kUnavailableHdmi, {}, 3, 0},
    {"EngagedSameOutputSwaps",
     Routing::Engaged,
     "b",
     {kUsb},
     6,
     R"(Unavailable { requested: OutputSel { device_uid: "hdmi", ch_l: 2, ch_r: 3 }, )"
     R"(fallback: Some(OutputSel { device_uid: "usb", ch_l: 0, ch_r: 1 }) })",
     {"swap_profile(p/b.sonmerith, 6)"},
     6,
     0},
    {"EngagedSameProfileSwapsToo",
     Routing::Engaged,
     "a",
     {kUsb},
     8,
     R"(Resolved(OutputSel { device_uid: "usb", ch_l: 0, ch_r: 1 }))",
     {"swap_profile(p/a.sonmerith, 8)"},
     8,
     2.5},
    {"EngagedNothingAvailableKeepsPlaying", Routing::Engaged, "b", {}, 9, kUnavailableHdmi, {}, 7, 2.5},
};

class SystemwideExecutorSelectProfile : public ::testing::TestWithParam<SelectProfileCase> {};

TEST_P(SystemwideExecutorSelectProfile, TakesTheIntensityWhenTheProfileBecomesActive) {
    const SelectProfileCase& c = GetParam();
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(c.from, effects);
    ASSERT_TRUE(executor.set_live(LiveParam::BypassTrimDb{2.5}));
    // Drops the calls made so far, among them the push of the trim when engaged, so that the list
    // below holds only what select_profile causes.
    effects.calls.clear();

    EXPECT_EQ(outcome(executor.select_profile(c.profile, c.available, c.given)), c.answer);
    std::vector<std::string> bridge_calls = effects.actions();
    // Live values and the save are left out because they vary from row to row; the trim and the
    // number of saves are checked separately.
    std::erase_if(bridge_calls, [](const std::string& call) {
        return call.starts_with("set_live_param") || call == "save_settings";
    });
    EXPECT_EQ(bridge_calls, c.bridge_calls);
    EXPECT_EQ(executor.intensity(), c.intensity);
    EXPECT_EQ(executor.live_values().bypass_trim_db, c.trim);
    // One save in every row, also where the engaged executor keeps its profile. The saves were not
    // cleared above, so this shows too that setting the trim wrote nothing.
    EXPECT_EQ(effects.saved.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Choices, SystemwideExecutorSelectProfile, ::testing::ValuesIn(kSelectProfileCases),
                         [](const ::testing::TestParamInfo<SelectProfileCase>& row) { return row.param.name; });

TEST(SystemwideExecutorSelectOutput, IsRememberedForTheActiveProfileOnly) {
    Executor with_profile = executor_in(Routing::Idle);
    ASSERT_TRUE(with_profile.select_output(kHdmi));
    // The stored output for a was usb 0 1, so this entry can only come from the selection.
    EXPECT_EQ(with_profile.profile_outputs().at("a"), core::ProfileOutput::from_output_sel(kHdmi));
    EXPECT_EQ(with_profile.controller().state().current_output, kHdmi);

    FakeSystemwideEffects effects = used_effects();
    effects.stored.state.active_profile.reset();
    Executor without_profile = executor_in(Routing::Idle, std::move(effects));
    ASSERT_TRUE(without_profile.select_output(kHdmi));
    // With no active profile there is no entry to write to: the whole map has to equal the one the
    // settings started with, without a new or changed entry.
    EXPECT_EQ(without_profile.profile_outputs(), used_settings().profile_outputs);
}

}  // namespace
}  // namespace sonmerith::audio::test
