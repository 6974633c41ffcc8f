#include "sonmerith/audio/settings_file.hpp"

#include "sonmerith/files/read_file.hpp"
#include "sonmerith/files/replace_file.hpp"
#include "support/path_text.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>

namespace sonmerith::audio {
namespace {

constexpr std::string_view kFileName = "systemwide.json";

// Far more than any number of devices' settings takes; a larger file is not one this program
// wrote, and is left alone as an unreadable one is.
constexpr std::uint64_t kLargestSettingsFile = 16 << 20;

// The whole file, or nothing when any step of reading fails (missing, a folder, a pipe, a
// device, too large ...): read through a link as the save writes through it, and never
// waiting on a pipe.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    auto bytes = files::read_file(path, {.largest = kLargestSettingsFile});
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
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
