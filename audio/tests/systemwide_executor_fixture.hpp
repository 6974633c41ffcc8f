#pragma once

// A system-wide executor over the fake effects, loaded from the settings of a user who has
// used two profiles: "a" on the USB pair at level 7 (active), "b" on the HDMI pair at level 3.
// Both profile files exist, and the system default output was left on the virtual device.

#include "captured_lines.hpp"
#include "fake_systemwide_effects.hpp"
#include "sonmerith/audio/systemwide_executor.hpp"
#include "sonmerith/core/output_resolution.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace sonmerith::audio::test {

using Executor = SystemwideExecutor<FakeSystemwideEffects>;
using Routing = core::RoutingState::Kind;

inline const core::OutputSel kUsb{"usb", 0, 1};
inline const core::OutputSel kHdmi{"hdmi", 2, 3};

inline core::SystemwideSettings used_settings() {
    core::SystemwideSettings settings;
    settings.state.active_profile = "a";
    settings.state.current_output = kUsb;
    settings.state.recent_profiles.push("b");
    settings.state.recent_profiles.push("a");
    settings.state.recent_outputs.push(kHdmi);
    settings.state.recent_outputs.push(kUsb);
    settings.state.intensity = 7;
    settings.profile_outputs["a"] = core::ProfileOutput::from_output_sel(kUsb);
    settings.profile_outputs["b"] = core::ProfileOutput::from_output_sel(kHdmi);
    settings.profile_intensities["a"] = 7;
    settings.profile_intensities["b"] = 3;
    return settings;
}

inline FakeSystemwideEffects used_effects() {
    FakeSystemwideEffects effects;
    effects.stored = used_settings();
    effects.default_output = "sonmerith.audio";
    effects.existing_files = {"p/a.sonmerith", "p/b.sonmerith"};
    return effects;
}

// Moves the executor's controller to `routing` the way requests get there: engaging profile a
// on the USB pair at 7 with "speakers" as the default output to give back, then confirmed,
// then disabled. The call record (of `effects`, the executor's or a copy) starts empty.
inline void route_to(Executor& executor, Routing routing, FakeSystemwideEffects& effects) {
    ExecutorSnapshot moved = executor.snapshot();
    core::SystemwideController& controller = moved.controller;
    if (routing != Routing::Idle) (void)controller.enable("a", kUsb, 7, "speakers");
    if (routing == Routing::Engaged || routing == Routing::Reverting) controller.confirm_engaged();
    if (routing == Routing::Reverting) (void)controller.disable();
    executor.restore(std::move(moved));
    effects.calls.clear();
}

// The application passes 5 as the controller's starting intensity. The executor gets a copy of
// `effects`: a test that keeps its own reads there what the executor did.
inline Executor executor_in(
    Routing routing, FakeSystemwideEffects effects = used_effects(), LineSink log = [](std::string_view) {}) {
    Executor executor = Executor::load(effects, 5, std::move(log));
    route_to(executor, routing, effects);
    return executor;
}

// The seven live values of a freshly loaded executor, as every bridge start hands them over.
inline const std::vector<std::string> kLiveDefaults = {
    "set_live_param(Bypass(false))",      "set_live_param(Mono(false))", "set_live_param(OutputGain(0.0))",
    "set_live_param(DimAmountDb(-20.0))", "set_live_param(Dim(false))",  "set_live_param(BypassTrimDb(0.0))",
    "set_live_param(Mute(false))",
};

// One expected call, or a run of them.
struct CallRun {
    CallRun(const char* call) : calls{call} {}
    CallRun(std::vector<std::string> run) : calls(std::move(run)) {}
    std::vector<std::string> calls;
};

inline std::vector<std::string> calls(std::initializer_list<CallRun> runs) {
    std::vector<std::string> all;
    for (const CallRun& run : runs) all.insert(all.end(), run.calls.begin(), run.calls.end());
    return all;
}

// An operation's answer as one text: "ok", "true", "false", the resolution's diagnostic form,
// or the error's display text.
inline std::string outcome(const SystemwideResult& result) { return result ? "ok" : display(result.error()); }
inline std::string outcome(const std::expected<bool, SystemwideError>& result) {
    if (!result) return display(result.error());
    return *result ? "true" : "false";
}
inline std::string outcome(const std::expected<core::OutputResolution, SystemwideError>& result) {
    return result ? core::debug_form(*result) : display(result.error());
}

inline const char* routing_name(Routing routing) {
    switch (routing) {
        case Routing::Idle: return "Idle";
        case Routing::Engaging: return "Engaging";
        case Routing::Engaged: return "Engaged";
        case Routing::Reverting: return "Reverting";
    }
    return "?";
}

}  // namespace sonmerith::audio::test
