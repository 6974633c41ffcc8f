/*
 * Compares the app's profile with those the plug-ins report and returns a readable label for the
 * first other one, or nothing when there is no mismatch to show.
 */
#include "sonmerith/tray/menu_plugin_mismatch.hpp"

#include "sonmerith/tray/menu_labels.hpp"

#include <algorithm>

namespace sonmerith::tray {

std::optional<std::string> plugin_mismatch(std::string_view app_profile, std::span<const std::string> plugin_profiles) {
    if (app_profile.empty()) return std::nullopt;
    // One matching plug-in is enough, whatever the others report. Whole strings are compared, so
    // "desk" does not match "desk.sonmerith".
    if (std::ranges::find(plugin_profiles, app_profile) != plugin_profiles.end()) return std::nullopt;
    const auto first = std::ranges::find_if(plugin_profiles, [](const std::string& p) { return !p.empty(); });
    if (first == plugin_profiles.end()) return std::nullopt;

    constexpr std::string_view kProfileExtension = ".sonmerith";
    std::string_view id = *first;
    // The extension is dropped for display only: "desk-left.sonmerith" becomes "Desk Left".
    if (id.ends_with(kProfileExtension)) id.remove_suffix(kProfileExtension.size());
    return humanize_slug(id);
}

}  // namespace sonmerith::tray
