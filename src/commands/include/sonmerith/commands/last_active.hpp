#pragma once

// The profile that was last active, as the sidecar (or the tray's fallback) recorded it in
// "runtime/last_active.json" of the data directory.

#include <filesystem>
#include <optional>
#include <string>

namespace sonmerith::commands {

// The "profile" text of the record without a trailing ".sonmerith"; none when the file is
// missing, unreadable, not JSON, or has no such text.
std::optional<std::string> read_app_last_active(const std::filesystem::path& data_dir);

}  // namespace sonmerith::commands
