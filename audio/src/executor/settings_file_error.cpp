/*
 * Turns a failed settings save into one line naming the step, the path and the cause; both
 * creating steps share the wording "create".
 */
#include "sonmerith/audio/settings_file_error.hpp"

namespace sonmerith::audio {

std::string display(const SettingsFileError& error) {
    using Kind = SettingsFileError::Kind;
    switch (error.kind()) {
        case Kind::CreateDirectory:
        case Kind::CreateTemporary: return "create " + error.path() + ": " + error.cause();
        case Kind::Write: return "write " + error.path() + ": " + error.cause();
        case Kind::Sync: return "sync " + error.path() + ": " + error.cause();
        // Rename alone names two paths: "rename a.tmp -> a: cause".
        case Kind::Rename: return "rename " + error.path() + " -> " + error.target() + ": " + error.cause();
    }
    return {};
}

}  // namespace sonmerith::audio
