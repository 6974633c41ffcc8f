#include "sonmerith/core/suitability.hpp"

#include "sonmerith/core/text_case.hpp"
#include "sonmerith/core/virtual_device.hpp"

namespace sonmerith::core {
namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool hidden_lowercased(std::string_view lower) {
    return contains(lower, "blackhole") || contains(lower, "sonmerith audio") || contains(lower, "loopback");
}

// Only the first "macbook" counts, and the word must start after it ends.
bool macbook_then(std::string_view lower, std::string_view word) {
    constexpr std::string_view macbook = "macbook";
    const auto at = lower.find(macbook);
    return at != std::string_view::npos && lower.find(word, at + macbook.size()) != std::string_view::npos;
}

}  // namespace

bool is_hidden(std::string_view name) { return hidden_lowercased(lowercase(name)); }

std::optional<Score> score_input(std::string_view name) {
    const std::string lower = lowercase(name);
    if (hidden_lowercased(lower)) return std::nullopt;
    if (macbook_then(lower, "microphone")) {
        return Score::unsuitable("Laptop built-in mic — not suitable for room measurement.");
    }
    if (contains(lower, "builtin microphone") || contains(lower, "built-in microphone") ||
        contains(lower, "built in microphone")) {
        return Score::unsuitable("Built-in mic — not suitable.");
    }
    if (contains(lower, "airpod"))
        return Score::unsuitable("AirPods — Bluetooth resampling kills measurement accuracy.");
    if (contains(lower, "bluetooth")) return Score::unsuitable("Bluetooth headset — not suitable.");
    if (contains(lower, "iphone")) return Score::unsuitable("iPhone mic — not suitable.");
    return Score{};
}

std::optional<Score> score_output(std::string_view name) {
    const std::string lower = lowercase(name);
    if (hidden_lowercased(lower)) return std::nullopt;
    if (macbook_then(lower, "speaker"))
        return Score::unsuitable("Laptop speakers — not suitable for room measurement.");
    if (contains(lower, "airpod")) return Score::unsuitable("AirPods — not suitable.");
    if (contains(lower, "bluetooth")) return Score::unsuitable("Bluetooth speaker — not suitable.");
    return Score{};
}

bool forbidden_revert_target(std::string_view uid) { return uid == kVirtualDeviceUid || is_hidden(uid); }

}  // namespace sonmerith::core
