/*
 * Drives the controller that switches system-wide processing on and off, and checks what each call
 * answers and leaves behind. The routing goes from Idle to Engaging, Engaged, Reverting and back
 * to Idle. The controller carries nothing out: a command returns a list of actions in the order
 * they are to be done, and confirm_engaged and confirm_reverted later move the routing on. The
 * remaining tests cover the choice of an output for a profile, the text forms of that choice, the
 * reading of profile descriptions, and the suggestion of a profile for a kind of output.
 */
#include "sonmerith/core/systemwide_controller.hpp"
#include "core_printers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonmerith::core {

namespace {

using Engage = SystemwideAction::Engage;
using Revert = SystemwideAction::Revert;
using HotSwap = SystemwideAction::HotSwap;
using Persist = SystemwideAction::Persist;
using Kind = RoutingState::Kind;

// The first two share a device and differ only in their channels, so a comparison by device alone
// would take one for the other. The third is on another device.
const OutputSel kOut1{"usb", 0, 1};
const OutputSel kOut2{"usb", 2, 3};
const OutputSel kOut3{"hdmi", 0, 1};

// A controller that reached `kind` the ordinary way: profile "p1" on kOut1 at intensity 4,
// with "sys" as the saved default output.
SystemwideController controller_in(Kind kind) {
    // Each step is a real call, and the function stops at the state asked for. An Idle controller
    // has therefore never seen a profile or an output, which the tests over all states have to
    // allow for.
    SystemwideController controller(SystemwideState{}, 4);
    if (kind == Kind::Idle) return controller;
    controller.enable("p1", kOut1, 4, "sys");
    if (kind == Kind::Engaging) return controller;
    controller.confirm_engaged();
    if (kind == Kind::Engaged) return controller;
    // Never confirmed, so the controller stays in Reverting.
    controller.disable();
    return controller;
}

const Kind kAllKinds[] = {Kind::Idle, Kind::Engaging, Kind::Engaged, Kind::Reverting};

// A refused command must leave no trace, so the routing, the persisted state and the intensity are
// each compared with a copy taken before the call.
void expect_unchanged(const SystemwideController& after, const SystemwideController& before) {
    EXPECT_EQ(after.routing(), before.routing());
    EXPECT_EQ(after.state(), before.state());
    EXPECT_EQ(after.intensity(), before.intensity());
}

// A stored state with enabled set does not engage anything by itself: the routing still starts at
// Idle. The intensity in use comes from the second argument, clamped to 1 to 10, and the 9 inside
// the state is kept as it is.
TEST(SystemwideController, NewStartsIdleWithClampedIntensity) {
    SystemwideState state;
    state.enabled = true;
    state.intensity = 9;
    const SystemwideController controller(state, 0);
    EXPECT_EQ(controller.routing(), RoutingState::idle());
    EXPECT_EQ(controller.state(), state);
    EXPECT_EQ(controller.intensity(), 1u);
    EXPECT_EQ(SystemwideController(state, 11).intensity(), 10u);
    // The smallest int, written as a subtraction because 2147483648 alone does not fit an int.
    EXPECT_EQ(SystemwideController(state, -2147483647 - 1).intensity(), 1u);
}

// In any other state the call is ignored: no actions and nothing changed.
TEST(SystemwideController, EnableOnlyFromIdle) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        SystemwideController controller = controller_in(kind);
        const SystemwideController before = controller;
        const auto actions = controller.enable("p2", kOut2, 12, "saved");
        if (kind != Kind::Idle) {
            EXPECT_TRUE(actions.empty());
            expect_unchanged(controller, before);
            continue;
        }
        // The intensity of 12 is clamped before it goes into the action. Persist comes last, after
        // the engagement it follows.
        EXPECT_EQ(actions, (SystemwideActions{Engage{kOut2, "p2", 10}, Persist{}}));
        EXPECT_EQ(controller.routing(), RoutingState::engaging("saved"));
        EXPECT_TRUE(controller.state().enabled);
        EXPECT_EQ(controller.state().active_profile, "p2");
        EXPECT_EQ(controller.state().current_output, kOut2);
        EXPECT_EQ(controller.state().recent_profiles.items, (std::vector<std::string>{"p2"}));
        EXPECT_EQ(controller.state().recent_outputs.items, (std::vector<OutputSel>{kOut2}));
        EXPECT_EQ(controller.intensity(), 10u);
        EXPECT_EQ(controller.state().intensity, 5u);  // the persisted intensity is the executor's business
    }
}

// The action must carry the clamped number and not the given one, as it is the action that tells
// the engine how strong to be.
TEST(SystemwideController, EnableClampsTheIntensity) {
    const std::pair<std::int32_t, std::uint32_t> cases[] = {{0, 1}, {-5, 1}, {42, 10}, {10, 10}, {1, 1}};
    for (const auto& [given, engaged_at] : cases) {
        SystemwideController controller(SystemwideState{}, 5);
        EXPECT_EQ(controller.enable("p", kOut1, given, std::nullopt),
                  (SystemwideActions{Engage{kOut1, "p", engaged_at}, Persist{}}));
    }
}

// No profile is a valid choice: the active one is cleared, but the list of recent ones keeps "old"
// and gains nothing. Without a saved default output the routing carries none.
TEST(SystemwideController, EnableWithoutProfileClearsTheActiveOne) {
    SystemwideState state;
    state.active_profile = "old";
    state.recent_profiles.push("old");
    SystemwideController controller(state, 5);
    EXPECT_EQ(controller.enable(std::nullopt, kOut1, 5, std::nullopt),
              (SystemwideActions{Engage{kOut1, std::nullopt, 5}, Persist{}}));
    EXPECT_EQ(controller.state().active_profile, std::nullopt);
    EXPECT_EQ(controller.state().recent_profiles.items, (std::vector<std::string>{"old"}));
    EXPECT_EQ(controller.routing(), RoutingState::engaging(std::nullopt));
}

// Both calls have the same effect, so one loop tests them. While Engaging they are ignored, so a
// caller has to wait for the confirmation before it can switch off.
TEST(SystemwideController, DisableAndEngineDiedOnlyFromEngaged) {
    for (const bool died : {false, true}) {
        for (const Kind kind : kAllKinds) {
            SCOPED_TRACE(static_cast<int>(kind));
            SystemwideController controller = controller_in(kind);
            const SystemwideController before = controller;
            const auto actions = died ? controller.engine_died() : controller.disable();
            if (kind != Kind::Engaged) {
                EXPECT_TRUE(actions.empty());
                expect_unchanged(controller, before);  // `enabled` included, also while Engaging
                continue;
            }
            EXPECT_EQ(actions, (SystemwideActions{Revert{}, Persist{}}));
            EXPECT_EQ(controller.routing(), RoutingState::reverting());
            EXPECT_FALSE(controller.state().enabled);
            // The profile outlasts the switch-off, only enabled is cleared.
            EXPECT_EQ(controller.state().active_profile, "p1");
            EXPECT_EQ(controller.intensity(), before.intensity());
        }
    }
}

// A confirmation that comes at the wrong time is ignored, so a late or repeated one cannot move
// the routing. The saved default output "sys" has to pass from Engaging to Engaged, and neither
// confirmation touches the persisted state.
TEST(SystemwideController, ConfirmationsMoveOnlyTheirState) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        SystemwideController engaged = controller_in(kind);
        const SystemwideController before = engaged;
        engaged.confirm_engaged();
        EXPECT_EQ(engaged.routing(), kind == Kind::Engaging ? RoutingState::engaged("sys") : before.routing());
        EXPECT_EQ(engaged.state(), before.state());

        SystemwideController reverted = controller_in(kind);
        reverted.confirm_reverted();
        EXPECT_EQ(reverted.routing(), kind == Kind::Reverting ? RoutingState::idle() : before.routing());
        EXPECT_EQ(reverted.state(), before.state());
    }
}

// Only an engaged controller has to restart on the new output, so only there do Revert and Engage
// come before Persist. Elsewhere the choice is just remembered. The intensity of -4 becomes 1 in
// every state.
TEST(SystemwideController, SelectOutputInEveryState) {
    for (const Kind kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        SystemwideController controller = controller_in(kind);
        const SystemwideController before = controller;
        const auto actions = controller.select_output(kOut3, -4);
        // The Idle controller was never enabled and has no profile; the others got "p1" from
        // controller_in.
        const std::optional<std::string> profile = kind == Kind::Idle ? std::nullopt : std::optional<std::string>("p1");
        if (kind == Kind::Engaged) {
            EXPECT_EQ(actions, (SystemwideActions{Revert{}, Engage{kOut3, profile, 1}, Persist{}}));
        } else {
            EXPECT_EQ(actions, (SystemwideActions{Persist{}}));
        }
        // The restart does not pass through Reverting and Engaging: the routing stays Engaged
        // while the actions are carried out.
        EXPECT_EQ(controller.routing(), before.routing());
        EXPECT_EQ(controller.state().current_output, kOut3);
        EXPECT_EQ(controller.state().recent_outputs.items.front(), kOut3);
        EXPECT_EQ(controller.state().enabled, before.state().enabled);
        EXPECT_EQ(controller.intensity(), 1u);
    }
}

// The profile's remembered output is resolved first, and the result decides the actions. If the
// chosen output is the current kOut1, the filters are swapped in place with HotSwap; if it is
// another one, the engine is restarted with Revert and Engage.
TEST(SystemwideController, SelectProfileWhileEngaged) {
    const ProfileOutput saved_out1 = ProfileOutput::from_output_sel(kOut1);
    const ProfileOutput saved_out2 = ProfileOutput::from_output_sel(kOut2);
    const std::vector<OutputSel> all = {kOut1, kOut2, kOut3};

    // The controller is always engaged with "p1" on kOut1; saved is the output the new profile
    // remembers, and available lists the outputs present.
    struct Case {
        const char* name;
        std::string profile;
        ProfileOutput saved;
        std::vector<OutputSel> available;
        OutputResolution resolution;
        SystemwideActions actions;
    };
    const std::vector<Case> cases = {
        {"same output: hot swap",
         "p2",
         saved_out1,
         all,
         {OutputResolution::Resolved{kOut1}},
         {HotSwap{"p2", 7}, Persist{}}},
        {"same output and same profile: still a hot swap",
         "p1",
         saved_out1,
         all,
         {OutputResolution::Resolved{kOut1}},
         {HotSwap{"p1", 7}, Persist{}}},
        {"nothing remembered: stays on the current output",
         "p2",
         ProfileOutput{},
         all,
         {OutputResolution::Resolved{kOut1}},
         {HotSwap{"p2", 7}, Persist{}}},
        {"another output: restart",
         "p2",
         saved_out2,
         all,
         {OutputResolution::Resolved{kOut2}},
         {Revert{}, Engage{kOut2, "p2", 7}, Persist{}}},
        {"remembered output gone: fallback to current",
         "p2",
         saved_out2,
         {kOut1, kOut3},
         {OutputResolution::Unavailable{kOut2, kOut1}},
         {HotSwap{"p2", 7}, Persist{}}},
        {"remembered and current gone: fallback to first",
         "p2",
         saved_out2,
         {kOut3},
         {OutputResolution::Unavailable{kOut2, kOut3}},
         {Revert{}, Engage{kOut3, "p2", 7}, Persist{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemwideController controller = controller_in(Kind::Engaged);
        const auto answer = controller.select_profile(c.profile, c.saved, c.available, 7);
        EXPECT_EQ(answer.resolution, c.resolution);
        EXPECT_EQ(answer.actions, c.actions);
        EXPECT_EQ(controller.state().active_profile, c.profile);
        EXPECT_EQ(controller.state().recent_profiles.items.front(), c.profile);
        // For an unavailable output this is the fallback, so the state follows what is really used
        // and not what was requested.
        EXPECT_EQ(controller.state().current_output, c.resolution.chosen());
        EXPECT_EQ(controller.intensity(), 7u);
        // The saved default output has to survive both a swap and a restart, otherwise the last
        // Revert would have nothing to go back to.
        EXPECT_EQ(controller.routing(), RoutingState::engaged("sys"));
    }
}

// While engaged, a profile cannot become active without an output to play it on, so the call is
// refused as a whole: even the intensity of 9 is not taken over.
TEST(SystemwideController, SelectProfileWhileEngagedWithoutUsableOutputChangesNothing) {
    for (const auto& available : {std::vector<OutputSel>{}, std::vector<OutputSel>{kOut3}}) {
        SystemwideController controller = controller_in(Kind::Engaged);
        const SystemwideController before = controller;
        // Nothing remembered and the current output missing: a selection is needed.
        const auto needs = controller.select_profile("p2", ProfileOutput{}, available, 9);
        EXPECT_EQ(needs.resolution, OutputResolution{OutputResolution::NeedsSelection{}});
        EXPECT_TRUE(needs.actions.empty());
        expect_unchanged(controller, before);
    }
    SystemwideController controller = controller_in(Kind::Engaged);
    const SystemwideController before = controller;
    // Here the profile does remember an output, but nothing is available, so the answer names the
    // output requested and has no fallback.
    const auto gone = controller.select_profile("p2", ProfileOutput::from_output_sel(kOut2), {}, 9);
    EXPECT_EQ(gone.resolution, (OutputResolution{OutputResolution::Unavailable{kOut2, std::nullopt}}));
    EXPECT_TRUE(gone.actions.empty());
    expect_unchanged(controller, before);
}

// The output is the same, yet there is no HotSwap: a swap needs a profile already in use, and this
// controller was engaged without one.
TEST(SystemwideController, SelectProfileWhileEngagedWithoutOldProfileRestarts) {
    SystemwideController controller(SystemwideState{}, 5);
    controller.enable(std::nullopt, kOut1, 5, std::nullopt);
    controller.confirm_engaged();
    const auto answer = controller.select_profile("p2", ProfileOutput::from_output_sel(kOut1), {kOut1}, 5);
    EXPECT_EQ(answer.actions, (SystemwideActions{Revert{}, Engage{kOut1, "p2", 5}, Persist{}}));
}

// With nothing playing there is nothing to swap or restart, so the choice is stored for later and
// the routing stays as it was.
TEST(SystemwideController, SelectProfileOutsideEngagedOnlyPersists) {
    for (const Kind kind : {Kind::Idle, Kind::Engaging, Kind::Reverting}) {
        SCOPED_TRACE(static_cast<int>(kind));
        SystemwideController controller = controller_in(kind);
        const SystemwideController before = controller;
        const auto moved = controller.select_profile("p2", ProfileOutput::from_output_sel(kOut2), {kOut2}, 3);
        EXPECT_EQ(moved.actions, (SystemwideActions{Persist{}}));
        EXPECT_EQ(controller.state().current_output, kOut2);
        EXPECT_EQ(controller.routing(), before.routing());

        // No output to choose: the profile still becomes active, the output stays.
        const std::pair<ProfileOutput, OutputResolution> unresolvable[] = {
            {ProfileOutput{}, {OutputResolution::NeedsSelection{}}},
            {ProfileOutput::from_output_sel(kOut2), {OutputResolution::Unavailable{kOut2, std::nullopt}}},
        };
        // This is the opposite of the engaged case: with an empty list of outputs the profile and
        // the intensity are still taken over, and only the output and its recent list stay.
        for (const auto& [saved, resolution] : unresolvable) {
            SystemwideController unresolved = controller_in(kind);
            const auto answer = unresolved.select_profile("p3", saved, {}, 3);
            EXPECT_EQ(answer.resolution, resolution);
            EXPECT_EQ(answer.actions, (SystemwideActions{Persist{}}));
            EXPECT_EQ(unresolved.state().active_profile, "p3");
            EXPECT_EQ(unresolved.state().current_output, before.state().current_output);
            EXPECT_EQ(unresolved.state().recent_outputs, before.state().recent_outputs);
            EXPECT_EQ(unresolved.intensity(), 3u);
        }
    }
}

// An engine that died is reverted and confirmed like an ordinary switch-off, after which the
// controller can be enabled again. The two actions at the end are Engage and Persist.
TEST(SystemwideController, FullCycle) {
    SystemwideController controller(SystemwideState{}, 5);
    controller.enable("p1", kOut1, 5, "sys");
    controller.confirm_engaged();
    EXPECT_EQ(controller.engine_died(), (SystemwideActions{Revert{}, Persist{}}));
    controller.confirm_reverted();
    EXPECT_EQ(controller.routing(), RoutingState::idle());
    EXPECT_EQ(controller.enable("p1", kOut1, 5, std::nullopt).size(), 2u);
}

// With a complete remembered output the order is that output, then the current one, then the first
// available, and anything but the first choice is reported as Unavailable with its fallback. With
// an incomplete one only the current output will do; the first available is never picked, and the
// answer is NeedsSelection.
TEST(ResolveOutput, FallbackRules) {
    const ProfileOutput saved = ProfileOutput::from_output_sel(kOut2);
    // The right channel is missing, so this counts as nothing remembered, although the device is
    // known.
    const ProfileOutput incomplete{"usb", 2, std::nullopt};
    // Differs from kOut2 in the right channel alone.
    const OutputSel kOut2OtherRight{"usb", 2, 4};
    struct Case {
        const char* name;
        ProfileOutput saved;
        std::vector<OutputSel> available;
        std::optional<OutputSel> current;
        OutputResolution expected;
    };
    const std::vector<Case> cases = {
        {"nothing available", saved, {}, kOut1, {OutputResolution::Unavailable{kOut2, std::nullopt}}},
        {"saved available", saved, {kOut1, kOut2}, kOut1, {OutputResolution::Resolved{kOut2}}},
        {"current as fallback", saved, {kOut3, kOut1}, kOut1, {OutputResolution::Unavailable{kOut2, kOut1}}},
        {"first as fallback without current",
         saved,
         {kOut3, kOut1},
         std::nullopt,
         {OutputResolution::Unavailable{kOut2, kOut3}}},
        {"first as fallback when current is gone",
         saved,
         {kOut3},
         kOut1,
         {OutputResolution::Unavailable{kOut2, kOut3}}},
        {"channels must match too",
         saved,
         {kOut2OtherRight},
         std::nullopt,
         {OutputResolution::Unavailable{kOut2, kOut2OtherRight}}},
        {"incomplete: current", incomplete, {kOut1}, kOut1, {OutputResolution::Resolved{kOut1}}},
        {"incomplete: current gone", incomplete, {kOut2}, kOut1, {OutputResolution::NeedsSelection{}}},
        {"incomplete: no current", incomplete, {kOut2}, std::nullopt, {OutputResolution::NeedsSelection{}}},
        {"incomplete: nothing available", ProfileOutput{}, {}, kOut1, {OutputResolution::NeedsSelection{}}},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_output(c.saved, c.available, c.current), c.expected) << c.name;
}

// In JSON a resolved output has its fields beside "kind", while an unavailable one nests them
// under "requested" and "fallback", with null for no fallback. The quotation mark in the last
// device name checks that both forms escape it.
TEST(OutputResolution, JsonAndDiagnosticForms) {
    struct Case {
        OutputResolution resolution;
        const char* json;
        const char* debug;
    };
    const Case cases[] = {
        {{OutputResolution::Resolved{{"abc", 0, 1}}},
         R"({"kind":"resolved","device_uid":"abc","ch_l":0,"ch_r":1})",
         R"(Resolved(OutputSel { device_uid: "abc", ch_l: 0, ch_r: 1 }))"},
        {{OutputResolution::Unavailable{{"a", 0, 1}, std::nullopt}},
         R"({"kind":"unavailable","requested":{"device_uid":"a","ch_l":0,"ch_r":1},"fallback":null})",
         R"(Unavailable { requested: OutputSel { device_uid: "a", ch_l: 0, ch_r: 1 }, fallback: None })"},
        {{OutputResolution::Unavailable{{"a", 0, 1}, OutputSel{"b\"", 2, 3}}},
         R"({"kind":"unavailable","requested":{"device_uid":"a","ch_l":0,"ch_r":1},)"
         R"("fallback":{"device_uid":"b\"","ch_l":2,"ch_r":3}})",
         R"(Unavailable { requested: OutputSel { device_uid: "a", ch_l: 0, ch_r: 1 }, )"
         R"(fallback: Some(OutputSel { device_uid: "b\"", ch_l: 2, ch_r: 3 }) })"},
        {{OutputResolution::NeedsSelection{}}, R"({"kind":"needs_selection"})", "NeedsSelection"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(c.resolution), c.json);
        EXPECT_EQ(debug_form(c.resolution), c.debug);
    }
}

// As an array the id comes first and the kind second; as an object the order is free. The kind
// also accepts the map form {"room": null}, and its names are matched by exact case, so "Room" is
// refused.
TEST(ProfileMeta, ReadingFormsAndErrors) {
    EXPECT_EQ(from_json_text<ProfileMeta>(R"({"kind": "headphone", "id": "hp"})").value(),
              (ProfileMeta{"hp", ProfileKind::Headphone}));
    EXPECT_EQ(from_json_text<ProfileMeta>(R"(["room-1", "room"])").value(), (ProfileMeta{"room-1", ProfileKind::Room}));
    EXPECT_EQ(from_json_text<std::vector<ProfileMeta>>(R"([["a", {"room": null}]])").value().front().kind,
              ProfileKind::Room);
    const std::pair<const char*, const char*> errors[] = {
        {R"({"id": "x", "kind": "Room"})", "unknown variant `Room`, expected `room` or `headphone`"},
        {R"({"id": "x", "kind": "speakers"})", "unknown variant `speakers`, expected `room` or `headphone`"},
        {R"({"id": "x"})", "missing field `kind`"},
        {R"(["x"])", "invalid length 1, expected struct ProfileMeta with 2 elements"},
        {R"(["x", "room", 1])", "invalid length 3, expected fewer elements in array"},
        {R"(true)", "invalid type: boolean `true`, expected struct ProfileMeta"},
        {R"({"id": 1, "kind": "room"})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [text, error] : errors)
        EXPECT_EQ(from_json_text<ProfileMeta>(text).error().message, error) << text;
}

// Words are found anywhere in the name and in any case. "USB HEADSET speaker" has a word of each
// class and must come out as headphones; a name with no known word, or an empty one, is Other.
TEST(ClassifyOutput, HeadphoneWordsWinOverSpeakerWords) {
    const std::pair<const char*, OutputClass> cases[] = {
        {"Studio Headphones", OutputClass::Headphones},
        {"USB HEADSET speaker", OutputClass::Headphones},
        {"AirPods Pro", OutputClass::Headphones},
        {"EarBuds", OutputClass::Headphones},
        {"In-ear Earphones", OutputClass::Headphones},
        {"MacBook Pro Speakers", OutputClass::Speakers},
        {"LG HDMI", OutputClass::Speakers},
        {"Studio Display", OutputClass::Speakers},
        {"Desk MONITOR", OutputClass::Speakers},
        {"Soundbar", OutputClass::Speakers},
        {"USB Audio Interface", OutputClass::Other},
        {"", OutputClass::Other},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(classify_output(name), expected) << name;
}

// Speakers ask for a Room profile and headphones for a Headphone profile; Other matches neither
// and gets no suggestion.
TEST(SuggestDefaultProfile, RecentFirstThenGivenOrder) {
    const std::vector<ProfileMeta> profiles = {
        {"room-a", ProfileKind::Room},
        {"hp-a", ProfileKind::Headphone},
        {"room-b", ProfileKind::Room},
        {"hp-b", ProfileKind::Headphone},
    };
    SystemwideState state;
    // Without recent profiles the first of the right kind in the given list wins.
    const SystemwideController fresh(state, 5);
    EXPECT_EQ(fresh.suggest_default_profile(OutputClass::Speakers, profiles), "room-a");
    EXPECT_EQ(fresh.suggest_default_profile(OutputClass::Headphones, profiles), "hp-a");
    EXPECT_EQ(fresh.suggest_default_profile(OutputClass::Other, profiles), std::nullopt);
    EXPECT_EQ(fresh.suggest_default_profile(OutputClass::Speakers, {}), std::nullopt);
    EXPECT_EQ(fresh.suggest_default_profile(OutputClass::Headphones, {{"room-a", ProfileKind::Room}}), std::nullopt);

    // The last one pushed counts as the most recent. For headphones the search passes over
    // "room-b" for its kind and "gone" because it is not in the list, and ends at "hp-b", where
    // the fresh controller gave "hp-a".
    state.recent_profiles.push("hp-b");
    state.recent_profiles.push("gone");    // not offered: skipped
    state.recent_profiles.push("room-b");  // most recent
    const SystemwideController recent(state, 5);
    EXPECT_EQ(recent.suggest_default_profile(OutputClass::Speakers, profiles), "room-b");
    EXPECT_EQ(recent.suggest_default_profile(OutputClass::Headphones, profiles), "hp-b");
    EXPECT_EQ(recent.suggest_default_profile(OutputClass::Other, profiles), std::nullopt);
}

}  // namespace
}  // namespace sonmerith::core
