#include "sonmerith/core/wav.hpp"

#include "sonmerith/core/numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace sonmerith::core {
namespace {

// Little-endian fields. Every caller has checked that the field lies inside the buffer.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

bool has_id(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view id) {
    return id.size() == 4 && std::memcmp(bytes.data() + at, id.data(), 4) == 0;
}

float decode_sample(const std::uint8_t* p, std::uint16_t format, std::uint16_t bits) {
    switch (bits) {
        case 16: {
            const auto v = static_cast<std::int16_t>(p[0] | (p[1] << 8));
            return static_cast<float>(v) * 0x1p-15f;
        }
        case 24: {
        // Assemble in the top three bytes so the arithmetic shift sign-extends bit 23.
            const auto raw = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                             static_cast<std::uint32_t>(p[2]) << 24;
            return static_cast<float>(static_cast<std::int32_t>(raw) >> 8) * 0x1p-23f;
        }
        default: {
            const std::uint32_t raw = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            if (format == 3) return std::bit_cast<float>(raw);  // NaN and infinities pass unchanged
            return static_cast<float>(static_cast<std::int32_t>(raw)) * 0x1p-31f;
        }
    }
}

// Writes little-endian fields one after the other into a buffer sized beforehand.
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void u16(std::uint16_t v) { bytes(v, 2); }
    void u32(std::uint32_t v) { bytes(v, 4); }
    void id(std::string_view four) {
        for (char c : four) out_[at_++] = static_cast<std::uint8_t>(c);
    }

private:
    void bytes(std::uint32_t v, int count) {
        for (int i = 0; i < count; ++i) out_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::vector<std::uint8_t>& out_;
    std::size_t at_ = 0;
};

}  // namespace

std::vector<float> Wav::channel(std::size_t index) const {
    if (index >= channels) return {};
    const std::size_t frames = samples.size() / channels;
    std::vector<float> out;
    out.reserve(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) out.push_back(samples[frame * channels + index]);
    return out;
}

std::string WavError::message() const { return display(*this); }

std::string display(const WavError& error) {
    return (error.kind() == WavError::Kind::Invalid ? "Invalid WAV: " : "IO error: ") + error.detail();
}

std::optional<ChunkLocation> find_chunk(std::span<const std::uint8_t> bytes, std::string_view id) {
    // Offsets are 64-bit: a declared size near 2^32 moves past the end of the buffer instead
    // of wrapping around to an earlier chunk.
    std::uint64_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        const std::uint32_t size = read_u32(bytes, offset + 4);
        if (has_id(bytes, offset, id)) return ChunkLocation{offset + 8, size};
        offset += 8 + static_cast<std::uint64_t>(size);
        offset += offset & 1;  // pad byte after an odd-sized chunk
    }
    return std::nullopt;
}

std::expected<Wav, WavError> read_wav(std::span<const std::uint8_t> bytes) {
    auto invalid = [](std::string text) { return std::unexpected(WavError::invalid(std::move(text))); };

    if (bytes.size() < 44) return invalid("File too small");
    if (!has_id(bytes, 0, "RIFF") || !has_id(bytes, 8, "WAVE")) return invalid("Not a WAV file");

    const auto fmt_chunk = find_chunk(bytes, "fmt ");
    if (!fmt_chunk) return invalid("No fmt chunk");
    // The fields are read from the buffer; the chunk's declared size is not consulted.
    const std::uint64_t at = fmt_chunk->data_offset;
    if (bytes.size() - at < 16) return invalid("Truncated fmt chunk");

    const std::uint16_t format = read_u16(bytes, at);
    const std::uint16_t channels = read_u16(bytes, at + 2);
    const std::uint32_t sample_rate = read_u32(bytes, at + 4);
    const std::uint16_t bits = read_u16(bytes, at + 14);
    if (format != 1 && format != 3)
        return invalid(fmt::format("Unsupported format: {} (need PCM=1 or float=3)", format));
    if (channels != 1 && channels != 2) return invalid(fmt::format("Unsupported channels: {}", channels));
    const bool depth_ok = format == 1 ? (bits == 16 || bits == 24 || bits == 32) : bits == 32;
    if (!depth_ok) return invalid(fmt::format("Unsupported bit depth: format {} / {} bits", format, bits));

    const auto data_chunk = find_chunk(bytes, "data");
    if (!data_chunk) return invalid("No data chunk");

    // A data chunk that declares more than the buffer holds is read as far as it goes.
    const std::uint64_t bytes_per_sample = bits / 8u;
    const std::uint64_t frame_size = channels * bytes_per_sample;
    const std::uint64_t usable = std::min<std::uint64_t>(data_chunk->size, bytes.size() - data_chunk->data_offset);
    const std::uint64_t frames = usable / frame_size;

    Wav wav;
    wav.sample_rate = sample_rate;
    wav.channels = channels;
    const std::uint64_t count = frames * channels;
    wav.samples.reserve(count);
    const std::uint8_t* p = bytes.data() + data_chunk->data_offset;
    for (std::uint64_t i = 0; i < count; ++i, p += bytes_per_sample)
        wav.samples.push_back(decode_sample(p, format, bits));
    return wav;
}

std::vector<std::uint8_t> write_wav_f32_mono(std::span<const float> samples, std::uint32_t sample_rate) {
    // Sizes that do not fit the 32-bit fields saturate rather than wrap to a small, wrong size.
    const std::uint64_t data_bytes = std::uint64_t{4} * samples.size();
    std::vector<std::uint8_t> out(44 + data_bytes);
    ByteWriter w(out);
    w.id("RIFF");
    w.u32(saturate_int<std::uint32_t>(36 + data_bytes));
    w.id("WAVE");
    w.id("fmt ");
    w.u32(16);
    w.u16(3);  // IEEE float
    w.u16(1);  // mono
    w.u32(sample_rate);
    w.u32(saturate_int<std::uint32_t>(std::uint64_t{4} * sample_rate));  // byte rate
    w.u16(4);   // block align
    w.u16(32);  // bits per sample
    w.id("data");
    w.u32(saturate_int<std::uint32_t>(data_bytes));
    for (float sample : samples) w.u32(std::bit_cast<std::uint32_t>(sample));
    return out;
}

}  // namespace sonmerith::core
