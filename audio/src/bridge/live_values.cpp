/*
 * Carries values between the LiveValues struct, with one field per setting, and the LiveParam
 * variant, which holds one setting at a time. store writes a single parameter into its field;
 * live_params goes the other way and reads the whole struct out as one parameter of each kind.
 */
#include "sonmerith/audio/live_values.hpp"

#include "sonmerith/core/overloaded.hpp"
#include "sonmerith/core/systemwide_levels.hpp"

#include <utility>
#include <variant>

namespace sonmerith::audio {
namespace {

// Each alternative's value as `live` holds it.
struct HeldIn {
    // A reference, so the visitor must not outlive the struct. The argument's value is ignored;
    // its type alone selects the field.
    const LiveValues& live;
    LiveParam operator()(LiveParam::Intensity) const { return LiveParam::Intensity{live.intensity}; }
    LiveParam operator()(LiveParam::Bypass) const { return LiveParam::Bypass{live.bypass}; }
    LiveParam operator()(LiveParam::Mono) const { return LiveParam::Mono{live.mono}; }
    LiveParam operator()(LiveParam::OutputGain) const { return LiveParam::OutputGain{live.output_gain_db}; }
    LiveParam operator()(LiveParam::DimAmountDb) const { return LiveParam::DimAmountDb{live.dim_amount_db}; }
    LiveParam operator()(LiveParam::Dim) const { return LiveParam::Dim{live.dim}; }
    LiveParam operator()(LiveParam::BypassTrimDb) const { return LiveParam::BypassTrimDb{live.bypass_trim_db}; }
    LiveParam operator()(LiveParam::Mute) const { return LiveParam::Mute{live.mute}; }
};

}  // namespace

// Clamps in 64 bits before narrowing: 4294967297 cut to 32 bits first would become 1 instead of
// the upper limit.
std::int32_t intensity_level(std::int64_t level) { return static_cast<std::int32_t>(core::clamp_intensity(level)); }

// Changes the one field that matches the held kind. Intensity is clamped on the way in; the other
// values are stored as given.
void store(LiveValues& live, const LiveParam& param) {
    visit_live(param, core::Overloaded{
                          [&](LiveParam::Intensity p) { live.intensity = intensity_level(p.level); },
                          [&](LiveParam::Bypass p) { live.bypass = p.on; },
                          [&](LiveParam::Mono p) { live.mono = p.on; },
                          [&](LiveParam::OutputGain p) { live.output_gain_db = p.db; },
                          [&](LiveParam::DimAmountDb p) { live.dim_amount_db = p.db; },
                          [&](LiveParam::Dim p) { live.dim = p.on; },
                          [&](LiveParam::BypassTrimDb p) { live.bypass_trim_db = p.db; },
                          [&](LiveParam::Mute p) { live.mute = p.on; },
                      });
}

// The bypass trim does not carry over to another profile; the other fields keep their values.
void start_another_profile(LiveValues& live) { live.bypass_trim_db = 0; }

std::array<LiveParam, LiveParam::kinds> live_params(const LiveValues& live) {
    // One default value of each kind, in the variant's order; each then takes what `live` holds.
    std::array<LiveParam, LiveParam::kinds> params = []<std::size_t... Kind>(std::index_sequence<Kind...>) {
        // Expanding over the variant's own indices keeps the array complete and in order when a
        // kind is added.
        return std::array<LiveParam, LiveParam::kinds>{
            LiveParam(std::variant_alternative_t<Kind, LiveParam::Variant>{})...};
    }(std::make_index_sequence<LiveParam::kinds>{});
    // Each default serves just to name its kind, so the replacement has the same kind and the
    // order stays.
    for (LiveParam& param : params) param = visit_live(param, HeldIn{live});
    return params;
}

}  // namespace sonmerith::audio
