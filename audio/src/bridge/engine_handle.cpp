#include "bridge/engine_handle.hpp"

#include "sonmerith/core/overloaded.hpp"

#include <atomic>
#include <variant>

namespace sonmerith::audio {
namespace {

constinit std::atomic<std::uint64_t> engines_alive{0};

}  // namespace

void EngineDeleter::operator()(SonmerithEngine* engine) const noexcept {
    sonmerith_engine_destroy(engine);
    engines_alive.fetch_sub(1, std::memory_order_relaxed);
}

EngineHandle create_engine(double rate_hz) {
    EngineHandle engine(sonmerith_engine_create(static_cast<float>(rate_hz)));
    engines_alive.fetch_add(1, std::memory_order_relaxed);
    return engine;
}

std::uint64_t bridge_engines_alive() { return engines_alive.load(std::memory_order_relaxed); }

void push_live_values(SonmerithEngine* engine, const LiveValues& live) {
    if (engine == nullptr) return;
    sonmerith_engine_set_intensity(engine, live.intensity);
    sonmerith_engine_set_bypass(engine, live.bypass ? 1 : 0);
    sonmerith_engine_set_mono(engine, live.mono ? 1 : 0);
    sonmerith_engine_set_gain_db(engine, live.output_gain_db);
    sonmerith_engine_set_dim_amount_db(engine, live.dim_amount_db);
    sonmerith_engine_set_dim(engine, live.dim ? 1 : 0);
    sonmerith_engine_set_mute(engine, live.mute ? 1 : 0);
    sonmerith_engine_set_bypass_trim_db(engine, live.bypass_trim_db);
}

void store_and_push(LiveValues& live, SonmerithEngine* engine, const LiveParam& param) {
    store(live, param);
    if (engine == nullptr) return;
    visit_live(param,
               core::Overloaded{
                   [&](LiveParam::Intensity) { sonmerith_engine_set_intensity(engine, live.intensity); },
                   [&](LiveParam::Bypass) { sonmerith_engine_set_bypass(engine, live.bypass ? 1 : 0); },
                   [&](LiveParam::Mono) { sonmerith_engine_set_mono(engine, live.mono ? 1 : 0); },
                   [&](LiveParam::OutputGain) { sonmerith_engine_set_gain_db(engine, live.output_gain_db); },
                   [&](LiveParam::Dim) { sonmerith_engine_set_dim(engine, live.dim ? 1 : 0); },
                   [&](LiveParam::DimAmountDb) { sonmerith_engine_set_dim_amount_db(engine, live.dim_amount_db); },
                   [&](LiveParam::BypassTrimDb) { sonmerith_engine_set_bypass_trim_db(engine, live.bypass_trim_db); },
                   [&](LiveParam::Mute) { sonmerith_engine_set_mute(engine, live.mute ? 1 : 0); },
               });
}

}  // namespace sonmerith::audio
