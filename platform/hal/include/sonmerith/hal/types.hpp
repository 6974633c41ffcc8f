#pragma once

// The vocabulary of the audio object layer: object ids, statuses, property addresses and the
// records that travel through properties and callbacks (buffers, time stamps, stream formats).
//
// Every value that names something (a selector, a scope, a status, a transport type) is a
// four-character code packed big-end-first into 32 bits, so that 'nsrt' reads as "nsrt" in a
// debugger and in diagnostics.

#include <cstdint>
#include <span>
#include <string>

namespace sonmerith::hal {

// Packs four characters into a code, first character in the high byte.
consteval std::uint32_t fourcc(const char (&text)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// ---------------------------------------------------------------------------------------------
// Objects

// An audio object: the system object or a device. Ids are never reused within one system; an
// unplugged and replugged device comes back under a new id.
using ObjectId = std::uint32_t;
inline constexpr ObjectId no_object = 0;
inline constexpr ObjectId system_object = 1;

// A device IO proc registered on a device (0: none).
using IoProcId = std::uint32_t;
inline constexpr IoProcId no_io_proc = 0;

// An output unit (0: none). Units are not audio objects: they have their own id space.
using UnitId = std::uint32_t;
inline constexpr UnitId no_unit = 0;

// ---------------------------------------------------------------------------------------------
// Statuses: 0 is success, everything else names a failure.

using Status = std::int32_t;

namespace status {
inline constexpr Status ok = 0;
inline constexpr Status bad_object = static_cast<Status>(fourcc("!obj"));         // no such object
inline constexpr Status unknown_property = static_cast<Status>(fourcc("who?"));   // object lacks it
inline constexpr Status bad_size = static_cast<Status>(fourcc("!siz"));           // wrong data size
inline constexpr Status illegal_operation = static_cast<Status>(fourcc("nope"));  // refused
inline constexpr Status unsupported_operation = static_cast<Status>(fourcc("unop"));
inline constexpr Status unsupported_format = static_cast<Status>(fourcc("!dat"));
inline constexpr Status unspecified = static_cast<Status>(fourcc("what"));
inline constexpr Status bad_device = static_cast<Status>(fourcc("ndev"));    // device gone/missing
inline constexpr Status bad_io_proc = static_cast<Status>(fourcc("nprc"));   // unknown IO proc
inline constexpr Status uninitialized = static_cast<Status>(fourcc("unin"));  // unit not initialised
inline constexpr Status initialized = static_cast<Status>(fourcc("init"));    // unit must be uninitialised
inline constexpr Status bad_unit = static_cast<Status>(fourcc("nunt"));       // unknown unit
inline constexpr Status too_many_frames = static_cast<Status>(fourcc("frm#"));  // render beyond the delivery
}  // namespace status

// "'nope'" for four-character statuses, else the signed decimal number.
std::string status_text(Status status);

// ---------------------------------------------------------------------------------------------
// Property addresses

using Selector = std::uint32_t;
using Scope = std::uint32_t;
using Element = std::uint32_t;

namespace scope {
inline constexpr Scope global = fourcc("glob");
inline constexpr Scope input = fourcc("inpt");
inline constexpr Scope output = fourcc("outp");
}  // namespace scope

inline constexpr Element main_element = 0;

struct PropertyAddress {
    Selector selector = 0;
    Scope scope = scope::global;
    Element element = main_element;

    friend bool operator==(const PropertyAddress&, const PropertyAddress&) = default;
};

// Selectors of audio objects. The value type and size of each is given beside it.
namespace selector {
// System object.
inline constexpr Selector devices = fourcc("dev#");         // ObjectId[], the listed devices in system order
inline constexpr Selector default_output = fourcc("defo");  // ObjectId, settable
// Devices (including aggregate devices).
inline constexpr Selector uid = fourcc("uid ");             // StringRef::Handle (caller releases)
inline constexpr Selector name = fourcc("lnam");            // StringRef::Handle (caller releases)
inline constexpr Selector stream_configuration = fourcc("scfg");  // buffer list, input or output scope
inline constexpr Selector nominal_rate = fourcc("nsrt");    // double Hz, settable
inline constexpr Selector available_rates = fourcc("nsr#");  // RateRange[]
inline constexpr Selector transport_type = fourcc("tran");  // std::uint32_t, see transport::
inline constexpr Selector alive = fourcc("livn");           // std::uint32_t, 0 or 1
}  // namespace selector

namespace transport {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t built_in = fourcc("bilt");
inline constexpr std::uint32_t usb = fourcc("usbd");
inline constexpr std::uint32_t bluetooth = fourcc("btth");
inline constexpr std::uint32_t virtual_device = fourcc("virt");
inline constexpr std::uint32_t aggregate = fourcc("aggr");
}  // namespace transport

// One entry of the available-rates list; an exact rate has minimum == maximum.
struct RateRange {
    double minimum = 0;
    double maximum = 0;

    bool contains(double rate) const { return rate >= minimum && rate <= maximum; }
    friend bool operator==(const RateRange&, const RateRange&) = default;
};

// ---------------------------------------------------------------------------------------------
// Buffers and time stamps

// One buffer of 32-bit float samples: `channels` interleaved channels, `byte_size` bytes.
// In a stream configuration `data` is null and `byte_size` 0: only the shape is described.
struct AudioBuffer {
    std::uint32_t channels = 0;
    std::uint32_t byte_size = 0;
    float* data = nullptr;

    std::uint32_t frames() const { return channels == 0 ? 0 : byte_size / (4u * channels); }
};

// Callbacks see their buffers as spans; an absent list and an empty one are the same.
using BufferList = std::span<AudioBuffer>;
using ConstBufferList = std::span<const AudioBuffer>;

// The byte layout of a buffer list inside a property value: this header, then `count`
// AudioBuffer entries.
struct BufferListHeader {
    std::uint32_t count = 0;
    std::uint32_t reserved = 0;
};

// Bytes a buffer list of `count` buffers takes in a property value.
constexpr std::uint32_t buffer_list_size(std::uint32_t count) {
    return static_cast<std::uint32_t>(sizeof(BufferListHeader) + count * sizeof(AudioBuffer));
}

namespace time_flags {
inline constexpr std::uint32_t sample_time_valid = 1u << 0;
inline constexpr std::uint32_t host_time_valid = 1u << 1;
}  // namespace time_flags

// A moment on a device's clock: the sample position on the device's own clock and the host
// time (nanoseconds of the system's time source) at which that sample passes.
struct TimeStamp {
    double sample_time = 0;
    std::uint64_t host_time = 0;
    std::uint32_t flags = 0;
};

// ---------------------------------------------------------------------------------------------
// Stream formats (output units)

namespace format_flag {
inline constexpr std::uint32_t is_float = 1u << 0;
inline constexpr std::uint32_t is_packed = 1u << 3;
inline constexpr std::uint32_t non_interleaved = 1u << 5;
}  // namespace format_flag

inline constexpr std::uint32_t linear_pcm = fourcc("lpcm");

// A linear PCM stream description (40 bytes). The simulated units carry 32-bit float samples
// only, interleaved or not.
struct StreamFormat {
    double sample_rate = 0;
    std::uint32_t format_id = linear_pcm;
    std::uint32_t format_flags = 0;
    std::uint32_t bytes_per_packet = 0;
    std::uint32_t frames_per_packet = 0;
    std::uint32_t bytes_per_frame = 0;
    std::uint32_t channels_per_frame = 0;
    std::uint32_t bits_per_channel = 0;
    std::uint32_t reserved = 0;

    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};
static_assert(sizeof(StreamFormat) == 40);

// 32-bit float, packed; non-interleaved has one buffer per channel.
StreamFormat float_format(double rate, std::uint32_t channels, bool interleaved);

}  // namespace sonmerith::hal
