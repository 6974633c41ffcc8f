#include "sonmerith/engine/profile.hpp"

#include "parallel_for.hpp"
#include "profile_metadata.hpp"
#include "sha256.hpp"
#include "sonmerith/core/env.hpp"
#include "sonmerith/core/float_text.hpp"
#include "sonmerith/engine/profile_cipher.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

namespace sonmerith::engine {
namespace {

constexpr std::uint64_t kDigestSize = 32;
constexpr std::uint64_t kHeaderSize = 12;
constexpr std::uint64_t kGainTableSize = 40;
constexpr std::uint64_t kSmallestFile = kHeaderSize + kGainTableSize + kDigestSize;  // 84
constexpr std::uint16_t kVersion = 1;
constexpr std::uint32_t kMaxSampleRate = 384000;
constexpr std::uint32_t kMaxLevels = 10;
constexpr std::uint32_t kMaxTaps = 65536;
constexpr float kMaxHeadroomDb = 24.0f;
constexpr float kMaxAttenuationDb = 24.0f;
constexpr float kMinMakeupDb = -24.0f;
constexpr float kMaxMakeupDb = 12.0f;

std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

ProfileError invalid(std::string message) { return ProfileError::invalid(std::move(message)); }

// The whole file, read straight into one buffer of its size (and on, should it have grown).
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::vector<std::uint8_t> bytes;
    struct stat info {};
    std::size_t size = 0;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
        if (size == bytes.size()) bytes.resize(std::max<std::size_t>(1 << 16, 2 * bytes.size()));
        const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(size);
    return bytes;
}

enum class BlockState : std::uint8_t { PastData, NotFinite, Read };

// Block k deciphered a few kilobytes at a time, straight into the level's left taps and then its
// right ones (little-endian floats).
BlockState decipher_block(std::span<const std::uint8_t> block, const BlockKey& key, std::uint32_t level_index,
                          SonmerithLevel& level) {
    const std::size_t taps = block.size() / 8;
    level.left.resize(taps);
    level.right.resize(taps);
    BlockKeystream keystream(key, level_index);
    std::array<std::uint8_t, 4096> plain{};
    bool finite = true;
    for (std::size_t offset = 0; offset < block.size(); offset += plain.size()) {
        const std::size_t n = std::min(plain.size(), block.size() - offset);
        keystream.apply(block.subspan(offset, n), plain.data(), offset);
        const std::span<const std::uint8_t> piece(plain.data(), n);
        for (std::size_t i = 0; i < n; i += 4) {
            const float tap = read_f32(piece, i);
            finite = finite && std::isfinite(tap);
            const std::size_t index = (offset + i) / 4;
            if (index < taps) {
                level.left[index] = tap;
            } else {
                level.right[index - taps] = tap;
            }
        }
    }
    return finite ? BlockState::Read : BlockState::NotFinite;
}

std::string level_text(const std::vector<std::string>& texts, std::size_t index, std::string fallback) {
    return index < texts.size() ? texts[index] : std::move(fallback);
}

}  // namespace

std::string display(const ProfileError& error) {
    switch (error.kind()) {
        case ProfileError::Kind::Io: return fmt::format("IO error: {}", error.io_error().message());
        case ProfileError::Kind::ChecksumMismatch: return "Checksum mismatch";
        case ProfileError::Kind::Invalid: break;
    }
    return error.detail();
}

float read_f32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::bit_cast<float>(read_u32(bytes, offset));
}

ProfileResult load_sonmerith(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return std::unexpected(ProfileError::io(bytes.error()));
    }
    return parse_sonmerith(*bytes);
}

ProfileResult parse_sonmerith(std::span<const std::uint8_t> file) {
    const std::uint64_t length = file.size();
    if (length < kSmallestFile) return std::unexpected(invalid("File too small"));
    const std::uint64_t data_end = length - kDigestSize;  // D

    // The digest first: a damaged file never reaches the parsing below.
    Sha256 sha;
    const Sha256Digest digest = sha.digest(file.first(data_end));
    if (!std::equal(digest.begin(), digest.end(), file.begin() + static_cast<std::ptrdiff_t>(data_end))) {
        return std::unexpected(ProfileError::checksum_mismatch());
    }

    if (std::memcmp(file.data(), "SNMT", 4) != 0) return std::unexpected(invalid("Bad magic bytes"));
    if (const auto version = read_u16(file, 4); version != kVersion) {
        return std::unexpected(invalid(fmt::format("Unsupported version: {} (expected {})", version, kVersion)));
    }
    const std::uint64_t metadata_length = read_u32(file, 8);  // W
    if (kHeaderSize + metadata_length > data_end) {
        return std::unexpected(invalid("Metadata length overflow"));
    }
    const std::string_view metadata_text(reinterpret_cast<const char*>(file.data()) + kHeaderSize,
                                         static_cast<std::size_t>(metadata_length));
    if (!core::is_valid_utf8(metadata_text)) return std::unexpected(invalid("Metadata not valid UTF-8"));
    auto document = parse_metadata_document(metadata_text);
    if (!document) return std::unexpected(invalid(fmt::format("Bad metadata JSON: {}", document.error())));

    SonmerithProfile profile;
    SonmerithMetadata& meta = profile.metadata;
    read_leading_keys(*document, meta);
    if (meta.sample_rate < 1 || meta.sample_rate > kMaxSampleRate) {
        return std::unexpected(
            invalid(fmt::format("sample_rate {} out of range (1..={})", meta.sample_rate, kMaxSampleRate)));
    }
    if (meta.num_levels < 1 || meta.num_levels > kMaxLevels) {
        return std::unexpected(
            invalid(fmt::format("num_levels {} out of range (1..={})", meta.num_levels, kMaxLevels)));
    }
    if (meta.num_taps < 1 || meta.num_taps > kMaxTaps) {
        return std::unexpected(invalid(fmt::format("num_taps {} out of range (1..={})", meta.num_taps, kMaxTaps)));
    }
    const auto labels = read_text_list(*document, "level_labels");
    const auto descriptions = read_text_list(*document, "level_descriptions");
    read_gain_keys(*document, meta);
    if (!std::isfinite(meta.base_headroom_db) || meta.base_headroom_db < 0.0f ||
        meta.base_headroom_db > kMaxHeadroomDb) {
        return std::unexpected(invalid(fmt::format("base_headroom_db {} out of range (0..={})",
                                                   core::plain_decimal_text(meta.base_headroom_db),
                                                   core::plain_decimal_text(kMaxHeadroomDb))));
    }
    if (!std::isfinite(meta.bypass_attenuation_db) || std::fabs(meta.bypass_attenuation_db) > kMaxAttenuationDb) {
        return std::unexpected(invalid(fmt::format("bypass_attenuation_db {} out of range (±{})",
                                                   core::plain_decimal_text(meta.bypass_attenuation_db),
                                                   core::plain_decimal_text(kMaxAttenuationDb))));
    }
    read_trailing_keys(*document, meta);

    const std::uint64_t gain_table = kHeaderSize + metadata_length;
    if (gain_table + kGainTableSize > data_end) {
        return std::unexpected(invalid("Gain table extends past data"));
    }
    std::array<float, kMaxLevels> gains{};
    for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = read_f32(file, gain_table + 4 * i);
    for (std::size_t i = 0; i < meta.num_levels; ++i) {
        if (!std::isfinite(gains[i]) || gains[i] < kMinMakeupDb || gains[i] > kMaxMakeupDb) {
            return std::unexpected(
                invalid(fmt::format("makeup gain {} dB out of range ({}..={})", core::plain_decimal_text(gains[i]),
                                    core::plain_decimal_text(kMinMakeupDb), core::plain_decimal_text(kMaxMakeupDb))));
        }
    }

    // The blocks are deciphered side by side; the checks are then taken level by level, so the
    // first failing one is reported as if they had been read one after another.
    const BlockKey key = derive_key();
    const std::uint64_t taps = meta.num_taps;
    const std::uint64_t block_size = 8 * taps;
    const std::uint64_t blocks_start = gain_table + kGainTableSize;
    std::vector<SonmerithLevel> levels(meta.num_levels);
    std::vector<BlockState> states(meta.num_levels, BlockState::PastData);
    parallel_for(meta.num_levels, [&](std::size_t k) {
        const std::uint64_t start = blocks_start + k * block_size;
        if (start + block_size > data_end) return;
        states[k] = decipher_block(file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(block_size)),
                                   key, static_cast<std::uint32_t>(k), levels[k]);
    });
    profile.levels.reserve(meta.num_levels);
    for (std::uint32_t k = 0; k < meta.num_levels; ++k) {
        if (states[k] == BlockState::PastData) {
            return std::unexpected(invalid(fmt::format("FIR block {} extends past data", k)));
        }
        if (states[k] == BlockState::NotFinite) {
            return std::unexpected(invalid(fmt::format("FIR block {} has non-finite taps", k)));
        }
        SonmerithLevel& level = levels[k];
        level.label = level_text(labels, k, fmt::format("Level {}", k + 1));
        level.description = level_text(descriptions, k, {});
        level.makeup_gain_db = gains[k];
        profile.levels.push_back(std::move(level));
    }
    return profile;
}

}  // namespace sonmerith::engine
