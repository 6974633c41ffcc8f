#pragma once

// Which devices are offered for a room measurement, judged by the device's display name
// alone (lowercased with full Unicode case mapping, then searched for plain substrings):
// routing and loopback devices are hidden, laptop, phone and Bluetooth devices are shown as
// unsuitable with a one-line reason, everything else is suitable.

#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::core {

// Score{} is a suitable device.
struct Score {
    bool suitable = true;
    std::optional<std::string> reason;  // present exactly when not suitable

    static Score unsuitable(std::string reason) { return Score{false, std::move(reason)}; }

    friend bool operator==(const Score&, const Score&) = default;
};

// Virtual routing and loopback devices ("blackhole", "sonmerith audio", "loopback").
bool is_hidden(std::string_view name);

// Nothing for a hidden device, else the verdict for measuring with it.
std::optional<Score> score_input(std::string_view name);
// Nothing for a hidden device, else the verdict for playing measurement signals on it.
std::optional<Score> score_output(std::string_view name);

// A device that must never become the system default output again: the virtual device
// itself (by exact UID) or a UID that the hidden-device test catches.
bool forbidden_revert_target(std::string_view uid);

}  // namespace sonmerith::core
