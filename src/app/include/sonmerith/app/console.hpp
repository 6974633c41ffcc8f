#pragma once

// Where the program's console lines go. Each line is handed whole, without its line feed; the
// standard console writes it with its line feed in one call, so lines of several threads never
// interleave. Tests pass sinks of their own.

#include "sonmerith/audio/line_sink.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace sonmerith::app {

struct Console {
    audio::LineSink out;
    audio::LineSink err;
};

// Standard output and standard error.
Console standard_console();

// `bytes` as text: every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string lenient_text(std::string_view bytes);

// A line another program wrote, as text that shows what it holds but cannot act on a terminal
// or on a reader of the log: lenient_text, then every control character but the tab (C0, DEL,
// C1) and every character that breaks or reorders a line on display (U+2028, U+2029, the
// bidirectional marks, embeddings, overrides and isolates) written out as a visible escape:
// "\x1b" for those below U+0080, "\u009b" for the others.
std::string relayed_text(std::string_view bytes);

// A duration in seconds as the console prints it: "30", "0.5".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace sonmerith::app
