#include "drift/drift_bridge.hpp"

#include "bridge/bridge_health_writers.hpp"
#include "devices/sample_rate.hpp"
#include "drift/bridge_slot.hpp"
#include "drift/drift_diagnostics.hpp"
#include "drift/rate_rebuild.hpp"
#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/audio/restore_target.hpp"
#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace sonmerith::audio::drift {
namespace {

constexpr hal::PropertyAddress kNominalRate{hal::selector::nominal_rate};
constexpr hal::PropertyAddress kDefaultOutput{hal::selector::default_output};
constexpr std::array<double, 4> kStandardRates{44100.0, 48000.0, 88200.0, 96000.0};

core::AudioError device_error(std::string text) { return core::AudioError::device(std::move(text)); }

bool make_default_output(hal::ObjectId device) {
    return hal::write_value(hal::system_object, kDefaultOutput, device) == hal::status::ok;
}

// The default output goes back to the device saved at start; when that one is gone, to the
// first listed device that is neither the virtual device nor a loopback or virtual one and
// that the system accepts. A default the user moved elsewhere while correction ran stays.
void restore_default_output(const DriftBridge& bridge) {
    if (!default_output_still_ours(bridge.virtual_device)) {
        const auto current = hal::read_value<hal::ObjectId>(hal::system_object, kDefaultOutput);
        const std::optional<std::string> uid = current ? device_uid(*current) : std::nullopt;
        bridge.log("[sonmerith drift] default output moved to " +
                   (uid ? core::debug_quoted(*uid) : std::string("another device")) +
                   " while correction ran; left there");
        return;
    }
    if (device_uid(bridge.saved_default) && make_default_output(bridge.saved_default)) return;

    std::optional<hal::ObjectId> fallback;
    if (const auto ids = device_ids()) {
        for (const hal::ObjectId id : *ids) {
            if (id == bridge.virtual_device || forbidden_restore_device(id)) continue;
            if (make_default_output(id)) {
                fallback = id;
                break;
            }
        }
    }
    bridge.log(fmt::format("[sonmerith drift] revert target {} gone; fallback default output: {}", bridge.saved_default,
                           core::debug_form(fallback)));
}

void write_captures(const DriftBridge& bridge) {
    const auto dir = capture_directory();
    if (bridge.producer) {
        const auto& p = *bridge.producer;
        write_capture(std::span(p.input_capture).first(p.input_capture_position), bridge.rate, dir,
                      "sonmerith-cap-in.wav", bridge.log);
    }
    if (bridge.consumer) {
        const auto& c = *bridge.consumer;
        write_capture(std::span(c.output_capture).first(c.output_capture_position), bridge.rate, dir,
                      "sonmerith-cap-out.wav", bridge.log);
    }
}

std::string unsupported_rate_text(double rate_hz) {
    return fmt::format(
        "Sonmerith Audio runs at 44.1, 48, 88.2 or 96 kHz — your output is at {:.1f} kHz. Set it to 96 kHz or lower "
        "(Audio MIDI Setup, or your interface's control panel), then turn Correction on.",
        rate_hz / 1000.0);
}

// Both callbacks created and started, or an error naming both statuses. What was created is
// left in the bridge for its drop to undo.
std::expected<void, core::AudioError> create_and_start_callbacks(DriftBridge& bridge) {
    const hal::Status in_created =
        hal::create_io_proc(bridge.virtual_device, input_ioproc, bridge.producer.get(), bridge.input_proc);
    const hal::Status out_created =
        hal::create_io_proc(bridge.output_device, output_ioproc, bridge.consumer.get(), bridge.output_proc);
    if (in_created != hal::status::ok || out_created != hal::status::ok || bridge.input_proc == hal::no_io_proc ||
        bridge.output_proc == hal::no_io_proc) {
        return std::unexpected(
            device_error(fmt::format("AudioDeviceCreateIOProcID failed (in {}, out {})", in_created, out_created)));
    }

    const hal::Status in_started = hal::start_io_proc(bridge.virtual_device, bridge.input_proc);
    bridge.input_running = in_started == hal::status::ok;
    const hal::Status out_started = hal::start_io_proc(bridge.output_device, bridge.output_proc);
    bridge.output_running = out_started == hal::status::ok;
    if (!bridge.input_running || !bridge.output_running) {
        return std::unexpected(
            device_error(fmt::format("AudioDeviceStart failed (in {}, out {})", in_started, out_started)));
    }
    return {};
}

// Makes the virtual device the default output and remembers the one it replaces (the chosen
// output when there was none to read, or it was the virtual device already).
std::expected<void, core::AudioError> switch_default_output(DriftBridge& bridge) {
    const auto ids = device_ids();
    if (!ids) return std::unexpected(ids.error());
    if (!resolve_uid(*ids, core::kVirtualDeviceUid)) return {};  // the default output is left alone

    const auto previous = hal::read_value<hal::ObjectId>(hal::system_object, kDefaultOutput);
    make_default_output(bridge.virtual_device);  // a refusal leaves the system as it was; nothing to undo
    bridge.saved_default = previous && *previous != hal::no_object && *previous != bridge.virtual_device
                               ? *previous
                               : bridge.output_device;
    bridge.default_switched = true;
    return {};
}

}  // namespace

// ---- The running bridge ---------------------------------------------------------------------

DriftBridge::~DriftBridge() {
    diag_switch_off();
    if (default_switched) restore_default_output(*this);
    if (rate_listener_added) hal::remove_listener(output_device, kNominalRate, rate_listener, nullptr);
    stop_callbacks();
    if (output_proc != hal::no_io_proc) hal::destroy_io_proc(output_device, output_proc);
    if (input_proc != hal::no_io_proc) hal::destroy_io_proc(virtual_device, input_proc);
    if (consumer) EngineHandle released(consumer->engine.exchange(nullptr));
    parked_engines.clear();  // no callback runs any more
    write_captures(*this);
}

SonmerithEngine* DriftBridge::engine() const { return consumer ? consumer->engine.load() : nullptr; }

void DriftBridge::stop_callbacks() {
    if (output_running) hal::stop_io_proc(output_device, output_proc);
    output_running = false;
    if (input_running) hal::stop_io_proc(virtual_device, input_proc);
    input_running = false;
}

void DriftBridge::start_callbacks() {
    input_running = hal::start_io_proc(virtual_device, input_proc) == hal::status::ok;
    output_running = hal::start_io_proc(output_device, output_proc) == hal::status::ok;
}

void DriftBridge::release_parked_engines() {
    if (!output_running) {
        parked_engines.clear();
        return;
    }
    const std::uint64_t count = consumer->callback_count.load();
    std::erase_if(parked_engines, [count](const ParkedEngine& p) { return count >= p.callback_count + 2; });
}

// ---- Building blocks ------------------------------------------------------------------------

std::optional<double> matched_standard_rate(double rate_hz) {
    for (const double standard : kStandardRates) {
        if (std::abs(rate_hz - standard) < 1.0) return standard;
    }
    return std::nullopt;
}

double nominal_rate_or_48k(hal::ObjectId device) {
    const auto rate = hal::read_value<double>(device, kNominalRate);
    return rate && *rate > 0.0 ? *rate : 48000.0;
}

std::expected<EngineHandle, core::AudioError> build_engine(const std::optional<std::string>& profile_path,
                                                           std::int32_t intensity, double rate_hz) {
    if (!profile_path) {
        clear_trim_ceiling();
        return EngineHandle();
    }
    if (profile_path->find('\0') != std::string::npos) {
        return std::unexpected(device_error("profile path has a NUL byte"));
    }
    EngineHandle engine = create_engine(rate_hz);
    if (sonmerith_engine_load_profile(engine.get(), profile_path->c_str()) != 1) {
        return std::unexpected(device_error("failed to load profile: " + *profile_path));
    }
    sonmerith_engine_set_intensity(engine.get(), intensity_level(intensity));
    set_trim_ceiling_db(sonmerith_engine_get_bypass_trim_max_db(engine.get()));
    return engine;
}

// ---- Start and stop ---------------------------------------------------------------------------

namespace {

struct BridgeRequest {
    hal::ObjectId virtual_device;
    hal::ObjectId output_device;
    double rate;
    std::uint16_t left_channel;
    std::uint16_t right_channel;
    const std::optional<std::string>& profile_path;
    std::int32_t intensity;
    bool switch_default;
};

// Steps from the states on. The bridge owns everything as it is built, so a failure drops it
// and the drop undoes exactly what was done.
std::expected<std::unique_ptr<DriftBridge>, core::AudioError> assemble_bridge(const BridgeRequest& request,
                                                                              EngineHandle engine, LineSink log) {
    auto bridge = std::make_unique<DriftBridge>();
    bridge->profile_path = request.profile_path;
    bridge->rate = request.rate;
    bridge->virtual_device = request.virtual_device;
    bridge->output_device = request.output_device;
    bridge->live.intensity = intensity_level(request.intensity);
    bridge->log = std::move(log);

    const auto diagnostics = DriftDiagnosticsChoice::from_env();
    const std::size_t capture = diagnostics.capture ? capture_samples_for(request.rate) : 0;
    auto ring = std::make_shared<core::DriftRing>(kRingOrder);
    bridge->producer = std::make_unique<ProducerState>(ring, capture);
    bridge->consumer = std::make_unique<ConsumerState>(
        ring, engine.release(),
        ConsumerSetup{request.left_channel, request.right_channel, diagnostics.test_tone, capture, bridge->log});

    if (auto started = create_and_start_callbacks(*bridge); !started) return std::unexpected(started.error());
    // Started while the slot is held, so a thread that cannot start must be an answer, not a
    // throw: the bridge's drop undoes the callbacks and the start fails with the reason.
    if (diagnostics.debug) {
        if (auto printer = diag_spawn_printer(ring, bridge->log); !printer) return std::unexpected(printer.error());
    }
    bridge->rate_listener_added =
        hal::add_listener(request.output_device, kNominalRate, rate_listener, nullptr) == hal::status::ok;
    if (request.switch_default) {
        if (auto switched = switch_default_output(*bridge); !switched) return std::unexpected(switched.error());
    }
    return bridge;
}

}  // namespace

std::expected<void, core::AudioError> start_bridge(std::string_view output_uid, std::uint16_t left_channel,
                                                   std::uint16_t right_channel,
                                                   const std::optional<std::string>& profile_path,
                                                   std::int32_t intensity, bool switch_default, LineSink log) {
    auto slot = drift_bridge_slot().lock_anyway();
    if (*slot) return std::unexpected(device_error("systemwide drift bridge already running"));

    const auto virtual_device = require_device(core::kVirtualDeviceUid);
    if (!virtual_device) return std::unexpected(virtual_device.error());
    const auto output_device = require_device(output_uid);
    if (!output_device) return std::unexpected(output_device.error());

    // The engine and the bridge run at the output's measured rate; the virtual device takes
    // only exact standard rates, so it gets the standard rate that measured rate stands for.
    const double rate = nominal_rate_or_48k(*output_device);
    const auto standard_rate = matched_standard_rate(rate);
    if (!standard_rate) return std::unexpected(device_error(unsupported_rate_text(rate)));
    if (auto forced = force_device_sample_rate(*virtual_device, *standard_rate); !forced) {
        return std::unexpected(forced.error());
    }
    auto engine = build_engine(profile_path, intensity, rate);
    if (!engine) return std::unexpected(engine.error());

    const BridgeRequest request{*virtual_device, *output_device, rate,      left_channel,
                                right_channel,   profile_path,   intensity, switch_default};
    auto bridge = assemble_bridge(request, std::move(*engine), std::move(log));
    if (!bridge) {
        clear_trim_ceiling();  // the engine it came from is gone
        return std::unexpected(bridge.error());
    }
    *slot = std::move(*bridge);
    return {};
}

void stop_bridge() {
    {
        auto slot = drift_bridge_slot().lock_anyway();
        std::unique_ptr<DriftBridge> bridge = std::move(*slot);
        bridge.reset();  // dropped while the slot is held
    }
    clear_trim_ceiling();
}

}  // namespace sonmerith::audio::drift
