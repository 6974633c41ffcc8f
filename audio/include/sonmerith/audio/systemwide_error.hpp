#pragma once

// The error of every system-wide executor operation and of the effects it calls. The command
// layer hands display() to the user interface unchanged.
//
//   display(SystemwideError::bridge_failed(AudioError::device("boom")))
//       → systemwide bridge error: Device("boom")
//   display(SystemwideError::profile_unavailable("x"))  → systemwide profile error: x
//   display(SystemwideError::persist_failed("x"))       → systemwide persist error: x
//   display(SystemwideError::swap_load_failed("x"))
//       → profile hot-swap load failed (previous profile kept running): x

#include "sonmerith/core/audio_error.hpp"

#include <expected>
#include <string>
#include <variant>

namespace sonmerith::audio {

class SystemwideError {
public:
    enum class Kind { BridgeFailed, ProfileUnavailable, PersistFailed, SwapLoadFailed };

    // A bridge operation failed on the audio system.
    static SystemwideError bridge_failed(core::AudioError error) { return SystemwideError(std::move(error)); }
    // A profile id that names no usable file.
    static SystemwideError profile_unavailable(std::string detail) {
        return SystemwideError(Kind::ProfileUnavailable, std::move(detail));
    }
    // The settings file could not be written.
    static SystemwideError persist_failed(std::string detail) {
        return SystemwideError(Kind::PersistFailed, std::move(detail));
    }
    // A hot swap could not load the new profile; the old one keeps playing.
    static SystemwideError swap_load_failed(std::string detail) {
        return SystemwideError(Kind::SwapLoadFailed, std::move(detail));
    }

    Kind kind() const { return kind_; }
    // The audio error of BridgeFailed; null for the other kinds.
    const core::AudioError* audio_error() const { return std::get_if<core::AudioError>(&payload_); }
    // The text of the other kinds; empty for BridgeFailed.
    const std::string& detail() const;

    friend bool operator==(const SystemwideError&, const SystemwideError&) = default;

private:
    explicit SystemwideError(core::AudioError error) : kind_(Kind::BridgeFailed), payload_(std::move(error)) {}
    SystemwideError(Kind kind, std::string detail) : kind_(kind), payload_(std::move(detail)) {}

    Kind kind_;
    std::variant<core::AudioError, std::string> payload_;
};

std::string display(const SystemwideError& error);

// Success, or why an executor step failed.
using SystemwideResult = std::expected<void, SystemwideError>;

}  // namespace sonmerith::audio
