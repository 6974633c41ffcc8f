#pragma once

// The folders "sonmerith-XXXXXX" each run makes in the temporary folder for its tray image.
// A run that ends removes its own; one that was killed leaves it, so each run records in its
// folder which process it is, and a later run removes the folders whose process is gone.

#include <filesystem>
#include <string>

namespace sonmerith::shell::gtk {

// The file in a run's folder that names its process.
inline constexpr char kRunOwnerFile[] = "owner";

// What that file holds for this process: its pid and its start time (in clock ticks after boot,
// as /proc gives it), so that another process given the same pid later is not taken for it.
std::string own_run_record();

// Removes, under `temporary`, the run folders of processes that are gone: only a folder of this
// user (a folder, not a link) named "sonmerith-" and six letters or digits, whose owner file
// names a pid that no longer runs or now runs another process, and which holds nothing but that
// file and tray images. A folder of a live run, one without a record, or one holding anything
// else is left as it is. Errors leave the folder where they met it.
void sweep_killed_runs_folders(const std::filesystem::path& temporary) noexcept;

}  // namespace sonmerith::shell::gtk
