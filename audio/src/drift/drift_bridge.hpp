#pragma once

// The drift bridge: the default engine room of system-wide correction.
//
// While it runs, the virtual output device is the system default output, so every application
// plays into it; the virtual device hands the mix back on its input. One device callback copies
// that mix into a drift ring, a second one on the real output device the user chose resamples
// it at the servo's ratio, runs the correction engine and writes the chosen channel pair (see
// bridge_callbacks.hpp). The two devices keep their own clocks: the ring and the servo absorb
// the drift, so no aggregate device is needed.
//
// At most one drift bridge exists; it lives in the process-wide slot (bridge_slot.hpp) from a
// successful start_bridge to stop_bridge. A start that fails leaves the
// slot empty, the default output as it was, and no device callback, listener or engine behind.
//
//   start_bridge("usb", 0, 1, "/profiles/room.sonmerith", 7, true);   // correction
//   start_bridge("usb", 0, 1, std::nullopt, 5, true);                 // drift-only
//   stop_bridge();   // the default output goes back to the device saved at start

#include "bridge/engine_handle.hpp"
#include "drift/bridge_callbacks.hpp"
#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/audio/live_values.hpp"
#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/hal/types.hpp"
#include "sonmerith_engine.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::audio::drift {

// An engine replaced while the output device had stopped calling back: a callback stalled
// inside the device may still hold it, so it is freed only once the callback count has moved
// two past `callback_count`, or while both callbacks are stopped.
struct ParkedEngine {
    EngineHandle engine;
    std::uint64_t callback_count = 0;
};

// The running bridge, owned by the slot. Its destructor is the drop: it hands the default
// output back (before the callbacks stop, so the system never plays into a device nobody
// reads), removes the rate listener, stops and destroys both callbacks, frees the engines and
// writes the diagnostic captures.
struct DriftBridge {
    DriftBridge() = default;
    ~DriftBridge();
    DriftBridge(const DriftBridge&) = delete;
    DriftBridge& operator=(const DriftBridge&) = delete;

    std::optional<std::string> profile_path;  // none: drift-only, no engine
    bool default_switched = false;
    hal::ObjectId saved_default = hal::no_object;
    std::unique_ptr<ProducerState> producer;
    std::unique_ptr<ConsumerState> consumer;
    hal::IoProcId input_proc = hal::no_io_proc;
    hal::IoProcId output_proc = hal::no_io_proc;
    bool input_running = false;
    bool output_running = false;
    bool rate_listener_added = false;
    LiveValues live;  // every engine the bridge builds after its start receives them
    double rate = 48000.0;  // the output's measured rate, which the engine runs at
    hal::ObjectId virtual_device = hal::no_object;
    hal::ObjectId output_device = hal::no_object;
    std::vector<ParkedEngine> parked_engines;
    LineSink log = standard_error_lines();

    // The engine the output callback uses now (null when drift-only).
    SonmerithEngine* engine() const;
    // Stops the output callback, then the virtual one (each only when running).
    void stop_callbacks();
    // Starts the virtual callback, then the output one.
    void start_callbacks();
    // Frees the parked engines that no callback can hold any more.
    void release_parked_engines();
};

// 44100, 48000, 88200 or 96000 when `rate_hz` lies within 1 Hz of it.
std::optional<double> matched_standard_rate(double rate_hz);

// The device's nominal rate; 48000 when it cannot be read or is not above 0.
double nominal_rate_or_48k(hal::ObjectId device);

// A new engine for `rate_hz` with the profile loaded, at `intensity` (clamped to 1..10), or
// null without a path. Sets the trim ceiling from the engine (0 without one); a failure leaves
// it alone. Failures: "profile path has a NUL byte", "failed to load profile: {path}".
std::expected<EngineHandle, core::AudioError> build_engine(const std::optional<std::string>& profile_path,
                                                           std::int32_t intensity, double rate_hz);

// Starts the bridge from the virtual device to the output device with this UID, writing left
// and right to the two 0-based channels. `switch_default` makes the virtual device the system
// default output and remembers the one it replaces. `log` receives the bridge's diagnostic
// lines for as long as it runs.
std::expected<void, core::AudioError> start_bridge(std::string_view output_uid, std::uint16_t left_channel,
                                                   std::uint16_t right_channel,
                                                   const std::optional<std::string>& profile_path,
                                                   std::int32_t intensity, bool switch_default,
                                                   LineSink log = standard_error_lines());

// Drops the running bridge, if any, and sets the trim ceiling to 0. Always succeeds.
void stop_bridge();

}  // namespace sonmerith::audio::drift
