#pragma once

// The program's one shutdown sequence, run by the exit event on the UI thread:
//   1. shutting_down is set: the sidecar start-up spawns no further child.
//   2. The system-wide executor's lock is only tried, never waited for, until the deadline:
//      taken, correction that runs is turned off when the user asked for that
//      ("[sonmerith systemwide] exit auto-revert…"); still busy at the deadline, the running
//      bridge is stopped directly, which hands the default output back whatever the
//      preference says ("[sonmerith systemwide] exit: executor busy >3s — …"). Until the
//      system-wide start-up pass has ended, the executor counts as busy: a quit that comes
//      before the pass has engaged correction from the previous run's settings (a signal
//      held since start-up, a display lost at once) must not let it engage after the exit.
//   3. The sidecar child is taken out under startup_cs and stopped
//      ("[sonmerith] Shutting down engine sidecar...").
// No failure stops the sequence: the sidecar is stopped in every case. Right after it, on every
// way out, the GTK shell removes the run's folder of temporary files (gtk_shell.hpp): the
// program ends with _Exit, so nothing is left for destructors.

#include "sonmerith/app/console.hpp"
#include "sonmerith/app/engine_supervisor.hpp"
#include "sonmerith/app/shell_timings.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/hal/time_source.hpp"

#include <atomic>
#include <memory>

namespace sonmerith::app {

struct ExitParts {
    ShellTimings timings;
    hal::TimeSource* time = nullptr;
    Console console;
    std::shared_ptr<SidecarLifecycle> lifecycle;
    std::shared_ptr<EngineProcess> process;          // null when not registered
    std::shared_ptr<commands::SystemwideHandle> systemwide;  // null when not registered
    // Set once the system-wide start-up pass has ended; null when there is none to wait for.
    std::shared_ptr<const std::atomic<bool>> startup_pass_done;
};

void run_exit_sequence(const ExitParts& parts);

}  // namespace sonmerith::app
