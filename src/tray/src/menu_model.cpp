/*
 * Builds the tray menu as a list of typed items from one snapshot. The items are added from top to
 * bottom as they will appear, and the routing state together with bypass decides the status text,
 * the toggle and which controls are enabled. With the flag off only open and quit remain, and
 * starting() gives a fixed menu that needs no snapshot. The order matters beyond looks, because
 * render_menu numbers the profile and output rows in the order it meets them. The watcher compares
 * these items with the ones it posted last, so a label that changed without cause would make it
 * post again.
 */
#include "sonmerith/tray/menu_model.hpp"

#include "sonmerith/core/numbers.hpp"
#include "sonmerith/tray/menu_labels.hpp"
#include "sonmerith/tray/menu_lists.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace sonmerith::tray {
namespace {

using Routing = core::RoutingState::Kind;

// Stands in for a profile or output that the state does not name while correction is engaging or
// on.
constexpr const char* kNothingChosen = "—";

bool engaged(const MenuSnapshot& snapshot) { return snapshot.routing.is(Routing::Engaged); }

// Correction is (or is about to be) audible: the status detail names what is playing.
bool correcting(const MenuSnapshot& snapshot) {
    // Bypass counts only once engaged; while engaging, the detail names the profile and output
    // even if bypass is set.
    return snapshot.routing.is(Routing::Engaging) || (engaged(snapshot) && !snapshot.bypass);
}

std::string status_label(const MenuSnapshot& snapshot) {
    switch (snapshot.routing.kind()) {
        case Routing::Idle: return "Correction off";
        case Routing::Engaging: return "Correction engaging…";
        case Routing::Engaged: return snapshot.bypass ? "Correction off" : "Correction on";
        case Routing::Reverting: return "Correction reverting…";
    }
    // Reached only if kind() returns a value outside the cases above.
    return "Correction off";
}

std::string status_detail(const MenuSnapshot& snapshot) {
    // Covers idle, reverting and engaged with bypass, so in those states neither profile nor
    // intensity is shown.
    if (!correcting(snapshot)) return "You're hearing your raw room";
    const core::SystemwideState& state = snapshot.state;
    const std::string profile = state.active_profile ? humanize_slug(*state.active_profile) : kNothingChosen;
    const std::string output = state.current_output ? output_label(*state.current_output) : kNothingChosen;
    // With profile "desk-left", device "usb-dac" on channels 2 and 3 and intensity 7, this reads
    // "Desk Left · Usb Dac (3 & 4) · Intensity 7".
    return fmt::format("{} · {} · Intensity {}", profile, output, snapshot.intensity);
}

// What "turn on" engages from idle: the active profile, else the most recent one.
std::optional<std::string> engage_candidate(const core::SystemwideState& state) {
    if (state.active_profile) return state.active_profile;
    if (!state.recent_profiles.items.empty()) return state.recent_profiles.items.front();
    return std::nullopt;
}

// The label names what a click will do, not the present state. On and Off only switch bypass on a
// route that is already engaged, while Engage has to set up a route, so the action must match the
// routing state.
MenuItem::Toggle toggle(const MenuSnapshot& snapshot) {
    switch (snapshot.routing.kind()) {
        case Routing::Engaged:
            if (snapshot.bypass) return {"Turn Correction On", true, ToggleAction::On};
            return {"Turn Correction Off", true, ToggleAction::Off};
        // The row already shows the coming "off" choice but stays disabled until the route is
        // engaged.
        case Routing::Engaging: return {"Turn Correction Off", false, ToggleAction::Off};
        case Routing::Idle:
        case Routing::Reverting: break;
    }
    const std::optional<std::string> candidate = engage_candidate(snapshot.state);
    // Both are required: a remembered profile id is not enough when the snapshot says there are no
    // profiles.
    if (!candidate || !snapshot.has_profiles) {
        return {"Turn Correction On — no profile yet", false, ToggleAction::Engage};
    }
    // While reverting the offer is shown but cannot be taken until the revert is done.
    return {fmt::format("Turn Correction On — {}", humanize_slug(*candidate)), snapshot.routing.is(Routing::Idle),
            ToggleAction::Engage};
}

std::string dim_label(double amount_db) {
    // The minus sign is part of the text, so the number's own sign is removed first: −20.0 and
    // 20.0 both read "Dim −20 dB".
    return fmt::format("Dim −{} dB", core::round_half_away<std::int64_t>(std::fabs(amount_db)));
}

void add_profile_section(std::vector<MenuItem>& items, const MenuSnapshot& snapshot) {
    items.emplace_back(MenuItem::Header{"PROFILE"});
    if (!snapshot.has_profiles) {
        items.emplace_back(MenuItem::Hint{"Create one in Sonmerith…"});
        return;
    }
    const std::optional<std::string>& active = snapshot.state.active_profile;
    for (std::string& id : recent_profiles_on_disk(snapshot.state, snapshot.profiles_on_disk)) {
        // The check mark and the label both read id, so they are made before the item takes it by
        // move. With no active profile no row is checked, since an empty optional equals no
        // string.
        const bool checked = active == id;
        std::string label = humanize_slug(id);
        items.emplace_back(MenuItem::Profile{std::move(id), std::move(label), checked});
    }
}

void add_output_section(std::vector<MenuItem>& items, const MenuSnapshot& snapshot) {
    // There is no hint row here as in the profile section: with no current and no recent output
    // the header stands alone.
    items.emplace_back(MenuItem::Header{"OUTPUT"});
    const std::optional<core::OutputSel>& current = snapshot.state.current_output;
    for (core::OutputSel& sel : recent_outputs(snapshot.state)) {
        const bool checked = current == sel;
        std::string label = output_label(sel);
        items.emplace_back(MenuItem::Output{std::move(sel), std::move(label), checked});
    }
}

void add_open_and_quit(std::vector<MenuItem>& items, std::optional<std::string> quit_detail) {
    items.emplace_back(MenuItem::Open{"Open Sonmerith…"});
    items.emplace_back(MenuItem::Separator{});
    items.emplace_back(MenuItem::Quit{"Quit Sonmerith", std::move(quit_detail)});
}

// Quitting while engaged ends the correction only with auto-revert; say which.
std::optional<std::string> quit_detail(const MenuSnapshot& snapshot) {
    // A bypassed route still counts as engaged, so the detail is shown then as well.
    if (!engaged(snapshot)) return std::nullopt;
    return snapshot.auto_revert ? "audio reverts" : "audio stays on Sonmerith Audio";
}

}  // namespace

MenuModel MenuModel::from(const MenuSnapshot& snapshot) {
    MenuModel model;
    std::vector<MenuItem>& items = model.items;
    // Returns before any profile or output row is added, so the rendered menu's row maps are
    // empty.
    if (!snapshot.flag_enabled) {
        add_open_and_quit(items, std::nullopt);
        return model;
    }

    items.emplace_back(MenuItem::Status{status_label(snapshot)});
    items.emplace_back(MenuItem::Info{status_detail(snapshot)});
    if (engaged(snapshot) && snapshot.mute) {
        items.emplace_back(MenuItem::Info{"Muted while re-targeting — finish or cancel in Sonmerith"});
    }
    // Whether a note is still recent enough is not decided here; a note present in the snapshot is
    // shown.
    if (snapshot.action_note) items.emplace_back(MenuItem::Info{*snapshot.action_note});
    if (snapshot.plugin_mismatch) {
        items.emplace_back(MenuItem::Info{"Plug-in on a different profile: " + *snapshot.plugin_mismatch});
    }
    items.emplace_back(toggle(snapshot));

    // Dim, Mono and Intensity follow the engaged state alone and so stay usable under bypass.
    // Profile and output rows carry no such flag and are rendered enabled in every state.
    const bool live_controls = engaged(snapshot);
    items.emplace_back(MenuItem::Check{dim_label(snapshot.dim_amount_db), CheckKind::Dim, snapshot.dim, live_controls});
    items.emplace_back(MenuItem::Check{"Mono", CheckKind::Mono, snapshot.mono, live_controls});
    items.emplace_back(MenuItem::Separator{});
    add_profile_section(items, snapshot);
    items.emplace_back(MenuItem::Separator{});
    add_output_section(items, snapshot);
    items.emplace_back(MenuItem::Intensity{snapshot.intensity, live_controls});
    items.emplace_back(MenuItem::Separator{});
    add_open_and_quit(items, quit_detail(snapshot));
    return model;
}

MenuModel MenuModel::starting() {
    MenuModel model;
    model.items.emplace_back(MenuItem::Status{"Starting…"});
    model.items.emplace_back(MenuItem::Separator{});
    add_open_and_quit(model.items, std::nullopt);
    return model;
}

}  // namespace sonmerith::tray
