#pragma once

// The correction profile file `{id}.sonmerith`: header, JSON metadata, a makeup gain table and
// one enciphered block of left and right taps per level, sealed by a trailing SHA-256 digest.
//
// The reader is all-or-nothing: it returns a complete, checked profile or the first failing
// check's error, and it interprets nothing before the digest has been verified.

#include "sonmerith/engine/aligned_buffer.hpp"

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

// Why the reader refused a file.
//
//   display(ProfileError::invalid("File too small"))  → File too small
//   display(ProfileError::checksum_mismatch())        → Checksum mismatch
//   display(ProfileError::io(ENOENT))                 → IO error: No such file or directory
class ProfileError {
public:
    enum class Kind { Io, ChecksumMismatch, Invalid };

    static ProfileError io(std::error_code error) { return {Kind::Io, error, {}}; }
    static ProfileError checksum_mismatch() { return {Kind::ChecksumMismatch, {}, {}}; }
    static ProfileError invalid(std::string text) { return {Kind::Invalid, {}, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::error_code& io_error() const { return io_error_; }  // Io: the operating system's error
    const std::string& detail() const { return detail_; }          // Invalid: the check's text

    friend bool operator==(const ProfileError&, const ProfileError&) = default;

private:
    ProfileError(Kind kind, std::error_code io_error, std::string detail)
        : kind_(kind), io_error_(io_error), detail_(std::move(detail)) {}

    Kind kind_;
    std::error_code io_error_;
    std::string detail_;
};

// The check's own text for Invalid, "Checksum mismatch", or "IO error: {the system's text}".
std::string display(const ProfileError& error);

using ProfileResult = std::expected<SonmerithProfile, ProfileError>;

// What a profile's metadata may take: a multiple of what two display curves as fine as the
// taps (65,536 points each) take as JSON text.
inline constexpr std::uint64_t kLargestProfileMetadata = std::uint64_t{4} << 20;
// The largest profile file read: the header, kLargestProfileMetadata of metadata, the gain table,
// ten levels of 65,536 taps per channel, the digest (9 MiB and 84 bytes).
inline constexpr std::uint64_t kLargestProfileFile = 12 + kLargestProfileMetadata + 40 + 10 * 8 * 65536 + 32;

// Reads the whole file at `path` and checks it. Touches nothing outside its result. Only a
// regular file is read, and never waited on: a pipe, a device or a folder at the path is an Io
// error ("Not a regular file", "Is a directory"); a file larger than kLargestProfileFile is
// refused before it is read, "File too large: {size} bytes (at most {kLargestProfileFile})".
ProfileResult load_sonmerith(const std::filesystem::path& path);

// The same checks on bytes already in memory.
ProfileResult parse_sonmerith(std::span<const std::uint8_t> file);

// A checked profile whose taps were deciphered where its file was read, for a reader that only
// passes them on (the engine's convolvers): nothing is copied, and the buffer goes back to the
// system as soon as it is let go. Same checks, same errors and same taps as load_sonmerith.
struct ProfileInPlace {
    SonmerithProfile profile;  // every level's left and right empty
    // Per level, num_taps taps each, inside `file`.
    std::vector<std::span<const float>> left;
    std::vector<std::span<const float>> right;
    AlignedBuffer<std::uint8_t> file;
};

std::expected<ProfileInPlace, ProfileError> load_sonmerith_in_place(const std::filesystem::path& path);

// The little-endian 32-bit float at `offset`; the caller guarantees four readable bytes.
float read_f32(std::span<const std::uint8_t> bytes, std::size_t offset);

// A display curve from its object form {"frequencies", "magnitude_db", "channels"?} or its
// array form [frequencies, magnitude_db, channels?]; absent when it does not parse, when there
// are no frequencies or when the two lists differ in length.
std::optional<DisplayCurve> parse_display_curve(const nlohmann::json& value);

}  // namespace sonmerith::engine
