#pragma once

// The process-wide registry of running measurement streams. A microphone meter, a pink noise
// or a centering loop outlives the command that started it and is known to the user interface
// only by its handle; any of them is ended by stop_mic_meter(handle), whatever its kind.
//
// Handles come from one process-wide counter starting at 1, shared by every kind, and are not
// reused until the counter wraps. The registry's lock is held only to insert or remove one
// entry: stopping units and joining worker threads happen after it is released, so a slow stop
// holds up no other start or stop.

#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace sonmerith::audio {

// Set once, by the stop; read without a lock by the session's worker thread.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct Session {
    std::vector<AudioUnit> units;
    StopFlag stop = make_stop_flag();
    std::optional<std::thread> thread;  // joined on stop

    Session() = default;
    Session(Session&&) = default;
    Session& operator=(Session&&) = delete;  // would drop a live session's units before its thread ends
    // A session dropped without a stop (replaced after the counter wrapped) ends like a stop.
    ~Session();
};

// Starts the session's worker thread with `body`; a body that throws just ends its thread.
// "audio task failed to run: {}" when no thread can be created.
std::expected<void, core::AudioError> start_worker(Session& session, std::function<void()> body);

// Takes the session over and answers its handle.
std::uint32_t register_session(Session session);

// Ends the session: sets its flag, stops its units in order, waits for its thread and disposes
// of the units. Unknown or already stopped handle: `DeviceNotFound` "playback handle {handle}".
std::expected<void, core::AudioError> stop_handle(std::uint32_t handle);

// The audio layer's one public stop, for meters, pink noises and centering loops alike.
inline std::expected<void, core::AudioError> stop_mic_meter(std::uint32_t handle) { return stop_handle(handle); }

}  // namespace sonmerith::audio
