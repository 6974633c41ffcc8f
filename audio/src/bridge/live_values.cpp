#include "sonmerith/audio/live_values.hpp"

#include "sonmerith/core/overloaded.hpp"
#include "sonmerith/core/systemwide_levels.hpp"

#include <variant>

namespace sonmerith::audio {

std::int32_t intensity_level(std::int64_t level) { return static_cast<std::int32_t>(core::clamp_intensity(level)); }

void store(LiveValues& live, const LiveParam& param) {
    visit_live(param, core::Overloaded{
                          [&](LiveParam::Intensity p) { live.intensity = intensity_level(p.level); },
                          [&](LiveParam::Bypass p) { live.bypass = p.on; },
                          [&](LiveParam::Mono p) { live.mono = p.on; },
                          [&](LiveParam::OutputGain p) { live.output_gain_db = p.db; },
                          [&](LiveParam::Dim p) { live.dim = p.on; },
                          [&](LiveParam::DimAmountDb p) { live.dim_amount_db = p.db; },
                          [&](LiveParam::BypassTrimDb p) { live.bypass_trim_db = p.db; },
                          [&](LiveParam::Mute p) { live.mute = p.on; },
                      });
}

}  // namespace sonmerith::audio
