#pragma once

// The window, the activation policy and the events of the window and of the event loop.

#include <cstdint>
#include <string>

namespace sonmerith::shell {

// A window by label, showing the stored pages on the scheme `sonmerith://`.
struct WindowSpec {
    std::string label;             // "main"
    std::string title;
    std::string page;              // start page, relative to the scheme's root: "index.html"
    std::uint32_t width = 1280;    // content size in logical pixels
    std::uint32_t height = 820;
    std::uint32_t min_width = 960;
    std::uint32_t min_height = 600;
    bool visible = false;          // created hidden; shown only when asked
    bool centred = true;
    bool resizable = true;
    bool file_drop = true;         // dropped files reach only the page's own handlers
};

// The URL scheme of the stored pages; documents from anywhere else get no shell operation.
inline constexpr const char* page_scheme = "sonmerith";

// Regular: the window has its taskbar entry while shown. Accessory: tray icon only.
enum class ActivationPolicy { Regular, Accessory };

enum class WindowEventKind { CloseRequested, Focused, Unfocused };

// Delivered to the window-event handler on the UI thread. For CloseRequested the handler may
// set `prevent_close`; the window then stays (the handler usually hides it).
struct WindowEvent {
    std::string label;
    WindowEventKind kind = WindowEventKind::CloseRequested;
    bool prevent_close = false;
};

enum class RunEventKind {
    Ready,          // the loop runs; the set-up step has returned
    ExitRequested,  // something asked to end the loop (tray quit, signal, last window)
    Exit,           // the loop is ending: the last event before run() returns
    Reopen,         // the desktop asked the running program to show itself again
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    int exit_code = 0;  // for ExitRequested and Exit
};

}  // namespace sonmerith::shell
