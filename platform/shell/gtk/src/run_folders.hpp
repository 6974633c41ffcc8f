#pragma once

// The folders "sonmerith-XXXXXX" each run makes in the temporary folder for its tray image.
// A run that ends removes its own; one that was killed leaves it, so each run holds a lock on
// an owner file in its folder for as long as it runs, and a later run removes the folders whose
// lock it can take. The kernel drops the lock with the process, and a lock is seen from every
// PID namespace that shares the folder: a run started in a sandbox, which cannot see the other
// runs' processes, still sees that they hold their locks.

#include <filesystem>
#include <string>

namespace sonmerith::shell::gtk {

// The file in a run's folder that names its process.
inline constexpr char kRunOwnerFile[] = "owner";

// What that file holds for this process: its pid and its start time (in clock ticks after boot,
// as /proc gives it), so that another process given the same pid later is not taken for it.
std::string own_run_record();

// Creates the owner file in the run's `folder`, takes a write lock on it (an open file
// description lock, which no other descriptor of this process can drop) and then writes
// own_run_record(), so that the record is never seen without the lock. The lock lasts as long
// as the returned descriptor stays open; -1 when the file could not be made or locked.
int hold_run_owner(const std::filesystem::path& folder) noexcept;

// Removes, under `temporary`, the run folders of processes that are gone: only a folder of this
// user (a folder, not a link) named "sonmerith-" and six letters or digits, whose owner file
// holds a record whose pid no longer runs (or now runs another process) and whose lock nobody
// holds, and which holds nothing but that file and tray images. The lock is taken for the
// removal, so no run can take the folder back meanwhile. A folder whose lock is held, whose
// record names a live run, one without a record, or one holding anything else is left as it
// is. Errors leave the folder where they met it.
void sweep_killed_runs_folders(const std::filesystem::path& temporary) noexcept;

}  // namespace sonmerith::shell::gtk
