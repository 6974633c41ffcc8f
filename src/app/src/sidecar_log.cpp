#include "sonmerith/app/sidecar_log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonmerith::app {
namespace fs = std::filesystem;

std::unique_ptr<SidecarLog> SidecarLog::open_for_spawn(const fs::path& runtime_dir, int port, int child_pid,
                                                       std::uintmax_t rotate_bytes) {
    std::error_code error;
    fs::create_directories(runtime_dir, error);
    if (error) return nullptr;
    const fs::path log = runtime_dir / "engine-sidecar.log";
    const std::uintmax_t size = fs::file_size(log, error);
    if (!error && size > rotate_bytes) {
        fs::rename(log, runtime_dir / "engine-sidecar.log.1", error);  // a failed move is ignored
    }
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SidecarLog> opened(new SidecarLog(file));
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    opened->write(fmt::format("=== spawn port={} pid={} epoch={} ===\n", port, child_pid, seconds));
    return opened;
}

SidecarLog::~SidecarLog() { std::fclose(file_); }

void SidecarLog::write(std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), file_);
    (void)std::fflush(file_);
}

}  // namespace sonmerith::app
