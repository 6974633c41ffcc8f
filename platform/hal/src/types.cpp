/*
 * Turns status codes into readable text and fills in 32-bit float PCM stream formats; a code shows
 * as four quoted characters when all its bytes are printable ASCII, else as a decimal number.
 */
#include "sonmerith/hal/types.hpp"

#include <fmt/format.h>

namespace sonmerith::hal {

namespace {

bool printable_code(std::uint32_t code) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFFu);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::string quoted_code(std::uint32_t code) {
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += static_cast<char>((code >> shift) & 0xFFu);
    }
    text += '\'';
    return text;
}

}  // namespace

std::string status_text(Status status) {
    const auto code = static_cast<std::uint32_t>(status);
    // For example, -50 is 0xFFFFFFCE, whose first byte is not printable, so it comes out as "-50".
    return printable_code(code) ? quoted_code(code) : fmt::format("{}", status);
}

StreamFormat float_format(double rate, std::uint32_t channels, bool interleaved) {
    StreamFormat format;
    format.sample_rate = rate;
    format.format_id = linear_pcm;
    format.format_flags =
        format_flag::is_float | format_flag::is_packed | (interleaved ? 0u : format_flag::non_interleaved);
    // Non-interleaved audio keeps each channel in its own buffer, so a frame there is one 4-byte
    // sample; interleaved stereo gives 8.
    const std::uint32_t frame_bytes = interleaved ? 4u * channels : 4u;
    format.bytes_per_packet = frame_bytes;
    format.frames_per_packet = 1;
    format.bytes_per_frame = frame_bytes;
    format.channels_per_frame = channels;
    format.bits_per_channel = 32;
    return format;
}

}  // namespace sonmerith::hal
