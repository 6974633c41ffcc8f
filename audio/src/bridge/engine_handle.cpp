/*
 * Creates, counts and frees the bridges' engines and passes live values on to them. Single changes
 * and full pushes both go through EngineSetter, so a value is translated for the engine in one
 * place only. The remembered values outlive an engine: what is stored while none exists reaches
 * the next one through push_live_values.
 */
#include "bridge/engine_handle.hpp"

#include "sonmerith/audio/bridge_health.hpp"

#include <atomic>
#include <variant>

namespace sonmerith::audio {
namespace {

constinit std::atomic<std::uint64_t> engines_alive{0};

// Each value into the engine through its own setter.
struct EngineSetter {
    // Borrowed and not null: both functions that build a setter return early without an engine.
    SonmerithEngine* engine;
    void operator()(LiveParam::Intensity p) const { sonmerith_engine_set_intensity(engine, p.level); }
    void operator()(LiveParam::Bypass p) const { sonmerith_engine_set_bypass(engine, p.on ? 1 : 0); }
    void operator()(LiveParam::Mono p) const { sonmerith_engine_set_mono(engine, p.on ? 1 : 0); }
    void operator()(LiveParam::OutputGain p) const { sonmerith_engine_set_gain_db(engine, p.db); }
    void operator()(LiveParam::DimAmountDb p) const { sonmerith_engine_set_dim_amount_db(engine, p.db); }
    void operator()(LiveParam::Dim p) const { sonmerith_engine_set_dim(engine, p.on ? 1 : 0); }
    void operator()(LiveParam::BypassTrimDb p) const { sonmerith_engine_set_bypass_trim_db(engine, p.db); }
    void operator()(LiveParam::Mute p) const { sonmerith_engine_set_mute(engine, p.on ? 1 : 0); }
};

}  // namespace

void EngineDeleter::operator()(SonmerithEngine* engine) const noexcept {
    sonmerith_engine_destroy(engine);
    // Relaxed is enough, as the count orders no other memory access.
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
    for (const LiveParam& param : live_params(live)) visit_live(param, EngineSetter{engine});
}

void store_and_push(LiveValues& live, SonmerithEngine* engine, const LiveParam& param) {
    store(live, param);
    if (engine == nullptr) return;
    // What was stored (the intensity as clamped), not what was asked for.
    visit_live(live_params(live)[param.value.index()], EngineSetter{engine});
}

bool bypass_off_after_failed_rebuild(LiveValues& live, const LiveParam& param) {
    const auto* bypass = std::get_if<LiveParam::Bypass>(&param.value);
    if (bypass == nullptr || bypass->on || systemwide_engine_degraded() != EngineDegradation::RateRebuildFailed) {
        return false;
    }
    // Only the stored value changes; the engine at hand is not touched. The rebuilt engine gets
    // bypass off when the live values are pushed to it.
    live.bypass = false;
    return true;
}

}  // namespace sonmerith::audio
