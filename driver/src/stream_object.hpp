#pragma once

// Objects 4 and 8, the input and the output stream: interleaved stereo 32-bit float at the
// device's nominal rate.

#include "audio_object.hpp"

#include <cstdint>

namespace sonmerith::driver {

class StreamObject final : public AudioObject {
public:
    enum class Direction { Input, Output };
    explicit StreamObject(Direction direction);

    // ---- Getters --------------------------------------------------------------------------

    // 'sact' (not real-time safe: state mutex).
    bool IsActive() const;
    // 'sdir': 1 for input, 0 for output (real-time safe).
    std::uint32_t GetDirection() const { return direction_ == Direction::Input ? 1 : 0; }
    // 'term' (real-time safe).
    std::uint32_t GetTerminalType() const;
    // 'sfmt', 'pft ': the stream format at the nominal rate (not real-time safe: state mutex).
    splug_stream_format GetFormat() const;

    // ---- Setters (not real-time safe) -----------------------------------------------------

    // 'sact'
    void SetActive(bool active, PendingHostCalls& pending);
    // 'sfmt', 'pft ': '!dat' for another layout, 'nope' for an unsupported rate; a new rate
    // becomes a configuration change request of the device.
    splug_status SetFormatAsync(const splug_stream_format& format, PendingHostCalls& pending);

protected:
    std::span<const PropertyRow> Rows() const override;
    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;
    splug_status WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                               PendingHostCalls& pending) override;

private:
    bool& ActiveFlagLocked() const;

    const Direction direction_;
};

}  // namespace sonmerith::driver
