#pragma once

// The start-up pass: once per program start, on a thread of its own, it moves a default
// output that an earlier run left on the virtual device back to a real output, then, when the
// switch is on and the user wants it, engages the last active profile again.
//
// Lines (each handed whole, without its line feed):
//   out: "[sonmerith systemwide] startup self-heal: default output reset off Sonmerith Audio"
//   out: "[sonmerith systemwide] auto-engaged on launch"
//   err: "[sonmerith systemwide] startup self-heal failed: {error}"
//   err: "[sonmerith systemwide] auto-engage failed (staying idle): {error}"

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"

#include <filesystem>

namespace sonmerith::commands {

struct StartupLines {
    audio::LineSink out;
    audio::LineSink err;
};
// Standard output and standard error, one write per line.
StartupLines standard_startup_lines();

// Devices and the last-active record are read before the lock; a poisoned lock does not stop
// the pass.
void systemwide_startup(const SystemwideHandle& handle, const std::filesystem::path& data_dir,
                        const StartupLines& lines = standard_startup_lines());

}  // namespace sonmerith::commands
