#include "sonmerith/tray/tray_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace sonmerith::tray {
namespace {

std::string valid_utf8(const std::string& bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(bytes).toUTF8String(text);
    return text;
}

std::int64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

}  // namespace

void tray_log(const std::filesystem::path& data_dir, std::string_view message) {
    tray_log(data_dir, message, audio::standard_error_lines());
}

void tray_log(const std::filesystem::path& data_dir, std::string_view message, const audio::LineSink& refused) {
    const std::filesystem::path runtime = data_dir / "runtime";
    std::error_code error;
    std::filesystem::create_directories(runtime, error);
    if (error) return;
    const std::filesystem::path file = runtime / "tray.log";
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > kTrayLogLimit) {
        std::filesystem::rename(file, runtime / "tray.log.1", error);
    }
    // Never waits: without O_NONBLOCK, opening a named pipe that nobody reads blocks until
    // someone does, and this runs on the watcher, the click workers and the UI thread. What is
    // not a regular file is refused (a pipe without a reader, a link or a folder fails the open itself,
    // anything else the check after it), said once per process.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    struct stat status{};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int why = errno;
        const bool not_regular = fd >= 0 ? !S_ISREG(status.st_mode) : (why == ENXIO || why == ELOOP || why == EISDIR);
        if (fd >= 0) ::close(fd);
        static std::atomic<bool> said = false;
        if (not_regular && !said.exchange(true)) refused(kTrayLogNotRegularLine);
        return;
    }
    std::string line = std::to_string(unix_seconds());
    line += ' ';
    line += message;
    line += '\n';
    // One write, so that lines from several threads never interleave.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::vector<std::string> profiles_on_disk(const std::filesystem::path& data_dir) {
    std::vector<std::string> ids;
    std::error_code error;
    std::filesystem::directory_iterator entries(data_dir / "profiles", error);
    if (error) return ids;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::filesystem::path name = it->path().filename();
        if (name.extension().native() != ".sonmerith") continue;
        ids.push_back(valid_utf8(name.stem().native()));
    }
    return ids;
}

}  // namespace sonmerith::tray
