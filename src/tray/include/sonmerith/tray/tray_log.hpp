#pragma once

// The tray's log file and the profile listing of its menu, both in the data directory.
//
//   runtime/tray.log     one line per entry: Unix time in whole seconds, a space, the message
//                        as given (not escaped), "\n". Before each line a file larger than
//                        2000000 bytes is moved to runtime/tray.log.1 (replacing an older one).
//   profiles/{id}.sonmerith
//                        the profiles the menu lists: always this folder, also when the
//                        executor loads profiles from elsewhere (SONMERITH_PROFILES_DIR), so the
//                        menu shows what this installation keeps.

#include "sonmerith/audio/line_sink.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::tray {

inline constexpr std::uintmax_t kTrayLogLimit = 2000000;

inline constexpr std::string_view kTrayLogNotRegularLine =
    "[sonmerith tray] runtime/tray.log is not a regular file \u2014 the tray's log is not written";

// Appends one line; never fails towards the caller (an unwritable data directory means that
// nothing is logged). Each call opens, appends and closes by itself: callers on several
// threads need no lock. Opening never waits: a log that is not a regular file (a named pipe, a
// device, a symbolic link, a folder) is refused, and the first refusal in the process says so on `refused`
// (standard error by default).
void tray_log(const std::filesystem::path& data_dir, std::string_view message);
void tray_log(const std::filesystem::path& data_dir, std::string_view message, const audio::LineSink& refused);

// The ids of the entries of "profiles" whose extension (after the last dot; a name that only
// begins with a dot has none) is exactly "sonmerith", in the folder's order; invalid UTF-8 in a
// name becomes U+FFFD. Empty when the folder cannot be read.
std::vector<std::string> profiles_on_disk(const std::filesystem::path& data_dir);

}  // namespace sonmerith::tray
