#pragma once

// Where the audio layer's diagnostic lines go. Each line is handed over whole, without its
// line feed; the default writes it to standard error in one call, so that lines from several
// threads never interleave. Tests pass a sink of their own to see the lines.

#include <functional>
#include <string_view>

namespace sonmerith::audio {

using LineSink = std::function<void(std::string_view line)>;

// Writes each line and a line feed to standard error; failures to write are ignored.
const LineSink& standard_error_lines();

}  // namespace sonmerith::audio
