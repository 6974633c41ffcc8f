#pragma once

// Profiles as the user interface offers them, and outputs judged by their names, for
// suggesting which profile fits an output.

#include "sonmerith/core/json_read.hpp"

#include <string>
#include <string_view>

namespace sonmerith::core {

// Read from "room" (a room measured through loudspeakers) or "headphone".
enum class ProfileKind { Room, Headphone };

JsonStatus read_json(const JsonValue& json, ProfileKind& out);

// Read from {"id", "kind"} (both required) or [id, kind].
struct ProfileMeta {
    std::string id;
    ProfileKind kind = ProfileKind::Room;

    friend bool operator==(const ProfileMeta&, const ProfileMeta&) = default;
};

JsonStatus read_json(const JsonValue& json, ProfileMeta& out);

enum class OutputClass { Headphones, Speakers, Other };

// By the lowercased name: headphone words first ("headphone", "earphone", "earbud",
// "headset", "airpod"), then speaker words ("speaker", "monitor", "hdmi", "display",
// "soundbar"), else Other.
OutputClass classify_output(std::string_view name);

}  // namespace sonmerith::core
