#pragma once

// Whether the main program runs, by its process name, as the system's process search sees it.
//
// The search program is started directly (no shell, no PATH lookup) with the two arguments
// "-x" and "sonmerith" — an exact match on the process name — its standard output and error
// on the null device and its standard input inherited, and is waited for without a time-out.
// Exit status 0 means running; any other status, or an end by a signal, means not running. A
// search that cannot be started or waited for counts as running: a wrong "not running" would let
// a script move the sound away from a program that is still playing it.

#include <filesystem>

namespace sonmerith::audiocheck {

// The system's process search; the tool never starts another program.
inline constexpr char kProcessSearch[] = "/usr/bin/pgrep";
// The main program's process name.
inline constexpr char kMainProgramName[] = "sonmerith";

// True when the search exits with 0 or cannot be started or waited for; false when it exits
// with any other status or is ended by a signal. `search_program` is kProcessSearch in the tool.
bool main_program_running(const std::filesystem::path& search_program);

}  // namespace sonmerith::audiocheck
