/*
 * Defines what audio the device accepts: one interleaved float layout at a few fixed rates.
 * StreamFormat builds the full description for a rate, HasStreamLayout compares a caller's format
 * with it, and the tables list the same rates for property reads. A new rate has to be added to
 * all three arrays.
 */
#pragma once

// The one stream format both streams use and the four rates the device runs at.

#include "sonmerith/pluginhost/plugin_interface.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sonmerith::driver {

inline constexpr std::array<double, 4> kSupportedSampleRates{44100.0, 48000.0, 88200.0, 96000.0};
inline constexpr std::uint32_t kChannelCount = 2;

// Compares exactly, without tolerance: 44100.5 is refused, and so is not-a-number, which equals
// nothing.
inline bool IsSupportedSampleRate(double rate) {
    return std::find(kSupportedSampleRates.begin(), kSupportedSampleRates.end(), rate) != kSupportedSampleRates.end();
}

// Interleaved stereo 32-bit float at `rate`.
inline constexpr splug_stream_format StreamFormat(double rate) {
    // A packet is a single frame, so both byte counts are 2 channels * 4 bytes = 8.
    return {rate,
            SPLUG_FORMAT_LINEAR_PCM,
            SPLUG_FORMAT_FLAG_FLOAT | SPLUG_FORMAT_FLAG_PACKED,
            kChannelCount * sizeof(float),
            1,
            kChannelCount * sizeof(float),
            kChannelCount,
            32,
            0};
}

// Everything but the rate and the reserved field must match the stream format.
inline bool HasStreamLayout(const splug_stream_format& format) {
    // Built with the caller's own rate, so 32000 Hz in the right layout passes here; the rate is
    // judged separately.
    const splug_stream_format expected = StreamFormat(format.sample_rate);
    return format.format_id == expected.format_id && format.format_flags == expected.format_flags &&
           format.bytes_per_packet == expected.bytes_per_packet &&
           format.frames_per_packet == expected.frames_per_packet &&
           format.bytes_per_frame == expected.bytes_per_frame &&
           format.channels_per_frame == expected.channels_per_frame &&
           format.bits_per_channel == expected.bits_per_channel;
}

// Each range has equal ends, which offers a single rate and nothing between two entries.
inline constexpr std::array<splug_ranged_stream_format, 4> kAvailableFormats{{
    {StreamFormat(44100.0), {44100.0, 44100.0}},
    {StreamFormat(48000.0), {48000.0, 48000.0}},
    {StreamFormat(88200.0), {88200.0, 88200.0}},
    {StreamFormat(96000.0), {96000.0, 96000.0}},
}};

inline constexpr std::array<splug_value_range, 4> kAvailableSampleRates{{
    {44100.0, 44100.0},
    {48000.0, 48000.0},
    {88200.0, 88200.0},
    {96000.0, 96000.0},
}};

}  // namespace sonmerith::driver
