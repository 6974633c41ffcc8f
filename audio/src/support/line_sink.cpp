/*
 * Provides the shared log sink that writes each line to standard error with write(2), retrying
 * until the whole line is out or an error ends it.
 */
#include "sonmerith/audio/line_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace sonmerith::audio {
namespace {

void write_to_stderr(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    // The newline joins the text in one buffer, so a line normally leaves in a single write
    // instead of two that others could split.
    text += '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        // EINTR means a signal came before any byte was written, so the same remainder is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // logging failures are ignored
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

const LineSink& standard_error_lines() {
    static const LineSink sink = write_to_stderr;
    return sink;
}

}  // namespace sonmerith::audio
