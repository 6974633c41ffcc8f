/*
 * Asks the sidecar which profiles the app and its plugins have active, and smooths the answers
 * into the one shared MISMATCH record. A watcher pass first calls read_plugin_mismatch, which
 * sends the request without holding the lock, then track_plugin_mismatch, which folds the reading
 * in under the mutex. Snapshots copy the label from there, and mismatch_for_ms gives the age that
 * drives the blinking dot.
 */
#include "sonmerith/tray/plugin_mismatch.hpp"

#include "sidecar_requests.hpp"
#include "sonmerith/core/json_read.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/tray/menu_plugin_mismatch.hpp"

#include <chrono>
#include <vector>

namespace sonmerith::tray {

MismatchRecord MISMATCH;

namespace {

// Stops at 255: a wrap to 0 would put a long-lasting count back below its threshold.
std::uint8_t saturating_increment(std::uint8_t count) {
    return count == 255 ? count : static_cast<std::uint8_t>(count + 1);
}

void clear(MismatchTrack& track) {
    track.text.reset();
    track.since_ns.reset();
    track.seen = 0;
    track.misses = 0;
}

std::string text_at(const core::JsonValue& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

}  // namespace

MismatchReading presence_reading(std::string_view body) {
    const auto json = core::parse_json(body);
    // Only a body that doesn't parse is no answer. Valid JSON of another shape still counts, with
    // an empty app profile or fewer plugin profiles.
    if (!json) return NoAnswer{};
    std::string app_profile;
    std::vector<std::string> plugin_profiles;
    if (json->is_object()) {
        if (const auto app = json->find("app"); app != json->end()) app_profile = text_at(*app, "active_profile");
        if (const auto plugins = json->find("plugins"); plugins != json->end() && plugins->is_array()) {
            for (const auto& plugin : *plugins) {
                if (!plugin.is_object()) continue;
                const auto profile = plugin.find("active_profile");
                if (profile != plugin.end() && profile->is_string())
                    plugin_profiles.push_back(profile->get<std::string>());
            }
        }
    }
    if (auto label = plugin_mismatch(app_profile, plugin_profiles)) return Mismatch{std::move(*label)};
    return NoMismatch{};
}

MismatchReading read_plugin_mismatch(const TrayContext& context) {
    const std::optional<std::string> base = proven_sidecar_base(context);
    if (!base) return NoAnswer{};
    auto answer = sidecar_get(*base + "/api/v1/presence", std::chrono::milliseconds(400));
    // An error status arrives as an ordinary answer with an empty body, so it has to be sorted out
    // here.
    if (!answer || answer->status >= 400) return NoAnswer{};
    return presence_reading(answer->body);
}

void track_plugin_mismatch(const MismatchReading& reading) {
    const std::uint64_t now = hal::host_time_ns();
    std::lock_guard lock(MISMATCH.mutex);
    MismatchTrack& track = MISMATCH.track;
    if (std::holds_alternative<NoAnswer>(reading)) {
        track.misses = saturating_increment(track.misses);
        // Two unanswered polls in a row leave the label and its age alone; the third clears both.
        if (track.misses >= 3) clear(track);
    } else if (std::holds_alternative<NoMismatch>(reading)) {
        clear(track);
    } else {
        track.misses = 0;
        track.seen = saturating_increment(track.seen);
        // The first mismatch only counts. The second sets the start time and the label; later ones
        // renew just the label, so the age runs on.
        if (track.seen >= 2) {
            if (!track.since_ns) track.since_ns = now;
            track.text = std::get<Mismatch>(reading).label;
        }
    }
}

std::optional<std::uint64_t> mismatch_for_ms() {
    const std::uint64_t now = hal::host_time_ns();
    std::lock_guard lock(MISMATCH.mutex);
    if (!MISMATCH.track.since_ns) return std::nullopt;
    const std::uint64_t since = *MISMATCH.track.since_ns;
    // The clock is read before the lock is taken, so the start may be later than `now`: that gives
    // 0, not an unsigned wrap.
    return now > since ? (now - since) / 1'000'000 : 0;
}

}  // namespace sonmerith::tray
