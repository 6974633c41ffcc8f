/*
 * Builds the bytes of a profile file in memory and writes them to disk. The metadata becomes JSON
 * text, which goes into a body of little-endian fields followed by one enciphered block per level,
 * and a SHA-256 digest of that body closes the file. Field values are written as given, without
 * checks, and the digest is taken last, so a file with a deliberately wrong field still ends in a
 * digest that matches its bytes. The functions share no state.
 */
#include "sonmerith/testing/profile_writer.hpp"

#include "sonmerith/core/json_write.hpp"
#include "sonmerith/engine/profile_key_constant.hpp"

#include <openssl/sha.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sonmerith::testing {
namespace {

using ordered_json = core::JsonValue;
using core::json_float;

ordered_json curve_json(const engine::DisplayCurve& curve) {
    ordered_json out = ordered_json::object();
    out["frequencies"] = ordered_json::array();
    for (float f : curve.frequencies) out["frequencies"].push_back(json_float(f));
    out["magnitude_db"] = ordered_json::array();
    for (float m : curve.magnitude_db) out["magnitude_db"].push_back(json_float(m));
    out["channels"] = core::json_value_of(curve.channels);
    return out;
}

// Low byte first whatever the host's byte order: version 1 becomes 01 00.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Writes the float's bit pattern, not a converted value: 1.0f is 0x3F800000 and becomes 00 00 80
// 3F.
void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

}  // namespace

std::string metadata_json(const ProfileMetadataFields& f) {
    ordered_json doc = ordered_json::object();
    doc["room_name"] = f.room_name;
    doc["target_curve"] = f.target_curve;
    doc["sample_rate"] = f.sample_rate;
    doc["num_taps"] = f.num_taps;
    doc["num_levels"] = f.num_levels;
    doc["deployment_profile"] = f.deployment_profile;
    doc["level_labels"] = f.level_labels;
    doc["level_descriptions"] = f.level_descriptions;
    doc["base_headroom_db"] = json_float(f.base_headroom_db);
    doc["bypass_attenuation_db"] = json_float(f.bypass_attenuation_db);
    // An absent curve is written as null, so the key is present either way.
    doc["display_before"] = f.display_before ? curve_json(*f.display_before) : ordered_json(nullptr);
    doc["effective_target"] = f.effective_target ? curve_json(*f.effective_target) : ordered_json(nullptr);
    doc["room_blend"] = core::json_value_of(f.room_blend);
    doc["headphone_name"] = core::json_value_of(f.headphone_name);
    doc["custom_target_slug"] = core::json_value_of(f.custom_target_slug);
    doc["levels"] = ordered_json::array();
    for (const auto& record : f.levels) {
        doc["levels"].push_back(
            ordered_json{{"level", record.level}, {"makeup_gain_db", json_float(record.makeup_gain_db)}});
    }
    return core::json_text(doc);
}

// A count of 0 means "derive it", so a file that states 0 despite having levels needs its metadata
// set afterwards. The tap count comes from the first level's left channel alone; the other
// channels are not compared with it. The counts must be settled before metadata_json turns the
// fields into text.
ProfileFile make_profile(ProfileMetadataFields fields, std::vector<ProfileLevelTaps> levels,
                         std::array<float, 10> gains) {
    if (fields.num_levels == 0) fields.num_levels = static_cast<std::uint32_t>(levels.size());
    if (fields.num_taps == 0 && !levels.empty()) {
        fields.num_taps = static_cast<std::uint32_t>(levels.front().left.size());
    }
    ProfileFile file;
    file.metadata = metadata_json(fields);
    file.gains = gains;
    file.levels = std::move(levels);
    return file;
}

std::vector<std::uint8_t> profile_body(const ProfileFile& file) {
    std::vector<std::uint8_t> out;
    out.insert(out.end(), file.magic.begin(), file.magic.end());
    put_u16(out, file.version);
    put_u16(out, file.reserved);
    // An explicit length replaces only this number; the metadata bytes that follow are still
    // written in full.
    put_u32(out, file.metadata_length.value_or(static_cast<std::uint32_t>(file.metadata.size())));
    out.insert(out.end(), file.metadata.begin(), file.metadata.end());
    for (float gain : file.gains) put_f32(out, gain);
    // A block is all left taps, then all right taps, with no length of its own: 2 taps per channel
    // give 16 bytes. The level's position in the list selects its keystream, so a block moved to
    // another position no longer deciphers.
    for (std::uint32_t k = 0; k < file.levels.size(); ++k) {
        std::vector<std::uint8_t> block;
        for (float tap : file.levels[k].left) put_f32(block, tap);
        for (float tap : file.levels[k].right) put_f32(block, tap);
        apply_profile_keystream(block, k);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.insert(out.end(), file.trailing.begin(), file.trailing.end());
    return out;
}

std::vector<std::uint8_t> seal(std::vector<std::uint8_t> body) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(body.data(), body.size(), digest.data());
    body.insert(body.end(), digest.begin(), digest.end());
    return body;
}

std::vector<std::uint8_t> profile_bytes(const ProfileFile& file) { return seal(profile_body(file)); }

// The keystream is made in 32-byte pieces, each the SHA-256 of the hashed constant, the level
// index and a piece counter, both little-endian. The counter restarts at 0 for each block. A block
// of 70 bytes takes counters 0, 1 and 2, and uses only the first 6 bytes of the last piece.
// Because XOR undoes itself, a second call with the same index restores the block.
void apply_profile_keystream(std::span<std::uint8_t> block, std::uint32_t level_index) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> key{};
    SHA256(engine::kProfileKeyConstant.data(), engine::kProfileKeyConstant.size(), key.data());
    for (std::size_t offset = 0, counter = 0; offset < block.size(); offset += 32, ++counter) {
        std::vector<std::uint8_t> message(key.begin(), key.end());
        put_u32(message, level_index);
        put_u32(message, static_cast<std::uint32_t>(counter));
        std::array<std::uint8_t, SHA256_DIGEST_LENGTH> stream{};
        SHA256(message.data(), message.size(), stream.data());
        for (std::size_t i = 0; i < 32 && offset + i < block.size(); ++i) block[offset + i] ^= stream[i];
    }
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends up here, since writing to a stream that is already in error does
    // nothing and leaves the error set.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_profile(const std::filesystem::path& path, const ProfileFile& file) {
    write_bytes(path, profile_bytes(file));
}

}  // namespace sonmerith::testing
