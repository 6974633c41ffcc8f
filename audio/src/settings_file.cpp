#include "sonmerith/audio/settings_file.hpp"

#include "path_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

namespace sonmerith::audio {
namespace {

constexpr std::string_view kFileName = "systemwide.json";

// The system's text for errno, read before anything else can change it.
std::string last_error_text() {
    const int error = errno;
    return std::system_category().message(error);
}

// Closes the descriptor on every path out of the save.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The whole file, or nothing when any step of reading fails (missing, a directory, ...).
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sets errno when it fails.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

SettingsFilePaths settings_file_paths(const std::filesystem::path& data_dir) {
    const std::filesystem::path file = data_dir / kFileName;
    return {file, data_dir / "systemwide.json.tmp", data_dir / "systemwide.json.corrupt"};
}

core::SystemwideSettings load_settings_file(const std::filesystem::path& data_dir, const LineSink& log) {
    const SettingsFilePaths paths = settings_file_paths(data_dir);
    const std::optional<std::string> bytes = read_whole_file(paths.file);
    if (!bytes) return {};

    auto settings = core::parse_settings_file(*bytes);
    if (settings) return std::move(*settings);

    // Kept for inspection; a later start must not trip over it again. When the move fails the
    // file stays, and the next start reports it once more.
    std::error_code ignored;
    std::filesystem::rename(paths.file, paths.corrupt, ignored);
    log("[systemwide] " + path_text(paths.file) + " unparseable (" + settings.error().message + "); moved to " +
        path_text(paths.corrupt) + " and starting from defaults");
    return {};
}

std::expected<void, SettingsFileError> save_settings_file(const std::filesystem::path& data_dir,
                                                          const core::SystemwideSettings& settings) {
    const SettingsFilePaths paths = settings_file_paths(data_dir);

    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return std::unexpected(SettingsFileError::create_directory(path_text(data_dir), error.message()));

    // Our JSON writer cannot fail: text that is not UTF-8 is written as U+FFFD.
    const std::string text = core::settings_file_text(settings);

    const std::string temporary = path_text(paths.temporary);
    using Step = SettingsFileError (*)(std::string, std::string);
    const auto failed = [&temporary](Step step) { return std::unexpected(step(temporary, last_error_text())); };
    FileDescriptor file(::open(paths.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.is_open()) return failed(SettingsFileError::create_temporary);
    if (!write_all(file.get(), text)) return failed(SettingsFileError::write);
    if (::fsync(file.get()) != 0) return failed(SettingsFileError::sync);
    file.close();

    if (::rename(paths.temporary.c_str(), paths.file.c_str()) != 0) {
        return std::unexpected(SettingsFileError::rename(temporary, path_text(paths.file), last_error_text()));
    }
    return {};
}

}  // namespace sonmerith::audio
