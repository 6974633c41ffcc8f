#include "sonmerith/core/profile_meta.hpp"

#include "sonmerith/core/text_case.hpp"

#include <array>

namespace sonmerith::core {

JsonStatus read_json(const JsonValue& json, ProfileKind& out) {
    static constexpr std::array<std::string_view, 2> names{"room", "headphone"};
    return read_unit_variant(json, names, out);
}

JsonStatus read_json(const JsonValue& json, ProfileMeta& out) {
    RecordReader record(json, "ProfileMeta", 2);
    record.required("id", out.id).required("kind", out.kind);
    return record.finish();
}

OutputClass classify_output(std::string_view name) {
    const std::string lower = lowercase(name);
    const auto has_any = [&](std::initializer_list<std::string_view> words) {
        for (const auto word : words) {
            if (lower.find(word) != std::string::npos) return true;
        }
        return false;
    };
    if (has_any({"headphone", "earphone", "earbud", "headset", "airpod"})) return OutputClass::Headphones;
    if (has_any({"speaker", "monitor", "hdmi", "display", "soundbar"})) return OutputClass::Speakers;
    return OutputClass::Other;
}

}  // namespace sonmerith::core
