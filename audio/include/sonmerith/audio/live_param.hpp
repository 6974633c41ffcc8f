#pragma once

// One value that changes the running correction engine without restarting the bridge. The
// executor keeps it (SystemwideExecutor::set_live, the one way in for the commands and the
// tray) and hands it to a running bridge through the effects' set_live_param; the bridge stores
// it and passes it to its engine.
//
//   debug_form(LiveParam::OutputGain{-3.0f})  → OutputGain(-3.0)
//   debug_form(LiveParam::Bypass{true})       → Bypass(true)
//
// Code that acts on a value by its kind goes through visit_live, whose visitor must name every
// alternative and have no catch-all: an alternative added here then fails to compile at every
// place that does not handle it yet, which is the list of what a new live value needs:
//   live_values.cpp      its field in LiveValues (store, live_params)
//   engine_handle.cpp    the engine's setter, for the value alone and for every engine a bridge
//                        builds (hot swap, rate rebuild, the aggregate bridge: push_live_values)
//   the executor         its bound, and whether the settings file keeps it: then its field in
//                        the saved state with that field's key in the file (settings_keeping)
//   live_param.cpp       its diagnostic form
//   the status           its field in the record every system-wide change answers, and that
//                        field's key (status_key)
// The compiler sees only that each place handles the kind; the keys in the files are text it
// cannot check. Two cases carry every kind through them by name and back: the executor's for
// the settings file, the status record's for what the page reads.
// What runs over all values is derived from the variant and needs nothing: the values a new
// bridge receives and those pushed to every rebuilt engine.
//
// The alternatives' order is the order in which an engine and a new bridge receive the values:
// an amount ahead of the switch that applies it, so that no block dims by a stale amount.

#include <concepts>
#include <cstddef>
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
    struct DimAmountDb {
        double db = 0;
        friend bool operator==(const DimAmountDb&, const DimAmountDb&) = default;
    };
    // Lowers the output by the dim amount.
    struct Dim {
        bool on = false;
        friend bool operator==(const Dim&, const Dim&) = default;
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

    using Variant = std::variant<Intensity, Bypass, Mono, OutputGain, DimAmountDb, Dim, BypassTrimDb, Mute>;

    template <typename Alternative>
        requires std::constructible_from<Variant, Alternative>
    LiveParam(Alternative param) : value(param) {}

    Variant value;

    static constexpr std::size_t kinds = std::variant_size_v<Variant>;

    friend bool operator==(const LiveParam&, const LiveParam&) = default;
};

namespace live_param_detail {

// A type no visitor handles by name: a visitor that takes it has a catch-all.
struct NotALiveParam {};

template <typename Visitor, typename Variant>
inline constexpr bool handles_each = false;
template <typename Visitor, typename... Alternatives>
inline constexpr bool handles_each<Visitor, std::variant<Alternatives...>> =
    (std::invocable<Visitor, Alternatives&> && ...);

}  // namespace live_param_detail

// Handles every alternative by its own type: no `auto` parameter, and no parameter of
// LiveParam itself (which every alternative converts to).
template <typename Visitor>
concept LiveParamVisitor =
    live_param_detail::handles_each<Visitor&, LiveParam::Variant> &&
    !std::invocable<Visitor&, live_param_detail::NotALiveParam&> && !std::invocable<Visitor&, const LiveParam&>;

// std::visit over the value, for visitors that handle every alternative.
template <LiveParamVisitor Visitor>
decltype(auto) visit_live(const LiveParam& param, Visitor&& visitor) {
    return std::visit(visitor, param.value);
}
template <LiveParamVisitor Visitor>
decltype(auto) visit_live(LiveParam& param, Visitor&& visitor) {
    return std::visit(visitor, param.value);
}

// The variant's name and its value in parentheses; floats with at least one decimal:
// Intensity(5), Mute(false), DimAmountDb(-20.0), OutputGain(0.5).
std::string debug_form(const LiveParam& param);

}  // namespace sonmerith::audio
