#pragma once

// WAV files held in memory: a small reader for RIFF/WAVE with one "fmt " and one "data" chunk
// (integer PCM of 16, 24 or 32 bits or 32-bit float, one or two channels) and a writer for mono
// 32-bit float files. No file is opened here.
//
// The reader takes any bytes: every size it finds in the file is checked against the buffer
// in 64-bit arithmetic, so no declared size, however large, makes it read outside the buffer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sonmerith::core {

struct Wav {
    std::vector<float> samples;     // interleaved frame by frame: left, right, left, …
    std::uint32_t sample_rate = 0;  // as the file says, never validated
    std::uint16_t channels = 0;     // 1 or 2

    // The samples of one channel in frame order; empty for an index at or beyond `channels`.
    std::vector<float> channel(std::size_t index) const;
    // The first channel: a stereo sweep contributes its left channel only.
    std::vector<float> mono() const { return channel(0); }
};

class WavError {
public:
    enum class Kind { Invalid, Io };

    static WavError invalid(std::string detail) { return {Kind::Invalid, std::move(detail)}; }
    // For callers that read files; the reader itself never produces it.
    static WavError io(std::error_code error) { return {Kind::Io, error.message()}; }

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    // "Invalid WAV: {detail}" or "IO error: {detail}"; the same text as display().
    std::string message() const;

    friend bool operator==(const WavError&, const WavError&) = default;

private:
    WavError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

// The text shown for the error: "Invalid WAV: {detail}" or "IO error: {detail}".
std::string display(const WavError& error);

struct ChunkLocation {
    std::uint64_t data_offset;  // where the chunk's data starts in the buffer
    std::uint32_t size;         // as declared; not compared with the buffer

    friend bool operator==(const ChunkLocation&, const ChunkLocation&) = default;
};

// Walks the chunks from offset 12 (after "RIFF", the RIFF size and "WAVE"), stepping over
// each chunk and its pad byte, and answers the first chunk whose four-character id is `id`.
std::optional<ChunkLocation> find_chunk(std::span<const std::uint8_t> bytes, std::string_view id);

std::expected<Wav, WavError> read_wav(std::span<const std::uint8_t> bytes);

// A complete mono 32-bit float file: a 44-byte header and the samples, little-endian.
std::vector<std::uint8_t> write_wav_f32_mono(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace sonmerith::core
