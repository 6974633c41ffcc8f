#include "sonmerith/app/startup_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace sonmerith::app {
namespace {

// Opened at the first mark, kept for the process's life. -1: no trace.
int trace_file() {
    static const int fd = [] {
        const char* path = std::getenv("SONMERITH_STARTUP_TRACE");
        if (path == nullptr || *path == '\0') return -1;
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

}  // namespace

void startup_mark(std::string_view mark) {
    const int fd = trace_file();
    if (fd < 0) return;
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // One write per line: marks of several threads never interleave.
    std::string line = std::to_string(now);
    line.push_back(' ');
    line.append(mark);
    line.push_back('\n');
    (void)!::write(fd, line.data(), line.size());
}

}  // namespace sonmerith::app
