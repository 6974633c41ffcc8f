#pragma once

// The error of everything that touches audio devices.
//
//   AudioError e = AudioError::device("no output");
//   display(e)     → audio device error: no output
//   debug_form(e)  → Device("no output")
//   to_json(e)     → {"kind":"device","detail":"no output"}

#include "sonmerith/core/json_write.hpp"

#include <string>
#include <string_view>

namespace sonmerith::core {

class AudioError {
public:
    enum class Kind { Unsupported, DeviceNotFound, PermissionDenied, Device, Cancelled, SwapUnavailable };

    static AudioError unsupported() { return AudioError(Kind::Unsupported, {}); }
    static AudioError device_not_found(std::string detail) {
        return AudioError(Kind::DeviceNotFound, std::move(detail));
    }
    static AudioError permission_denied() { return AudioError(Kind::PermissionDenied, {}); }
    static AudioError device(std::string detail) { return AudioError(Kind::Device, std::move(detail)); }
    static AudioError cancelled() { return AudioError(Kind::Cancelled, {}); }
    static AudioError swap_unavailable(std::string detail) {
        return AudioError(Kind::SwapUnavailable, std::move(detail));
    }

    Kind kind() const { return kind_; }
    // Empty for the variants that carry no text.
    const std::string& detail() const { return detail_; }
    bool has_detail() const;

    friend bool operator==(const AudioError&, const AudioError&) = default;

private:
    AudioError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

// The message shown to the user: "audio device error: {detail}", "cancelled", …
std::string display(const AudioError& error);
// Device("…") with the detail quoted and escaped; the variant name alone without detail.
std::string debug_form(const AudioError& error);
// {"kind": snake-case name, "detail": text (only for the variants with a detail)}
JsonValue to_json(const AudioError& error);

}  // namespace sonmerith::core
