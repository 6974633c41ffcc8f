// What the executor reads from the settings file and what it writes back: the intensity and
// the dim amount of the live values, never bypass, mono, dim, mute, output gain or bypass trim.

#include "systemwide_executor_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace sonmerith::audio::test {
namespace {

// One row of the save test. `change` acts on a live executor and `in_the_file` makes the matching
// edit to the expected settings, so a row states exactly how far its change may reach into the
// file.
struct SaveCase {
    std::string name;
    std::function<void(Executor&)> change;
    std::function<void(core::SystemwideSettings&)> in_the_file;  // applied to the unchanged save
};

// The empty edit: the expected settings stay as an unchanged executor saves them, so any trace of
// the row's live value in the file fails the comparison.
void not_saved(core::SystemwideSettings&) {}

// An ASSERT inside these lambdas leaves only the lambda. After a refused change the test body
// still runs on to its comparisons, though the test already counts as failed.
const SaveCase kSaveCases[] = {
    {"Bypass", [](Executor& e) { ASSERT_TRUE(e.set_live(LiveParam::Bypass{true})); }, not_saved},
    {"Mono", [](Executor& e) { ASSERT_TRUE(e.set_live(LiveParam::Mono{true})); }, not_saved},
    {"Dim", [](Executor& e) { ASSERT_TRUE(e.set_live(LiveParam::Dim{true})); }, not_saved},
    {"Mute", [](Executor& e) { ASSERT_TRUE(e.set_live(LiveParam::Mute{true})); }, not_saved},
    {"OutputGain", [](Executor& e) { ASSERT_TRUE(e.set_live(LiveParam::OutputGain{-6.5f})); }, not_saved},
    {"BypassTrim", [](Executor& e) { ASSERT_TRUE(e.set_live(LiveParam::BypassTrimDb{2.5})); }, not_saved},
    {"DimAmount", [](Executor& e) { ASSERT_TRUE(e.set_live(LiveParam::DimAmountDb{-35})); },
     [](core::SystemwideSettings& s) { s.state.dim_amount_db = -35; }},
    {"Intensity", [](Executor& e) { ASSERT_TRUE(e.set_intensity(9, std::nullopt)); },
     [](core::SystemwideSettings& s) {
         // Without a named profile the level goes to the active one, "a": both the current level
         // and the remembered level of "a" turn from 7 to 9, while "b" keeps 3.
         s.state.intensity = 9;
         s.profile_intensities["a"] = 9;
     }},
    {"AutoPreferences",
     [](Executor& e) {
         // These two are written straight into the controller's state instead of through a
         // request, so it is the later persist_soft() that has to pick them up.
         e.controller().state().auto_activate = false;
         e.controller().state().auto_revert = false;
     },
     [](core::SystemwideSettings& s) {
         s.state.auto_activate = false;
         s.state.auto_revert = false;
     }},
};

class SystemwideExecutorSaves : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SystemwideExecutorSaves, HoldOnlyThePersistedValuesAndReloadWithLiveDefaults) {
    const SaveCase& c = GetParam();
    // The baseline is a real save by an executor nobody changed, not used_settings() itself. What
    // a save writes regardless of the row's change is then on both sides of the comparison.
    FakeSystemwideEffects untouched_effects = used_effects();
    Executor untouched = executor_in(Routing::Idle, untouched_effects);
    untouched.persist_soft();
    core::SystemwideSettings expected = untouched_effects.saved.back();
    c.in_the_file(expected);

    // The second executor gets its own fresh effects, so its saves do not mix with the baseline's.
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(Routing::Idle, effects);
    c.change(executor);
    executor.persist_soft();
    // Setting the intensity or the dim amount saves by itself, before persist_soft() is called, so
    // there may be more than one save here and the last one counts.
    const core::SystemwideSettings saved = effects.saved.back();
    EXPECT_EQ(saved, expected);

    // The next start has the saved intensity and dim amount, and every other live value at its
    // default.
    FakeSystemwideEffects next_start;
    next_start.stored = saved;
    // The 5 differs from the saved level, which is 7, or 9 in the Intensity row. A reload that
    // took its level from this argument instead of the file would fail below.
    const Executor reloaded = Executor::load(std::move(next_start), 5);
    EXPECT_EQ(reloaded.intensity(), static_cast<std::int32_t>(saved.state.intensity));
    // The fields not named here take the defaults of LiveValues, so a bypass, mono or mute set by
    // the row must be gone after the reload.
    EXPECT_EQ(reloaded.live_values(),
              (LiveValues{.intensity = reloaded.intensity(), .dim_amount_db = saved.state.dim_amount_db}));
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(LiveValues, SystemwideExecutorSaves, ::testing::ValuesIn(kSaveCases),
                         [](const ::testing::TestParamInfo<SaveCase>& row) { return row.param.name; });

// The rows fill these fields by position: after the name come four inputs, then the four results
// in the same order. Moving a field means reordering each row.
struct LoadCase {
    std::string name;
    std::uint32_t saved_intensity;
    double saved_dim_amount_db;
    std::int32_t remembered_intensity;
    std::int32_t controller_intensity;
    // What the executor starts with:
    std::int32_t intensity;
    double dim_amount_db;
    std::int32_t remembered;
    std::uint32_t controller;
};

// Levels are held to 1 through 10 and the dim amount to -60 through 0. In AboveRange 42, 99 and 12
// all become 10 and 6 dB becomes 0; in BelowRange 0 and -4 become 1 and -90 becomes -60. NaN
// compares false with either bound, so it needs handling of its own: the default of -20 replaces
// it.
const LoadCase kLoadCases[] = {
    {"InRange", 7, -12.5, 3, 5, 7, -12.5, 3, 5},
    {"AboveRange", 42, 6, 99, 12, 10, 0, 10, 10},
    {"BelowRange", 0, -90, -4, 0, 1, -60, 1, 1},
    {"DimAmountNotANumber", 5, std::nan(""), 1, 5, 5, -20, 1, 5},
};

class SystemwideExecutorLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SystemwideExecutorLoad, ClampsWhatItReadsAndStartsIdleWithLiveDefaults) {
    const LoadCase& c = GetParam();
    FakeSystemwideEffects effects;
    effects.stored = used_settings();
    effects.stored.state.enabled = true;  // a run that ended engaged
    effects.stored.state.intensity = c.saved_intensity;
    effects.stored.state.dim_amount_db = c.saved_dim_amount_db;
    // Only "b" gets the row's value. "a" stays at 7 in the expected map, which shows that each
    // entry is clamped on its own.
    effects.stored.profile_intensities["b"] = c.remembered_intensity;

    // Loaded directly and not through executor_in, which would empty the call record that the last
    // check reads.
    const Executor executor = Executor::load(effects, c.controller_intensity);

    EXPECT_EQ(executor.intensity(), c.intensity);
    EXPECT_EQ(executor.live_values(),
              (LiveValues{.intensity = executor.intensity(), .dim_amount_db = c.dim_amount_db}));
    EXPECT_EQ(executor.profile_intensities(), (ProfileIntensities{{"a", 7}, {"b", c.remembered}}));
    // The controller's level comes from the argument and not from the file: in InRange the
    // executor starts at 7 while the controller starts at 5.
    EXPECT_EQ(executor.controller().intensity(), c.controller);
    EXPECT_EQ(executor.routing(), core::RoutingState::idle());
    EXPECT_EQ(executor.profile_outputs(), used_settings().profile_outputs);
    // Loading only reads. Even when values were clamped nothing is saved back, and the saved
    // `enabled` flag sets no routing in motion.
    EXPECT_EQ(effects.calls, std::vector<std::string>{"load_settings"});
}

INSTANTIATE_TEST_SUITE_P(SavedValues, SystemwideExecutorLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& row) { return row.param.name; });

// A save that does not reach the disk is answered, never reported as success. A routing
// change has already happened and stays (the status must tell what plays); a new intensity or
// dim amount is not taken, so the bridge and memory keep the value the file holds. A liveness
// revert has nobody to answer and only logs.
struct PersistFailureCase {
    // One request made while the disk is full: `from` is the routing it starts in, `request` turns
    // its result into text for comparison with `answer`, and `kept` checks what the executor holds
    // afterwards.
    std::string name;
    Routing from;
    std::function<std::string(Executor&)> request;
    std::string answer;
    std::function<void(const Executor&, const FakeSystemwideEffects&)> kept;

    // GoogleTest finds this by argument-dependent lookup and prints a failing row by its name;
    // without it the row would be shown as raw bytes.
    friend void PrintTo(const PersistFailureCase& c, std::ostream* out) { *out << c.name; }
};

// The display text of the error that the test injects: a fixed prefix followed by the message. It
// must stay above the table, whose rows copy it while the file's constants are initialised in
// order.
const std::string kFullDisk = "systemwide persist error: write /d/systemwide.json.tmp: No space left on device";

const PersistFailureCase kPersistFailureCases[] = {
    {"Enable", Routing::Idle, [](Executor& e) { return outcome(e.enable("b", kHdmi, std::nullopt, "speakers")); },
     kFullDisk,
     [](const Executor& e, const FakeSystemwideEffects&) {
         // The request names no level, so "b" comes up at its remembered 3 and not at the 7 of
         // "a".
         EXPECT_EQ(e.routing().kind(), Routing::Engaged);
         EXPECT_EQ(e.controller().state().active_profile, "b");
         EXPECT_EQ(e.intensity(), 3);
     }},
    {"Disable", Routing::Engaged, [](Executor& e) { return outcome(e.disable()); }, kFullDisk,
     [](const Executor& e, const FakeSystemwideEffects&) { EXPECT_EQ(e.routing().kind(), Routing::Idle); }},
    {"SelectOutput", Routing::Engaged, [](Executor& e) { return outcome(e.select_output(kHdmi)); }, kFullDisk,
     [](const Executor& e, const FakeSystemwideEffects&) {
         EXPECT_EQ(e.routing().kind(), Routing::Engaged);
         EXPECT_EQ(e.controller().state().current_output, kHdmi);
     }},
    {"SelectProfile", Routing::Idle,
     [](Executor& e) { return outcome(e.select_profile("b", {kUsb, kHdmi}, std::nullopt)); }, kFullDisk,
     [](const Executor& e, const FakeSystemwideEffects&) { EXPECT_EQ(e.controller().state().active_profile, "b"); }},
    {"SetIntensity", Routing::Engaged, [](Executor& e) { return outcome(e.set_intensity(9, std::nullopt)); }, kFullDisk,
     [](const Executor& e, const FakeSystemwideEffects& effects) {
         EXPECT_EQ(e.intensity(), 7);
         EXPECT_EQ(e.profile_intensities(), (ProfileIntensities{{"a", 7}, {"b", 3}}));
         // The save attempt is the only action, so saving comes before the bridge is told. Sending
         // first would leave the bridge at 9 while the executor and the file stay at 7.
         EXPECT_EQ(effects.actions(), std::vector<std::string>{"save_settings"}) << "the bridge keeps its level";
     }},
    {"SetDimAmount", Routing::Engaged, [](Executor& e) { return outcome(e.set_live(LiveParam::DimAmountDb{-35})); },
     kFullDisk,
     [](const Executor& e, const FakeSystemwideEffects& effects) {
         EXPECT_EQ(e.live_values().dim_amount_db, -20.0);
         EXPECT_EQ(effects.actions(), std::vector<std::string>{"save_settings"}) << "the bridge keeps its amount";
     }},
    {"LivenessRevert", Routing::Engaged, [](Executor& e) { return e.check_liveness(false) ? "true" : "false"; }, "true",
     [](const Executor& e, const FakeSystemwideEffects&) { EXPECT_EQ(e.routing().kind(), Routing::Idle); }},
};

class SystemwideExecutorPersistFailure : public ::testing::TestWithParam<PersistFailureCase> {};

TEST_P(SystemwideExecutorPersistFailure, IsAnsweredAndKeepsWhatTheRequestDid) {
    const PersistFailureCase& c = GetParam();
    CapturedLines log;
    FakeSystemwideEffects effects = used_effects();
    // The failure can be armed before the executor exists because loading only reads and route_to
    // drives the controller directly. No save uses it up before the request under test.
    effects.fail_next("save_settings",
                      SystemwideError::persist_failed("write /d/systemwide.json.tmp: No space left on device"));
    Executor executor = executor_in(c.from, effects, log.sink());

    EXPECT_EQ(c.request(executor), c.answer);
    c.kept(executor, effects);
    EXPECT_TRUE(effects.saved.empty());
    // Exactly one line is logged, also for requests that already answered with the error.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[systemwide] failed to persist settings: " + kFullDisk});
}

INSTANTIATE_TEST_SUITE_P(Requests, SystemwideExecutorPersistFailure, ::testing::ValuesIn(kPersistFailureCases),
                         [](const ::testing::TestParamInfo<PersistFailureCase>& row) { return row.param.name; });

TEST(SystemwideExecutorPersistence, AnEngageSavesTheProfileWithItsOutputAndIntensity) {
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(Routing::Idle, effects);
    // Both the output and the level differ from what "b" remembers, HDMI at 3, so the save must
    // show the request's values replacing the remembered ones.
    ASSERT_TRUE(executor.enable("b", kUsb, 9, "speakers"));

    core::SystemwideSettings expected = used_settings();
    expected.state.enabled = true;
    expected.state.active_profile = "b";
    expected.state.current_output = kUsb;
    // The same push that built the fixture's lists is used here, so the expected order follows the
    // list's own rule for an entry it already holds.
    expected.state.recent_profiles.push("b");
    expected.state.recent_outputs.push(kUsb);
    expected.state.intensity = 9;
    expected.profile_outputs["b"] = core::ProfileOutput::from_output_sel(kUsb);
    expected.profile_intensities["b"] = 9;
    // The whole engage makes a single save. This has to be an ASSERT because the next line reads
    // element 0.
    ASSERT_EQ(effects.saved.size(), 1u);
    EXPECT_EQ(effects.saved[0], expected);
}

// A value of each kind unlike the one a fresh start holds, within its bound.
struct Unlike {
    // Only the argument's type matters: it picks the overload, and its value is ignored.
    LiveParam operator()(LiveParam::Intensity) const { return LiveParam::Intensity{7}; }
    LiveParam operator()(LiveParam::Bypass) const { return LiveParam::Bypass{true}; }
    LiveParam operator()(LiveParam::Mono) const { return LiveParam::Mono{true}; }
    LiveParam operator()(LiveParam::OutputGain) const { return LiveParam::OutputGain{-7.5f}; }
    LiveParam operator()(LiveParam::DimAmountDb) const { return LiveParam::DimAmountDb{-33.0}; }
    LiveParam operator()(LiveParam::Dim) const { return LiveParam::Dim{true}; }
    LiveParam operator()(LiveParam::BypassTrimDb) const { return LiveParam::BypassTrimDb{-2.5}; }
    LiveParam operator()(LiveParam::Mute) const { return LiveParam::Mute{true}; }
};

// Every kind the settings keep goes into the file's text under its own key and comes back from
// it at the next start: a kept value whose state field has no key in the file, or another's,
// fails here by its name. The kinds not kept name no key.
TEST(KeptLiveValues, EachIsWrittenUnderItsKeyAndReadBackFromTheFilesText) {
    // The state as default settings write it, used below to show that a saved value really changed
    // the entry under its own key.
    const core::JsonValue fresh = core::to_json(core::SystemwideSettings{})["state"];
    std::vector<std::string> kept;
    for (LiveParam param : live_params(LiveValues{})) {
        param = visit_live(param, Unlike{});
        SCOPED_TRACE(debug_form(param));
        const executor_detail::SettingsKeeping keeping = executor_detail::settings_keeping(param);
        if (!keeping.kept()) {
            EXPECT_TRUE(keeping.key.empty());
            EXPECT_EQ(keeping.load, nullptr);
            continue;
        }
        const std::string key(keeping.key);
        kept.push_back(key);
        // Everything but the one parameter stays at its default, so the final comparison also
        // catches a load that touches another field.
        LiveValues live;
        store(live, param);
        core::SystemwideSettings settings;
        keeping.save(live, settings.state);
        const std::string text = core::settings_file_text(settings);

        const core::JsonValue state = core::JsonValue::parse(text)["state"];
        ASSERT_TRUE(state.contains(key)) << text;
        // Having the key is not enough, since default settings may write it too. A save that
        // landed in another field would leave this entry at its fresh value.
        EXPECT_NE(state[key], fresh[key]) << key;
        // The way back goes through the text and the file parser, not through the settings object
        // in hand. A dim amount of -33 must survive writing, parsing and loading to compare equal.
        const auto read = core::parse_settings_file(text);
        ASSERT_TRUE(read.has_value()) << text;
        LiveValues loaded;
        keeping.load(read->state, loaded);
        EXPECT_TRUE(loaded == live) << key;
    }
    // Pins both the set of kept kinds and their order in live_params(), so keeping another value
    // in the file means extending this list.
    EXPECT_EQ(kept, (std::vector<std::string>{"intensity", "dim_amount_db"}));
}

}  // namespace
}  // namespace sonmerith::audio::test
