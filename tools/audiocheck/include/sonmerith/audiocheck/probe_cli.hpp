#pragma once

// The audio check tool's two decisions, pure, so that the exit codes scripts rely on are
// settled in one place:
//
//   format_default("usb")          → {"usb", 0}
//   format_default(nothing)        → {"", 1}
//   stranded_output_code("sonmerith.audio", running: false) → 0   (left on the virtual device)
//   stranded_output_code("sonmerith.audio", running: true)  → 1
//   stranded_output_code("usb" or nothing, either)          → 1

#include <cstdint>
#include <optional>
#include <string>

namespace sonmerith::audiocheck {

// What "--default-output-uid" prints (when not empty) and its exit code.
struct DefaultOutputAnswer {
    std::string text;
    std::int32_t exit_code = 1;

    friend bool operator==(const DefaultOutputAnswer&, const DefaultOutputAnswer&) = default;
};

// A present UID (the empty text too) is the answer with 0; none is the empty text with 1.
DefaultOutputAnswer format_default(const std::optional<std::string>& default_output_uid);

// 0 exactly when the default output is the virtual device (its UID compared byte for byte) and
// the main program is not running; 1 otherwise.
std::int32_t stranded_output_code(const std::optional<std::string>& default_output_uid, bool main_program_running);

}  // namespace sonmerith::audiocheck
