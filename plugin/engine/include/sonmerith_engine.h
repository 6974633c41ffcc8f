#ifndef SONMERITH_ENGINE_H
#define SONMERITH_ENGINE_H

/*
 * The correction engine's C interface: a stereo real-time filter that applies a correction
 * profile to blocks of audio.
 *
 * Every operation accepts a null engine (and null buffers or paths) and then does nothing,
 * answering 0 or 0.0 where it has a result. The setters may be called from a control thread
 * while sonmerith_engine_process runs on the audio thread; a change takes effect from the next
 * processed block. Loading and destroying must not overlap processing of the same engine.
 *
 * Decibel controls are stored in hundredths of a dB. Note the float widths: the output gain
 * takes a 32-bit float, the bypass trim and the dim amount 64-bit floats.
 */

#include <stdint.h>

/* C++ callers see the operations as noexcept: none of them lets an exception escape. */
#ifdef __cplusplus
#define SONMERITH_ENGINE_NOEXCEPT noexcept
extern "C" {
#else
#define SONMERITH_ENGINE_NOEXCEPT
#endif

typedef struct SonmerithEngine SonmerithEngine;

/* A new engine for the device rate in Hz; never null. */
SonmerithEngine* sonmerith_engine_create(float sample_rate) SONMERITH_ENGINE_NOEXCEPT;

/* Frees the engine, its filters and its profile. */
void sonmerith_engine_destroy(SonmerithEngine* engine) SONMERITH_ENGINE_NOEXCEPT;

/* Reads the profile file at `path` (UTF-8) and prepares both channels' filters at the device
 * rate. 1 on success; 0 on any failure, leaving the engine exactly as it was. */
int32_t sonmerith_engine_load_profile(SonmerithEngine* engine, const char* path) SONMERITH_ENGINE_NOEXCEPT;

/* Corrects `frames` samples of each channel in place. `left == right` processes one channel.
 * Real-time safe: no allocation, lock or wait. */
void sonmerith_engine_process(SonmerithEngine* engine, float* left, float* right,
                              uint32_t frames) SONMERITH_ENGINE_NOEXCEPT;

/* Correction level 0..10 (clamped); 0 means bypass. */
void sonmerith_engine_set_intensity(SonmerithEngine* engine, int32_t level) SONMERITH_ENGINE_NOEXCEPT;

/* Flags: any value other than 0 means on. */
void sonmerith_engine_set_bypass(SonmerithEngine* engine, int32_t flag) SONMERITH_ENGINE_NOEXCEPT;
void sonmerith_engine_set_mono(SonmerithEngine* engine, int32_t flag) SONMERITH_ENGINE_NOEXCEPT;
void sonmerith_engine_set_dim(SonmerithEngine* engine, int32_t flag) SONMERITH_ENGINE_NOEXCEPT;
void sonmerith_engine_set_mute(SonmerithEngine* engine, int32_t flag) SONMERITH_ENGINE_NOEXCEPT;

/* Output gain, clamped to -100..+24 dB; not-a-number gives 0 dB. */
void sonmerith_engine_set_gain_db(SonmerithEngine* engine, float db) SONMERITH_ENGINE_NOEXCEPT;

/* Bypass trim, clamped to -6..+3 dB; not-a-number gives 0 dB. */
void sonmerith_engine_set_bypass_trim_db(SonmerithEngine* engine, double db) SONMERITH_ENGINE_NOEXCEPT;

/* Dim attenuation, clamped to -60..0 dB; not-a-number gives -20 dB. */
void sonmerith_engine_set_dim_amount_db(SonmerithEngine* engine, double db) SONMERITH_ENGINE_NOEXCEPT;

/* The largest useful bypass trim of the loaded profile, 0..3 dB. */
double sonmerith_engine_get_bypass_trim_max_db(SonmerithEngine* engine) SONMERITH_ENGINE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* SONMERITH_ENGINE_H */
