// The C interface: null checks, then the engine. The functions are noexcept, so an allocation
// failure while creating or loading ends the process instead of unwinding into C callers.

#include "sonmerith_engine.h"

#include "sonmerith/engine/engine.hpp"

#include <cstring>

extern "C" {

SonmerithEngine* sonmerith_engine_create(float sample_rate) noexcept { return new SonmerithEngine(sample_rate); }

void sonmerith_engine_destroy(SonmerithEngine* engine) noexcept { delete engine; }

int32_t sonmerith_engine_load_profile(SonmerithEngine* engine, const char* path) noexcept {
    if (engine == nullptr || path == nullptr) return 0;
    // Nothing thrown may cross the C interface: running out of memory is one more refusal.
    try {
        return engine->load_profile(std::string_view(path, std::strlen(path))) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void sonmerith_engine_process(SonmerithEngine* engine, float* left, float* right, uint32_t frames) noexcept {
    if (engine != nullptr) engine->process(left, right, frames);
}

void sonmerith_engine_set_intensity(SonmerithEngine* engine, int32_t level) noexcept {
    if (engine != nullptr) engine->set_intensity(level);
}

void sonmerith_engine_set_bypass(SonmerithEngine* engine, int32_t flag) noexcept {
    if (engine != nullptr) engine->set_bypass(flag != 0);
}

void sonmerith_engine_set_mono(SonmerithEngine* engine, int32_t flag) noexcept {
    if (engine != nullptr) engine->set_mono(flag != 0);
}

void sonmerith_engine_set_dim(SonmerithEngine* engine, int32_t flag) noexcept {
    if (engine != nullptr) engine->set_dim(flag != 0);
}

void sonmerith_engine_set_mute(SonmerithEngine* engine, int32_t flag) noexcept {
    if (engine != nullptr) engine->set_mute(flag != 0);
}

void sonmerith_engine_set_gain_db(SonmerithEngine* engine, float db) noexcept {
    if (engine != nullptr) engine->set_gain_db(db);
}

void sonmerith_engine_set_bypass_trim_db(SonmerithEngine* engine, double db) noexcept {
    if (engine != nullptr) engine->set_bypass_trim_db(db);
}

void sonmerith_engine_set_dim_amount_db(SonmerithEngine* engine, double db) noexcept {
    if (engine != nullptr) engine->set_dim_amount_db(db);
}

double sonmerith_engine_get_bypass_trim_max_db(SonmerithEngine* engine) noexcept {
    return engine != nullptr ? engine->bypass_trim_max_db() : 0.0;
}

}  // extern "C"
