#pragma once

// One value that changes the running correction engine without restarting the bridge. The
// command layer and the executor hand it to a running bridge through the effects'
// set_live_param; the bridge stores it and passes it to its engine.
//
//   debug_form(LiveParam::OutputGain{-3.0f})  → OutputGain(-3.0)
//   debug_form(LiveParam::Bypass{true})       → Bypass(true)

#include <concepts>
#include <cstdint>
#include <string>
#include <variant>

namespace sonmerith::audio {

struct LiveParam {
    // Correction level; the bridge clamps it to 1..10.
    struct Intensity {
        std::int32_t level = 0;
        friend bool operator==(const Intensity&, const Intensity&) = default;
    };
    // Level-matched bypass of the correction.
    struct Bypass {
        bool on = false;
        friend bool operator==(const Bypass&, const Bypass&) = default;
    };
    // Both channels carry their mix.
    struct Mono {
        bool on = false;
        friend bool operator==(const Mono&, const Mono&) = default;
    };
    struct OutputGain {
        float db = 0;
        friend bool operator==(const OutputGain&, const OutputGain&) = default;
    };
    // Lowers the output by the dim amount.
    struct Dim {
        bool on = false;
        friend bool operator==(const Dim&, const Dim&) = default;
    };
    struct DimAmountDb {
        double db = 0;
        friend bool operator==(const DimAmountDb&, const DimAmountDb&) = default;
    };
    // Level offset applied while bypassed.
    struct BypassTrimDb {
        double db = 0;
        friend bool operator==(const BypassTrimDb&, const BypassTrimDb&) = default;
    };
    struct Mute {
        bool on = false;
        friend bool operator==(const Mute&, const Mute&) = default;
    };

    using Variant = std::variant<Intensity, Bypass, Mono, OutputGain, Dim, DimAmountDb, BypassTrimDb, Mute>;

    template <typename Alternative>
        requires std::constructible_from<Variant, Alternative>
    LiveParam(Alternative param) : value(param) {}

    Variant value;

    friend bool operator==(const LiveParam&, const LiveParam&) = default;
};

// The variant's name and its value in parentheses; floats with at least one decimal:
// Intensity(5), Mute(false), DimAmountDb(-20.0), OutputGain(0.5).
std::string debug_form(const LiveParam& param);

}  // namespace sonmerith::audio
