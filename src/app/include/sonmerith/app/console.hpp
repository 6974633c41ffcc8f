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

// A duration in seconds as the console prints it: "30", "0.5".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace sonmerith::app
