#include "sonmerith/audio/settings_file.hpp"

#include "sonmerith/files/replace_file.hpp"
#include "support/path_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

namespace sonmerith::audio {
namespace {

constexpr std::string_view kFileName = "systemwide.json";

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

    // The temporary's name is fixed, so what stands there is a leftover of an interrupted save
    // or something planted: it is removed (a link is never followed) and created afresh.
    auto replaced = files::replace_file(paths.file, paths.temporary.filename(), text);
    if (replaced) return {};
    const files::ReplaceError& failure = replaced.error();
    const std::string temporary = path_text(paths.temporary);
    switch (failure.step) {
        case files::ReplaceStep::OpenFolder:
            return std::unexpected(SettingsFileError::create_directory(path_text(data_dir), failure.reason()));
        case files::ReplaceStep::Create:
            return std::unexpected(SettingsFileError::create_temporary(temporary, failure.reason()));
        case files::ReplaceStep::Write: return std::unexpected(SettingsFileError::write(temporary, failure.reason()));
        case files::ReplaceStep::Sync: return std::unexpected(SettingsFileError::sync(temporary, failure.reason()));
        case files::ReplaceStep::Rename: break;
    }
    return std::unexpected(SettingsFileError::rename(temporary, path_text(paths.file), failure.reason()));
}

}  // namespace sonmerith::audio
