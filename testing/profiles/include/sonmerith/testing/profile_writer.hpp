#pragma once

// A writer of correction profile files for tests and benchmarks. Every field of the format can
// be set, including the ones a correct file never varies (magic, version, the metadata length),
// so that each check of the reader can be reached with a file that differs in one field.

#include "sonmerith/engine/profile.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonmerith::testing {

// A `levels` element as written: the level may be any JSON integer.
struct ProfileLevelRecord {
    std::int64_t level = 0;
    float makeup_gain_db = 0.0f;
};

// Every metadata key of the format; metadata_json writes them all, in the format's key order.
struct ProfileMetadataFields {
    std::string room_name = "Listening room";
    std::string target_curve = "Harman-like";
    std::uint32_t sample_rate = 48000;
    std::uint32_t num_taps = 0;
    std::uint32_t num_levels = 0;
    std::string deployment_profile = "tracking";
    std::vector<std::string> level_labels;
    std::vector<std::string> level_descriptions;
    float base_headroom_db = 0.0f;
    float bypass_attenuation_db = 0.0f;
    std::optional<engine::DisplayCurve> display_before;
    std::optional<engine::DisplayCurve> effective_target;
    std::optional<float> room_blend;
    std::optional<std::string> headphone_name;
    std::optional<std::string> custom_target_slug;
    std::vector<ProfileLevelRecord> levels;
};

std::string metadata_json(const ProfileMetadataFields& fields);

struct ProfileLevelTaps {
    std::vector<float> left;
    std::vector<float> right;
};

// The file, field by field.
struct ProfileFile {
    std::array<char, 4> magic{'S', 'N', 'M', 'T'};
    std::uint16_t version = 1;
    std::uint16_t reserved = 0;
    std::string metadata;                          // the JSON document's bytes
    std::optional<std::uint32_t> metadata_length;  // W as written; by default metadata's size
    std::array<float, 10> gains{};                 // makeup gains in dB, level index 0..9
    std::vector<ProfileLevelTaps> levels;          // enciphered on writing, level 0 first
    std::string trailing;                          // bytes between the last block and the digest
};

// A well-formed profile: the metadata's num_taps and num_levels are taken from the levels when
// they are 0.
ProfileFile make_profile(ProfileMetadataFields fields, std::vector<ProfileLevelTaps> levels,
                         std::array<float, 10> gains = {});

// The file's bytes before the digest, and the same with the digest appended.
std::vector<std::uint8_t> profile_body(const ProfileFile& file);
std::vector<std::uint8_t> profile_bytes(const ProfileFile& file);

// Appends the SHA-256 digest of `body`.
std::vector<std::uint8_t> seal(std::vector<std::uint8_t> body);

// XORs one block with the profile keystream of its level index (enciphers and deciphers).
void apply_profile_keystream(std::span<std::uint8_t> block, std::uint32_t level_index);

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_profile(const std::filesystem::path& path, const ProfileFile& file);

}  // namespace sonmerith::testing
