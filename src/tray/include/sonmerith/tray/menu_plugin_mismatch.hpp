#pragma once

// Whether the host plug-ins run another correction profile than the application, as the
// tray shows it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sonmerith::tray {

// `app_profile` and `plugin_profiles` are profile file names ("desk_eq.sonmerith") as the
// analysis sidecar reports them; a plug-in without one is left out of the list, an empty text
// counts as none. Answers none when the application runs no profile, when any plug-in runs
// exactly the application's profile, or when no plug-in runs one; otherwise the first
// plug-in's profile, without its ".sonmerith" ending, humanized: "Desk Eq".
std::optional<std::string> plugin_mismatch(std::string_view app_profile, std::span<const std::string> plugin_profiles);

}  // namespace sonmerith::tray
