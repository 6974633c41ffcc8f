#pragma once

// The native save panel.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::shell {

struct SaveFilter {
    std::string name;                     // "Sonmerith"
    std::vector<std::string> extensions;  // without the dot
};

struct SavePanelRequest {
    std::string preset_name;              // the whole suggested file name
    std::optional<SaveFilter> filter;     // none: every file
    // No title, no starting folder and no parent window are given: the toolkit's defaults.
};

// Called once with the chosen path (the panel asks before replacing an existing file), or
// nothing when the user cancelled. May be dropped without a call when the panel is torn down
// unanswered (the program is ending); callers see their channel close.
using SavePanelAnswer = std::move_only_function<void(std::optional<std::filesystem::path>)>;

}  // namespace sonmerith::shell
