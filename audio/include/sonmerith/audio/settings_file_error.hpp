#pragma once

// Why the settings file could not be saved: the step that failed, the path it worked on and
// the system's reason. display() gives the text the executor passes on as its persist error.
//
//   display(SettingsFileError::write("/d/systemwide.json.tmp", "No space left on device"))
//       → write /d/systemwide.json.tmp: No space left on device

#include <string>

namespace sonmerith::audio {

class SettingsFileError {
public:
    enum class Kind { CreateDirectory, CreateTemporary, Write, Sync, Rename };

    static SettingsFileError create_directory(std::string dir, std::string cause) {
        return {Kind::CreateDirectory, std::move(dir), {}, std::move(cause)};
    }
    static SettingsFileError create_temporary(std::string temporary, std::string cause) {
        return {Kind::CreateTemporary, std::move(temporary), {}, std::move(cause)};
    }
    static SettingsFileError write(std::string temporary, std::string cause) {
        return {Kind::Write, std::move(temporary), {}, std::move(cause)};
    }
    static SettingsFileError sync(std::string temporary, std::string cause) {
        return {Kind::Sync, std::move(temporary), {}, std::move(cause)};
    }
    static SettingsFileError rename(std::string temporary, std::string file, std::string cause) {
        return {Kind::Rename, std::move(temporary), std::move(file), std::move(cause)};
    }

    Kind kind() const { return kind_; }
    // The directory or temporary file the step worked on.
    const std::string& path() const { return path_; }
    // The settings file a rename aimed at; empty for the other steps.
    const std::string& target() const { return target_; }
    // The system's reason, as its error text.
    const std::string& cause() const { return cause_; }

    friend bool operator==(const SettingsFileError&, const SettingsFileError&) = default;

private:
    SettingsFileError(Kind kind, std::string path, std::string target, std::string cause)
        : kind_(kind), path_(std::move(path)), target_(std::move(target)), cause_(std::move(cause)) {}

    Kind kind_;
    std::string path_;
    std::string target_;
    std::string cause_;
};

// "create {dir}: {cause}", "create {tmp}: {cause}", "write {tmp}: {cause}",
// "sync {tmp}: {cause}", "rename {tmp} -> {file}: {cause}".
std::string display(const SettingsFileError& error);

}  // namespace sonmerith::audio
