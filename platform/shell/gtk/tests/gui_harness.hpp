#pragma once

// What the GUI tests share: a configuration like the program's (window "main", the test
// pages, a grant of the page operations), a run of the real shell with a watchdog, the page's
// reports, and the X tools that judge what is on the screen.

#include "sonmerith/shell/gtk/gtk_shell.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::shell::gtk::test {

inline constexpr const char* window_title = "Sonmerith \u2014 Room Calibration";

// The configuration with the stored test pages; `page` is the main window's start page.
AppConfig test_config(std::string page = "index.html");

// Runs `shell` until something ends the loop, ending it with code 99 (and a failed test) after
// `limit`. Answers the exit code.
int run_with_watchdog(Shell& shell, ShellHooks hooks, std::chrono::seconds limit = std::chrono::seconds(60));

// The shell, or a failed test.
std::unique_ptr<Shell> make_shell(AppConfig config, std::vector<std::string> arguments = {"sonmerith"});

// An invoke handler that takes "report" (stores its arguments, ends the loop) and hands every
// other command to `other` (or back unhandled).
InvokeHandler report_handler(Shell*& shell, std::optional<Json>& report, InvokeHandler other = {});

// What xwininfo says of the window with `title`: absent when it does not exist.
struct WindowInfo {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};
std::optional<WindowInfo> window_info(const std::string& title);

// The minimum size the window asks of a window manager (its WM_NORMAL_HINTS), as xprop reads it.
struct MinimumSize {
    int width = 0, height = 0;
};
std::optional<MinimumSize> minimum_size(const std::string& title);

// Counts of pixels with the given 0xRRGGBB colours in an xwd screenshot of the whole screen.
std::map<std::uint32_t, std::size_t> screen_colour_counts(const std::vector<std::uint32_t>& colours);

// Repeats `probe` on the UI thread every 50 ms until it answers true.
void poll_on_ui(Shell& shell, std::function<bool()> probe);

}  // namespace sonmerith::shell::gtk::test
