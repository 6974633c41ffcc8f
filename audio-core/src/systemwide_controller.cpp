#include "sonmerith/core/systemwide_controller.hpp"

#include "sonmerith/core/systemwide_levels.hpp"

#include <algorithm>

namespace sonmerith::core {

using Engage = SystemwideAction::Engage;
using Revert = SystemwideAction::Revert;
using HotSwap = SystemwideAction::HotSwap;
using Persist = SystemwideAction::Persist;

SystemwideController::SystemwideController(SystemwideState state, std::int32_t intensity)
    : routing_(RoutingState::idle()), state_(std::move(state)), intensity_(clamp_intensity(intensity)) {}

SystemwideActions SystemwideController::enable(std::optional<std::string> profile, OutputSel output,
                                               std::int32_t intensity, std::optional<std::string> saved_output) {
    if (!routing_.is(RoutingState::Kind::Idle)) return {};
    intensity_ = clamp_intensity(intensity);
    state_.enabled = true;
    state_.active_profile = profile;
    state_.current_output = output;
    if (profile) state_.recent_profiles.push(*profile);
    state_.recent_outputs.push(output);
    routing_ = route_next(routing_, RoutingEvent::enable(std::move(saved_output)));
    return {Engage{std::move(output), std::move(profile), intensity_}, Persist{}};
}

SystemwideActions SystemwideController::disable() { return start_reverting(RoutingEvent::disable()); }

SystemwideActions SystemwideController::engine_died() { return start_reverting(RoutingEvent::engine_died()); }

SystemwideActions SystemwideController::start_reverting(RoutingEvent event) {
    if (!routing_.is(RoutingState::Kind::Engaged)) return {};
    state_.enabled = false;
    routing_ = route_next(routing_, event);
    return {Revert{}, Persist{}};
}

void SystemwideController::confirm_engaged() { routing_ = route_next(routing_, RoutingEvent::engage_confirmed()); }

void SystemwideController::confirm_reverted() { routing_ = route_next(routing_, RoutingEvent::revert_confirmed()); }

SystemwideActions SystemwideController::select_output(OutputSel output, std::int32_t intensity) {
    intensity_ = clamp_intensity(intensity);
    state_.current_output = output;
    state_.recent_outputs.push(output);
    if (!routing_.is(RoutingState::Kind::Engaged)) return {Persist{}};
    return {Revert{}, Engage{std::move(output), state_.active_profile, intensity_}, Persist{}};
}

SystemwideController::ProfileSelection SystemwideController::select_profile(std::string profile_id,
                                                                            const ProfileOutput& saved,
                                                                            const std::vector<OutputSel>& available,
                                                                            std::int32_t intensity) {
    OutputResolution resolution = resolve_output(saved, available, state_.current_output);
    const std::optional<OutputSel> chosen = resolution.chosen();
    const bool engaged = routing_.is(RoutingState::Kind::Engaged);
    if (engaged && !chosen) return {std::move(resolution), {}};

    intensity_ = clamp_intensity(intensity);
    const std::optional<OutputSel> old_output = state_.current_output;
    const bool had_profile = state_.active_profile.has_value();
    state_.active_profile = profile_id;
    state_.recent_profiles.push(profile_id);
    if (chosen) {
        state_.current_output = chosen;
        state_.recent_outputs.push(*chosen);
    }

    if (!engaged) return {std::move(resolution), {Persist{}}};
    if (old_output == chosen && had_profile) {
        return {std::move(resolution), {HotSwap{std::move(profile_id), intensity_}, Persist{}}};
    }
    return {std::move(resolution), {Revert{}, Engage{*chosen, std::move(profile_id), intensity_}, Persist{}}};
}

std::optional<std::string> SystemwideController::suggest_default_profile(
    OutputClass output_class, const std::vector<ProfileMeta>& profiles) const {
    if (output_class == OutputClass::Other) return std::nullopt;
    const ProfileKind wanted = output_class == OutputClass::Headphones ? ProfileKind::Headphone : ProfileKind::Room;
    const auto& recent = state_.recent_profiles.items;
    const auto by_id = [](const std::string& id) { return [&id](const ProfileMeta& meta) { return meta.id == id; }; };

    // Recently used profiles first, most recent first, each as its first entry in `profiles`.
    for (const auto& id : recent) {
        const auto entry = std::find_if(profiles.begin(), profiles.end(), by_id(id));
        if (entry != profiles.end() && entry->kind == wanted) return entry->id;
    }
    // Then the others in the given order.
    for (const auto& meta : profiles) {
        const bool is_recent = std::find(recent.begin(), recent.end(), meta.id) != recent.end();
        if (!is_recent && meta.kind == wanted) return meta.id;
    }
    return std::nullopt;
}

}  // namespace sonmerith::core
