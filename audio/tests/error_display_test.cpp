// Every error type of the audio layer names its kind and displays the system's fixed text;
// the command layer passes display() on to the user unchanged.

#include "sonmerith/audio/settings_file_error.hpp"
#include "sonmerith/audio/systemwide_error.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace sonmerith::audio {
namespace {

using core::AudioError;

// One expected outcome: an error from any of the three types, with the kind and text it must
// report. The variant lets a single table hold them all, and each initialiser picks the
// alternative of its own type.
struct Row {
    std::variant<AudioError, SystemwideError, SettingsFileError> error;
    // An int because the three Kind enums are unrelated types. The number means something only
    // together with the alternative held in error, since two enums may share a value.
    int kind;  // the Kind enumerator's value of the error's own type
    std::string display;
};

// Takes any type with a kind() that converts to int, so one comparison serves all three error
// types.
int kind_of(const auto& error) { return static_cast<int>(error.kind()); }

TEST(ErrorDisplay, EveryKindHasItsFixedText) {
    using A = AudioError::Kind;
    using S = SystemwideError::Kind;
    using F = SettingsFileError::Kind;
    // Parameterised kinds are checked with their details filled in. A bridge failure embeds the
    // wrapped AudioError in its debug form, not its display text: device("say \"hi\"") comes out
    // as Device("say \"hi\"") with the inner quotes escaped, while cancelled() is just Cancelled.
    // A new kind needs a row here, as the loop sees only what is listed.
    const std::vector<Row> rows = {
        {AudioError::unsupported(), int(A::Unsupported), "native audio is not supported on this platform"},
        {AudioError::device_not_found("usb"), int(A::DeviceNotFound), "audio device not found: usb"},
        {AudioError::permission_denied(), int(A::PermissionDenied), "microphone access denied"},
        {AudioError::device("no output"), int(A::Device), "audio device error: no output"},
        {AudioError::device(""), int(A::Device), "audio device error: "},
        {AudioError::cancelled(), int(A::Cancelled), "cancelled"},
        {AudioError::swap_unavailable("systemwide drift bridge not running"), int(A::SwapUnavailable),
         "profile hot-swap unavailable: systemwide drift bridge not running"},

        {SystemwideError::bridge_failed(AudioError::device("say \"hi\"")), int(S::BridgeFailed),
         "systemwide bridge error: Device(\"say \\\"hi\\\"\")"},
        {SystemwideError::bridge_failed(AudioError::cancelled()), int(S::BridgeFailed),
         "systemwide bridge error: Cancelled"},
        {SystemwideError::profile_unavailable("profile \"x\" did not resolve to a .sonmerith path"),
         int(S::ProfileUnavailable), "systemwide profile error: profile \"x\" did not resolve to a .sonmerith path"},
        {SystemwideError::persist_failed("sync /d/systemwide.json.tmp: Invalid argument"), int(S::PersistFailed),
         "systemwide persist error: sync /d/systemwide.json.tmp: Invalid argument"},
        {SystemwideError::swap_load_failed("audio device error: failed to load profile: /p/b.sonmerith"),
         int(S::SwapLoadFailed),
         "profile hot-swap load failed (previous profile kept running): audio device error: failed to load profile: "
         "/p/b.sonmerith"},

        {SettingsFileError::create_directory("/d", "Permission denied"), int(F::CreateDirectory),
         "create /d: Permission denied"},
        {SettingsFileError::create_temporary("/d/systemwide.json.tmp", "Read-only file system"),
         int(F::CreateTemporary), "create /d/systemwide.json.tmp: Read-only file system"},
        {SettingsFileError::write("/d/systemwide.json.tmp", "No space left on device"), int(F::Write),
         "write /d/systemwide.json.tmp: No space left on device"},
        {SettingsFileError::sync("/d/systemwide.json.tmp", "Invalid argument"), int(F::Sync),
         "sync /d/systemwide.json.tmp: Invalid argument"},
        {SettingsFileError::rename("/d/systemwide.json.tmp", "/d/systemwide.json", "Is a directory"), int(F::Rename),
         "rename /d/systemwide.json.tmp -> /d/systemwide.json: Is a directory"},
    };
    for (const Row& row : rows) {
        // The generic lambda is compiled once per alternative, so kind() and display() resolve on
        // the concrete type. A type added to the variant must offer both.
        std::visit(
            [&](const auto& error) {
                // The expected text is streamed to identify the row, because two bare integers
                // would not. Both checks are EXPECT, so one mismatch doesn't hide later rows.
                EXPECT_EQ(kind_of(error), row.kind) << row.display;
                EXPECT_EQ(display(error), row.display);
            },
            row.error);
    }
}

}  // namespace
}  // namespace sonmerith::audio
