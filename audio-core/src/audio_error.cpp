/*
 * Turns an AudioError into a sentence for display, a diagnostic form and a JSON object. All three
 * take their wording from one table looked up by kind, and all ask has_detail() whether the detail
 * string belongs in the result.
 */
#include "sonmerith/core/audio_error.hpp"

#include "sonmerith/core/diagnostic.hpp"

#include <fmt/format.h>

namespace sonmerith::core {
namespace {

struct KindTexts {
    std::string_view name;     // diagnostic form
    std::string_view json;     // "kind"
    std::string_view display;  // {} stands for the detail
};

KindTexts texts(AudioError::Kind kind) {
    switch (kind) {
        case AudioError::Kind::Unsupported:
            return {"Unsupported", "unsupported", "native audio is not supported on this platform"};
        case AudioError::Kind::DeviceNotFound:
            return {"DeviceNotFound", "device_not_found", "audio device not found: {}"};
        case AudioError::Kind::PermissionDenied:
            return {"PermissionDenied", "permission_denied", "microphone access denied"};
        case AudioError::Kind::Device: return {"Device", "device", "audio device error: {}"};
        case AudioError::Kind::Cancelled: return {"Cancelled", "cancelled", "cancelled"};
        case AudioError::Kind::SwapUnavailable:
            return {"SwapUnavailable", "swap_unavailable", "profile hot-swap unavailable: {}"};
    }
    // A kind that no case names takes the Device texts instead of running off the end of the
    // function.
    return {"Device", "device", "audio device error: {}"};
}

}  // namespace

// Has to agree with the table: the kinds listed here are those whose display text contains {}. A
// new kind with a placeholder must be added in both places, or its detail is dropped and the
// braces are shown as they stand.
bool AudioError::has_detail() const {
    return kind_ == Kind::DeviceNotFound || kind_ == Kind::Device || kind_ == Kind::SwapUnavailable;
}

std::string display(const AudioError& error) {
    const auto display_text = texts(error.kind()).display;
    if (!error.has_detail()) return std::string(display_text);
    // The pattern is picked at run time, so fmt::runtime is needed to get past fmt's compile-time
    // check.
    return fmt::format(fmt::runtime(display_text), error.detail());
}

std::string debug_form(const AudioError& error) {
    const auto name = texts(error.kind()).name;
    if (!error.has_detail()) return std::string(name);
    return debug_tuple(name, debug_quoted(error.detail()));
}

JsonValue to_json(const AudioError& error) {
    JsonValue json = JsonValue::object();
    json["kind"] = texts(error.kind()).json;
    if (error.has_detail()) json["detail"] = error.detail();
    return json;
}

}  // namespace sonmerith::core
