#pragma once

// The correction profile file `{id}.sonmerith`: header, JSON metadata, a makeup gain table and
// one enciphered block of left and right taps per level, sealed by a trailing SHA-256 digest.
//
// The reader is all-or-nothing: it returns a complete, checked profile or the first failing
// check's error, and it interprets nothing before the digest has been verified.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace sonmerith::engine {

// A response curve kept for display only.
struct DisplayCurve {
    std::vector<float> frequencies;
    std::vector<float> magnitude_db;
    std::optional<std::string> channels;
    friend bool operator==(const DisplayCurve&, const DisplayCurve&) = default;
};

// One element of the metadata's `levels` list, kept as written; the gains in use come from the
// file's gain table.
struct LevelRecord {
    std::uint32_t level = 0;  // low 32 bits of the written integer
    float makeup_gain_db = 0.0f;
    friend bool operator==(const LevelRecord&, const LevelRecord&) = default;
};

struct SonmerithMetadata {
    std::string room_name;
    std::string target_curve;
    std::string deployment_profile = "tracking";
    std::vector<LevelRecord> levels;
    std::optional<DisplayCurve> display_before;
    std::optional<DisplayCurve> effective_target;
    std::optional<std::string> headphone_name;
    std::optional<std::string> custom_target_slug;
    std::optional<float> room_blend;
    std::uint32_t sample_rate = 48000;  // Hz at which the taps were designed
    std::uint32_t num_taps = 0;         // taps per channel and level
    std::uint32_t num_levels = 10;
    float base_headroom_db = 0.0f;       // headroom the filters need
    float bypass_attenuation_db = 0.0f;  // dry-signal attenuation for level-matched bypass
    friend bool operator==(const SonmerithMetadata&, const SonmerithMetadata&) = default;
};

struct SonmerithLevel {
    std::string label;        // from `level_labels`, else "Level {index + 1}"
    std::string description;  // from `level_descriptions`, else empty
    std::vector<float> left;  // num_taps taps
    std::vector<float> right;
    float makeup_gain_db = 0.0f;
    friend bool operator==(const SonmerithLevel&, const SonmerithLevel&) = default;
};

struct SonmerithProfile {
    SonmerithMetadata metadata;
    std::vector<SonmerithLevel> levels;  // exactly num_levels, in level order
    friend bool operator==(const SonmerithProfile&, const SonmerithProfile&) = default;
};

struct ProfileError {
    enum class Kind { Io, ChecksumMismatch, Invalid };
    Kind kind = Kind::Invalid;
    std::error_code io_error;  // Io: the operating system's error
    std::string message;       // Invalid: the check's text
};

using ProfileResult = std::expected<SonmerithProfile, ProfileError>;

// Reads the whole file at `path` and checks it. Touches nothing outside its result.
ProfileResult load_sonmerith(const std::filesystem::path& path);

// The same checks on bytes already in memory.
ProfileResult parse_sonmerith(std::span<const std::uint8_t> file);

// The little-endian 32-bit float at `offset`; the caller guarantees four readable bytes.
float read_f32(std::span<const std::uint8_t> bytes, std::size_t offset);

// A display curve from its object form {"frequencies", "magnitude_db", "channels"?} or its
// array form [frequencies, magnitude_db, channels?]; absent when it does not parse, when there
// are no frequencies or when the two lists differ in length.
std::optional<DisplayCurve> parse_display_curve(const nlohmann::json& value);

}  // namespace sonmerith::engine
