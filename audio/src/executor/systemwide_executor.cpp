/*
 * Holds the executor's rules that need no device access: bounding live values, pairing them with
 * the saved state, choosing where the default output goes back to, and wording profile refusals. A
 * live parameter is bounded by its own kind, and the same kind decides whether it has a place in
 * the settings. The functions keep no state, so each result depends only on the arguments. The
 * last lines instantiate the executor template for the native effects.
 */
#include "sonmerith/audio/systemwide_executor.hpp"

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/overloaded.hpp"
#include "sonmerith/core/suitability.hpp"

#include <algorithm>

namespace sonmerith::audio::executor_detail {

ProfileIntensities clamped_levels(const ProfileIntensities& levels) {
    ProfileIntensities clamped;
    for (const auto& [profile, level] : levels) clamped.emplace(profile, intensity_level(level));
    return clamped;
}

// Changes the parameter in place. The on/off kinds have no range but are still listed, since there
// is no catch-all to take a kind that is left out.
void bound(LiveParam& param) {
    visit_live(param, core::Overloaded{
                          [](LiveParam::Intensity& p) { p.level = intensity_level(p.level); },
                          [](LiveParam::DimAmountDb& p) { p.db = core::clamp_dim_amount_db(p.db); },
                          [](LiveParam::BypassTrimDb& p) { p.db = core::clamp_bypass_trim_db(p.db); },
                          [](LiveParam::Bypass&) {},
                          [](LiveParam::Mono&) {},
                          [](LiveParam::OutputGain& p) { p.db = core::clamp_output_gain_db(p.db); },
                          [](LiveParam::Dim&) {},
                          [](LiveParam::Mute&) {},
                      });
}

namespace {

constexpr SettingsKeeping kNotKept{};

// Maps each kind to a pair of functions, live to saved and saved to live, plus the settings key.
// Only the loading side clamps, so a saved number outside the range is bounded before it becomes a
// live value.
struct KeepingOf {
    SettingsKeeping operator()(LiveParam::Intensity) const {
        return {[](const LiveValues& live, core::SystemwideState& state) {
                    state.intensity = static_cast<std::uint32_t>(live.intensity);
                },
                [](const core::SystemwideState& state, LiveValues& live) {
                    live.intensity = intensity_level(state.intensity);
                },
                "intensity"};
    }
    SettingsKeeping operator()(LiveParam::DimAmountDb) const {
        return {[](const LiveValues& live, core::SystemwideState& state) { state.dim_amount_db = live.dim_amount_db; },
                [](const core::SystemwideState& state, LiveValues& live) {
                    live.dim_amount_db = core::clamp_dim_amount_db(state.dim_amount_db);
                },
                "dim_amount_db"};
    }
    SettingsKeeping operator()(LiveParam::Bypass) const { return kNotKept; }
    SettingsKeeping operator()(LiveParam::Mono) const { return kNotKept; }
    SettingsKeeping operator()(LiveParam::OutputGain) const { return kNotKept; }
    SettingsKeeping operator()(LiveParam::Dim) const { return kNotKept; }
    SettingsKeeping operator()(LiveParam::BypassTrimDb) const { return kNotKept; }
    SettingsKeeping operator()(LiveParam::Mute) const { return kNotKept; }
};

}  // namespace

SettingsKeeping settings_keeping(const LiveParam& param) { return visit_live(param, KeepingOf{}); }

// Tries the recorded device, then the state's current output, then the first permitted device in
// list order. With "usb" recorded, "hdmi" current and only "builtin" and "hdmi" listed, "usb"
// fails the listing test and "hdmi" wins although "builtin" comes first, provided neither is
// forbidden.
std::optional<std::string> self_heal_target(const core::SystemwideState& state,
                                            const std::vector<std::string>& available_uids,
                                            const std::optional<std::string>& recorded) {
    const auto allowed = [&](std::string_view uid) {
        return !core::forbidden_revert_target(uid) && std::ranges::find(available_uids, uid) != available_uids.end();
    };
    if (recorded && allowed(*recorded)) return *recorded;
    if (state.current_output && allowed(state.current_output->device_uid)) return state.current_output->device_uid;
    const auto first = std::ranges::find_if(available_uids,
                                            [](const std::string& uid) { return !core::forbidden_revert_target(uid); });
    // Reached with an empty list or one of forbidden devices only; no target is better than a
    // forbidden one.
    if (first == available_uids.end()) return std::nullopt;
    return *first;
}

SystemwideError unresolved_profile(std::string_view profile) {
    return SystemwideError::profile_unavailable("profile " + core::debug_quoted(profile) +
                                                " did not resolve to a .sonmerith path");
}

// Unlike an id that gives no path, this is a path with no file behind it; the text promises that
// the running correction stays, so the caller must not have stopped it.
SystemwideError missing_profile_file(std::string_view profile) {
    return SystemwideError::profile_unavailable(
        "profile " + core::debug_quoted(profile) +
        " is unavailable (its .sonmerith file is missing); keeping the current correction running");
}

}  // namespace sonmerith::audio::executor_detail

namespace sonmerith::audio {

template class SystemwideExecutor<NativeEffects>;

}  // namespace sonmerith::audio
