/*
 * Renders a systemwide failure as text by its kind, taking the words either from an audio error or
 * from the plain text held in the same payload.
 */
#include "sonmerith/audio/systemwide_error.hpp"

#include "sonmerith/core/diagnostic.hpp"

namespace sonmerith::audio {

// The fallback is static so that the returned reference stays valid when the payload holds no
// text.
const std::string& SystemwideError::detail() const {
    static const std::string none;
    const std::string* text = std::get_if<std::string>(&payload_);
    return text != nullptr ? *text : none;
}

std::string display(const SystemwideError& error) {
    switch (error.kind()) {
        case SystemwideError::Kind::BridgeFailed:
            return "systemwide bridge error: " + core::debug_form(*error.audio_error());
        case SystemwideError::Kind::ProfileUnavailable: return "systemwide profile error: " + error.detail();
        case SystemwideError::Kind::PersistFailed: return "systemwide persist error: " + error.detail();
        case SystemwideError::Kind::SwapLoadFailed:
            return "profile hot-swap load failed (previous profile kept running): " + error.detail();
    }
    return {};
}

}  // namespace sonmerith::audio
