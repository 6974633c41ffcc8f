#pragma once

// The desktop shell on GTK 3, WebKitGTK 4.1 and an AppIndicator tray: real windows under an X
// display and a D-Bus session. This header names no toolkit type; only this module's sources
// include GTK, GLib or WebKit headers.
//
// What it adds to the Shell contract:
// - The window "main" (and any other in the configuration) shows the stored pages on
//   sonmerith://localhost/, hidden until show_window, then at its content size, centred, never
//   smaller than its minimum.
// - Every document is served with the content security policy of the page server; the view
//   never leaves the app's pages (navigations elsewhere, new windows and dropped files that the
//   page does not handle go nowhere), and only app documents get the page bridge.
// - One instance per configuration identifier on the session bus: a second run hands its
//   arguments and working directory to the first and answers 0.
// - SIGINT, SIGTERM and SIGHUP end the loop as request_exit(0), and are caught until the shell
//   goes (a signal while the exit events run changes nothing), unless the program takes them
//   itself (GtkShellOptions).
// - A lost display (the X connection closed, or an X I/O error) would let the toolkit end the
//   process on the spot: the shell runs the quit's events instead (ExitRequested, then Exit,
//   exit code 1), on the thread that found the connection gone, and then ends the process
//   with exit code 1.
// - The tray is an AppIndicator: its item lives at
//   /org/ayatana/NotificationItem/<id with "-" as "_"> and its menu beside it at ".../Menu".
// - A window whose page process ends (it crashed, was killed, ran out of memory) loads its page
//   again where it was, up to three times in a row, each time with one line on standard error;
//   the new document starts afresh and reads what the native side holds. A fourth end within a
//   minute of the last reload leaves the window showing a native notice with a "Reload" button.
// - The program's temporary files (the tray's image) live in one folder per run,
//   "sonmerith-XXXXXX" in the temporary folder (TMPDIR, else /tmp): it holds only the image shown
//   now and the file "owner" naming the run's process, locked by the run while it lives, and it
//   is removed when the loop ends, after the exit events, on every way out. A run that was killed
//   cannot: the next run removes the folders whose lock it can take and whose process is gone
//   (never one of a live run, even one started in another PID namespace, nor one it cannot tell
//   is a run's).
// - The debug-level fallback line of the page server goes to GLib's debug log (shown with
//   G_MESSAGES_DEBUG=all).

#include "sonmerith/shell/shell.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::shell::gtk {

struct GtkShellOptions {
    // False for a program that takes SIGINT, SIGTERM and SIGHUP itself (from the first line of
    // its main): the shell then leaves their handling alone.
    bool take_termination_signals = true;
};

// Opens the display and prepares the shell. No display (or one that cannot be opened) is a
// failure value, never a crash. `arguments` are the process's, program name first; the
// toolkit's own option parsing never sees them.
std::expected<std::unique_ptr<Shell>, ShellError> create_gtk_shell(AppConfig config, std::vector<std::string> arguments,
                                                                   GtkShellOptions options = {});

}  // namespace sonmerith::shell::gtk
