#include "aggregate/aggregate_bridge.hpp"

#include "aggregate/aggregate_bridge_device.hpp"
#include "aggregate/aggregate_bridge_rebuild.hpp"
#include "aggregate/aggregate_bridge_slot.hpp"
#include "bridge/bridge_health_writers.hpp"
#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/audio/restore_target.hpp"
#include "sonmerith/core/float_text.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonmerith::audio::aggregate {

// ---- Shared with the rate rebuild --------------------------------------------------------------

BridgeSlot& bridge_slot() {
    static BridgeSlot* const slot = new BridgeSlot();
    return *slot;
}

double aggregate_rate(hal::ObjectId aggregate) {
    const auto rate = hal::read_value<double>(aggregate, kNominalRate);
    return rate && *rate > 0 ? *rate : kFallbackRate;
}

std::expected<EngineHandle, EngineLoadFailure> load_engine(const std::string& profile_path, double rate) {
    // The engine reads a NUL-terminated path; one with a NUL inside would name another file.
    if (profile_path.find('\0') != std::string::npos) return std::unexpected(EngineLoadFailure::PathHasNul);
    EngineHandle engine = create_engine(rate);
    if (sonmerith_engine_load_profile(engine.get(), profile_path.c_str()) != 1) {
        return std::unexpected(EngineLoadFailure::ProfileFailedToLoad);
    }
    return engine;
}

void install_engine(Bridge& bridge, EngineHandle engine) {
    bridge.state->engine = engine.get();
    bridge.engine = std::move(engine);  // frees the previous one
}

std::string rate_text(double rate) { return core::plain_decimal_text(rate); }

namespace {

core::AudioError status_error(std::string_view call, hal::Status status) {
    return core::AudioError::device(std::string(call) + " failed (OSStatus " + std::to_string(status) + ")");
}

constexpr hal::PropertyAddress kDefaultOutput{hal::selector::default_output, hal::scope::global, hal::main_element};

// Undoes what the bridge holds, in order: listener, callback, engine, aggregate, state. The
// engine and the state are freed only once the callback is known to be gone (stopped, removed,
// or its aggregate destroyed); otherwise they are left to it rather than freed under it.
void release(Bridge& bridge) {
    if (bridge.listening) {
        hal::remove_listener(bridge.aggregate, kNominalRate, rate_listener, nullptr);
        bridge.listening = false;
    }
    bool callback_gone = true;
    if (bridge.callback_id != hal::no_io_proc) {
        const bool stopped = hal::stop_io_proc(bridge.aggregate, bridge.callback_id) == hal::status::ok;
        const bool removed = hal::destroy_io_proc(bridge.aggregate, bridge.callback_id) == hal::status::ok;
        callback_gone = stopped || removed;
        bridge.callback_id = hal::no_io_proc;
    }
    if (callback_gone && bridge.state != nullptr) install_engine(bridge, nullptr);
    const bool aggregate_gone = hal::destroy_aggregate(bridge.aggregate) == hal::status::ok;
    if (!callback_gone && !aggregate_gone) {
        (void)bridge.engine.release();
        (void)bridge.state.release();
        return;
    }
    bridge.engine.reset();
    bridge.state.reset();
}

// Makes the virtual device the default output and notes in the bridge what to hand back at
// stop: the previous default, or the chosen output when there was none to speak of (unreadable,
// 0, or the virtual device itself). Nothing is noted when the virtual device is not listed (the
// default output is then left alone).
std::expected<void, core::AudioError> switch_default_output(Bridge& bridge, std::string_view output_uid) {
    const auto ids = device_ids();
    if (!ids) return std::unexpected(ids.error());
    const auto virtual_device = resolve_uid(*ids, core::kVirtualDeviceUid);
    if (!virtual_device) return {};

    const auto previous = hal::read_value<hal::ObjectId>(hal::system_object, kDefaultOutput);
    (void)hal::write_value(hal::system_object, kDefaultOutput, *virtual_device);
    bridge.virtual_device = *virtual_device;
    if (previous && *previous != hal::no_object && *previous != *virtual_device) {
        bridge.saved_default_output = *previous;
    } else if (const auto output = require_device(output_uid)) {
        bridge.saved_default_output = *output;
    }
    return {};
}

std::expected<void, core::AudioError> rebuild_after_bypass(Bridge& bridge) {
    if (!bridge.profile_file) {
        return std::unexpected(
            core::AudioError::device("no correction profile is loaded — re-engage systemwide to rebuild"));
    }
    const double rate = aggregate_rate(bridge.aggregate);
    auto engine = load_engine(*bridge.profile_file, rate);
    if (!engine) {
        if (engine.error() == EngineLoadFailure::PathHasNul) {
            return std::unexpected(core::AudioError::device("profile path has a NUL byte"));
        }
        return std::unexpected(core::AudioError::device("correction could not rebuild at " + rate_text(rate) +
                                                        " Hz (profile failed to load)"));
    }
    push_live_values(engine->get(), bridge.live);
    const double ceiling = sonmerith_engine_get_bypass_trim_max_db(engine->get());

    // The old engine may be freed only once no cycle can be using it.
    if (const hal::Status stop = hal::stop_io_proc(bridge.aggregate, bridge.callback_id); stop != hal::status::ok) {
        return std::unexpected(status_error("AudioDeviceStop", stop));
    }
    set_trim_ceiling_db(ceiling);
    hal::sleep_for(kSwapPause);
    install_engine(bridge, std::move(*engine));
    (void)hal::start_io_proc(bridge.aggregate, bridge.callback_id);
    bridge.rate = rate;
    set_engine_degradation(std::nullopt);
    write_line(bridge, "[sonmerith systemwide] correction rebuilt at " + rate_text(rate) + " Hz");
    return {};
}

}  // namespace

// ---- Start, stop, live values ------------------------------------------------------------------

std::expected<void, core::AudioError> start_bridge(std::string_view output_uid, std::uint16_t ch_l, std::uint16_t ch_r,
                                                   const std::optional<std::string>& profile_path,
                                                   std::int32_t intensity, bool switch_default, LineSink log) {
    auto slot = bridge_slot().lock_anyway();
    if (slot->has_value()) return std::unexpected(core::AudioError::device("systemwide bridge already running"));

    const auto aggregate = create_private_aggregate(core::kVirtualDeviceUid, output_uid);
    if (!aggregate) return std::unexpected(aggregate.error());

    Bridge bridge;
    bridge.aggregate = *aggregate;
    const auto fail = [&bridge](core::AudioError error) -> std::expected<void, core::AudioError> {
        release(bridge);
        return std::unexpected(std::move(error));
    };

    bridge.rate = aggregate_rate(bridge.aggregate);
    bridge.live.intensity = intensity_level(intensity);
    bridge.state = std::make_unique<BridgeState>();
    bridge.state->ch_l = ch_l;
    bridge.state->ch_r = ch_r;
    bridge.state->log = std::move(log);

    // The trim ceiling is published only once the bridge runs, so that a failed start leaves
    // none behind.
    double trim_ceiling_db = 0.0;
    if (profile_path) {
        bridge.profile_file = *profile_path;
        auto engine = load_engine(*profile_path, bridge.rate);
        if (!engine) {
            return fail(core::AudioError::device(engine.error() == EngineLoadFailure::PathHasNul
                                                     ? std::string("profile path has a NUL byte")
                                                     : "failed to load profile: " + *profile_path));
        }
        sonmerith_engine_set_intensity(engine->get(), bridge.live.intensity);
        trim_ceiling_db = sonmerith_engine_get_bypass_trim_max_db(engine->get());
        install_engine(bridge, std::move(*engine));
    }

    hal::IoProcId callback = hal::no_io_proc;
    const hal::Status created = hal::create_io_proc(bridge.aggregate, bridge_ioproc, bridge.state.get(), callback);
    if (created != hal::status::ok || callback == hal::no_io_proc) {
        return fail(status_error("AudioDeviceCreateIOProcID", created));
    }
    bridge.callback_id = callback;
    if (const hal::Status started = hal::start_io_proc(bridge.aggregate, callback); started != hal::status::ok) {
        return fail(status_error("AudioDeviceStart", started));
    }

    // Only an engine has anything to rebuild for a new rate.
    if (bridge.engine != nullptr) {
        bridge.listening = hal::add_listener(bridge.aggregate, kNominalRate, rate_listener, nullptr) == hal::status::ok;
    }

    if (switch_default) {
        if (auto switched = switch_default_output(bridge, output_uid); !switched) {
            return fail(std::move(switched.error()));
        }
    }

    *slot = std::move(bridge);
    set_trim_ceiling_db(trim_ceiling_db);
    return {};
}

void stop_bridge() {
    {
        auto slot = bridge_slot().lock_anyway();
        if (slot->has_value()) {
            Bridge bridge = std::move(**slot);
            slot->reset();
            // A default the user moved elsewhere while correction ran stays where they put it.
            if (bridge.saved_default_output && default_output_still_ours(bridge.virtual_device)) {
                (void)hal::write_value(hal::system_object, kDefaultOutput, *bridge.saved_default_output);
            }
            release(bridge);
        }
    }
    clear_trim_ceiling();
}

std::expected<void, core::AudioError> apply_live_param(const LiveParam& param) {
    auto slot = bridge_slot().lock_anyway();
    if (!slot->has_value()) return std::unexpected(core::AudioError::device("systemwide bridge not running"));
    Bridge& bridge = **slot;
    if (bypass_off_after_failed_rebuild(bridge.live, param)) return rebuild_after_bypass(bridge);
    store_and_push(bridge.live, bridge.engine.get(), param);
    return {};
}

}  // namespace sonmerith::audio::aggregate
