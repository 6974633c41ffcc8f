#include "sonmerith/app/sidecar_log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonmerith::app {
namespace fs = std::filesystem;

namespace {

fs::path older_generation(const fs::path& log) {
    fs::path older = log;
    older += ".1";
    return older;
}

// The log opened for appending, created when missing; null on failure. Never waits: without
// O_NONBLOCK, opening a named pipe that nobody reads blocks until someone does. What is not a
// regular file is refused (a pipe without a reader or a link fails the open itself, anything else
// the check after it), with the line on `refused`.
std::FILE* open_for_append(const fs::path& log, const audio::LineSink& refused) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    struct stat status{};
    const bool opened = fd >= 0;
    if (!opened || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int why = errno;
        if (opened) ::close(fd);
        const bool not_regular = opened ? !S_ISREG(status.st_mode) : (why == ENXIO || why == ELOOP || why == EISDIR);
        if (not_regular && refused) refused(kSidecarLogNotRegularLine);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) ::close(fd);
    return file;
}

// The length of the open file, 0 when it cannot be read.
std::uintmax_t length_of(std::FILE* file) {
    struct stat status{};
    return ::fstat(::fileno(file), &status) == 0 && status.st_size > 0 ? static_cast<std::uintmax_t>(status.st_size)
                                                                       : 0;
}

}  // namespace

std::unique_ptr<SidecarLog> SidecarLog::open_for_spawn(const fs::path& runtime_dir, int port, int child_pid,
                                                       std::uintmax_t rotate_bytes, const audio::LineSink& refused) {
    std::error_code error;
    fs::create_directories(runtime_dir, error);
    if (error) return nullptr;
    const fs::path log = runtime_dir / "engine-sidecar.log";
    const std::uintmax_t size = fs::file_size(log, error);
    if (!error && size > rotate_bytes) {
        fs::rename(log, older_generation(log), error);  // a failed move is ignored
    }
    std::FILE* file = open_for_append(log, refused);
    if (file == nullptr) return nullptr;
    std::unique_ptr<SidecarLog> opened(new SidecarLog(file, log, length_of(file), rotate_bytes, refused));
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    opened->write(fmt::format("=== spawn port={} pid={} epoch={} ===\n", port, child_pid, seconds));
    return opened;
}

SidecarLog::~SidecarLog() {
    if (file_ != nullptr) std::fclose(file_);
}

void SidecarLog::write(std::string_view text) {
    if (file_ == nullptr) return;
    size_ += std::fwrite(text.data(), 1, text.size(), file_);
    (void)std::fflush(file_);
    if (size_ > rotate_bytes_) rotate();
}

void SidecarLog::rotate() {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code error;
    fs::rename(path_, older_generation(path_), error);
    // A log that cannot be moved aside would grow without a bound: it stays closed instead.
    if (error) return;
    file_ = open_for_append(path_, refused_);
    size_ = file_ != nullptr ? length_of(file_) : 0;
}

}  // namespace sonmerith::app
