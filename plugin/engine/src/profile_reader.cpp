#include "sonmerith/engine/profile.hpp"

#include "parallel_for.hpp"
#include "profile_metadata.hpp"
#include "sha256.hpp"
#include "sonmerith/core/env.hpp"
#include "sonmerith/core/float_text.hpp"
#include "sonmerith/engine/profile_cipher.hpp"
#include "sonmerith/files/read_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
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

// Where the file goes in its buffer: from `lead` on, so that the blocks (after the header, W
// bytes of metadata and the gain table) start on a cache line and can be read as floats where
// they were deciphered. The buffer keeps kAlignment bytes of room after the file, should the
// blocks have to move there after all (bytes in memory, or a file rewritten while it was read).
constexpr std::size_t kAlignment = page_memory::kAlignment;

std::size_t lead_for(std::uint64_t metadata_length) {
    return static_cast<std::size_t>((kAlignment - (kHeaderSize + metadata_length + kGainTableSize) % kAlignment) %
                                    kAlignment);
}

struct FileInBuffer {
    AlignedBuffer<std::uint8_t> buffer;
    std::size_t lead = 0;
    std::size_t size = 0;
};

// The largest file a valid profile can be, from the format's own limits and the metadata's
// allowance; the reader refuses anything larger before reading a byte of it.
static_assert(kLargestProfileFile ==
              kHeaderSize + kLargestProfileMetadata + kGainTableSize + kMaxLevels * 8 * kMaxTaps + kDigestSize);

// The whole file, read straight into a buffer that nothing fills first: its header is looked at
// first for where the blocks will fall, then the file is read at the lead that aligns them (and
// on, into a larger buffer, should it have grown). Opened as the program's other files are
// (sonmerith/files/read_file.hpp): only a regular file no larger than the largest valid
// profile, and never waiting on a pipe.
std::expected<FileInBuffer, ProfileError> read_whole_file(const std::filesystem::path& path) {
    auto opened = files::open_for_reading(path, {.largest = kLargestProfileFile});
    if (!opened) {
        const files::ReadError& error = opened.error();
        if (error.too_large()) {
            return std::unexpected(
                invalid(fmt::format("File too large: {} bytes (at most {})", error.size, error.largest)));
        }
        return std::unexpected(ProfileError::io(error.code));
    }
    const int fd = opened->fd();
    const auto fail = [] { return std::unexpected(ProfileError::io(std::error_code(errno, std::system_category()))); };
    FileInBuffer file;
    std::array<std::uint8_t, kHeaderSize> header{};
    ssize_t peeked = 0;
    while ((peeked = ::pread(fd, header.data(), header.size(), 0)) < 0 && errno == EINTR) {
    }
    if (peeked < 0) return fail();
    if (static_cast<std::size_t>(peeked) == header.size()) file.lead = lead_for(read_u32(header, 8));
    // One byte more than the file holds, so that its end is seen without growing the buffer.
    std::size_t capacity = static_cast<std::size_t>(opened->size()) + 1;
    file.buffer = AlignedBuffer<std::uint8_t>(file.lead + capacity + kAlignment, uninitialised);
    for (;;) {
        if (file.size == capacity) {
            // It grew while it was read; never past the bound.
            if (capacity > kLargestProfileFile) {
                return std::unexpected(
                    invalid(fmt::format("File too large: {} bytes (at most {})", file.size, kLargestProfileFile)));
            }
            capacity = std::min<std::size_t>(capacity * 2, kLargestProfileFile + 1);
            AlignedBuffer<std::uint8_t> larger(file.lead + capacity + kAlignment, uninitialised);
            std::memcpy(larger.data() + file.lead, file.buffer.data() + file.lead, file.size);
            file.buffer = std::move(larger);
        }
        const ssize_t n = ::read(fd, file.buffer.data() + file.lead + file.size, capacity - file.size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (n == 0) break;
        file.size += static_cast<std::size_t>(n);
    }
    return file;
}

enum class BlockState : std::uint8_t { PastData, NotFinite, Read };

// Block k deciphered where it lies, a few kilobytes at a time, its taps checked while the piece
// is in the cache. The taps are little-endian floats: on a big-endian machine each is turned
// round in place as well.
BlockState decipher_block(std::span<std::uint8_t> block, const BlockKey& key, std::uint32_t level_index) {
    constexpr std::size_t kPiece = 4096;
    BlockKeystream keystream(key, level_index);
    bool finite = true;
    for (std::size_t offset = 0; offset < block.size(); offset += kPiece) {
        const std::span<std::uint8_t> piece = block.subspan(offset, std::min(kPiece, block.size() - offset));
        keystream.apply(piece, piece.data(), offset);
        for (std::size_t i = 0; i + 4 <= piece.size(); i += 4) {
            const float tap = std::bit_cast<float>(read_u32(piece, i));
            finite = finite && std::isfinite(tap);
            if constexpr (std::endian::native != std::endian::little) std::memcpy(piece.data() + i, &tap, sizeof tap);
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

namespace {

// Every check, in the format's order, on a file that lies at `lead` in `buffer`; its blocks are
// deciphered in place (moved first to a cache line's start within the buffer's spare room when
// they do not begin on one).
std::expected<ProfileInPlace, ProfileError> parse_in_place(AlignedBuffer<std::uint8_t> buffer, std::size_t lead,
                                                           std::size_t size) {
    const std::span<std::uint8_t> file(buffer.data() + lead, size);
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
    for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = engine::read_f32(file, gain_table + 4 * i);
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
    // What lies past the data is read no more, so the blocks may move over it.
    std::uint8_t* blocks = file.data() + blocks_start;
    if (const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(blocks) % kAlignment; misaligned != 0) {
        std::uint8_t* aligned = blocks + (kAlignment - misaligned);
        std::memmove(aligned, blocks, static_cast<std::size_t>(data_end - blocks_start));
        blocks = aligned;
    }
    std::vector<BlockState> states(meta.num_levels, BlockState::PastData);
    parallel_for(meta.num_levels, [&](std::size_t k) {
        const std::uint64_t start = blocks_start + k * block_size;
        if (start + block_size > data_end) return;
        states[k] = decipher_block(std::span(blocks + k * block_size, static_cast<std::size_t>(block_size)), key,
                                   static_cast<std::uint32_t>(k));
    });
    ProfileInPlace loaded;
    profile.levels.reserve(meta.num_levels);
    for (std::uint32_t k = 0; k < meta.num_levels; ++k) {
        if (states[k] == BlockState::PastData) {
            return std::unexpected(invalid(fmt::format("FIR block {} extends past data", k)));
        }
        if (states[k] == BlockState::NotFinite) {
            return std::unexpected(invalid(fmt::format("FIR block {} has non-finite taps", k)));
        }
        SonmerithLevel level;
        level.label = level_text(labels, k, fmt::format("Level {}", k + 1));
        level.description = level_text(descriptions, k, {});
        level.makeup_gain_db = gains[k];
        profile.levels.push_back(std::move(level));
        const auto* block = reinterpret_cast<const float*>(blocks + k * block_size);
        loaded.left.emplace_back(block, static_cast<std::size_t>(taps));
        loaded.right.emplace_back(block + taps, static_cast<std::size_t>(taps));
    }
    loaded.profile = std::move(profile);
    loaded.file = std::move(buffer);
    return loaded;
}

// The taps copied out of the file, for readers that keep the profile whole.
ProfileResult with_taps(std::expected<ProfileInPlace, ProfileError> loaded) {
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    SonmerithProfile& profile = loaded->profile;
    for (std::size_t k = 0; k < profile.levels.size(); ++k) {
        profile.levels[k].left.assign(loaded->left[k].begin(), loaded->left[k].end());
        profile.levels[k].right.assign(loaded->right[k].begin(), loaded->right[k].end());
    }
    return std::move(profile);
}

}  // namespace

std::expected<ProfileInPlace, ProfileError> load_sonmerith_in_place(const std::filesystem::path& path) {
    auto file = read_whole_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    return parse_in_place(std::move(file->buffer), file->lead, file->size);
}

ProfileResult load_sonmerith(const std::filesystem::path& path) { return with_taps(load_sonmerith_in_place(path)); }

ProfileResult parse_sonmerith(std::span<const std::uint8_t> file) {
    AlignedBuffer<std::uint8_t> buffer(file.size() + kAlignment, uninitialised);
    if (!file.empty()) std::memcpy(buffer.data(), file.data(), file.size());
    return with_taps(parse_in_place(std::move(buffer), 0, file.size()));
}

}  // namespace sonmerith::engine
