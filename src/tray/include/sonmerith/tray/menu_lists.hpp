#pragma once

// The rows of the tray menu's PROFILE and OUTPUT sections: at most three each, the current
// choice first.

#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::tray {

inline constexpr std::size_t kMenuRowsPerSection = 3;

// The pinned id (never skipped), then the candidates in order that are not already listed,
// until three are listed.
std::vector<std::string> pin_then_fill(const std::optional<std::string>& pinned,
                                       const std::vector<std::string>& candidates);

// The active profile first, even when its file is gone, then the recent profiles whose files
// are on disk (exact comparison), most recent first.
std::vector<std::string> recent_profiles_on_disk(const core::SystemwideState& state,
                                                 const std::vector<std::string>& profiles_on_disk);

// The current output first, then the recent outputs not already listed, at most three.
// Whether the devices are present is not looked at.
std::vector<core::OutputSel> recent_outputs(const core::SystemwideState& state);

}  // namespace sonmerith::tray
