/*
 * Carries out test actions on a simulated audio system, each described by a JSON body and answered
 * with an "ok" flag plus a result or an error text. Actions on the whole system are tried first;
 * the others are found in a table and run on the device that "uid" names. Each action checks its
 * parameters through the small readers at the top, where an empty optional means the value cannot
 * be used, and touches the system only after those checks pass.
 */
#include "rig_controls.hpp"

#include "sonmerith/hal/hal.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::uibridge {
namespace {

using shell::Json;

Json fail(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }
// The extra fields are merged into the answer beside "ok", so a caller passes just its own
// results.
Json done(Json extra = Json::object()) {
    Json answer{{"ok", true}};
    answer.update(extra);
    return answer;
}

// A whole number in 0 … 2^32 − 1 under `key`, or `fallback` when the key is absent.
std::optional<std::uint32_t> count_of(const Json& body, const char* key, std::optional<std::uint32_t> fallback) {
    // With an empty fallback an absent key gives the same result as a bad value, which is how
    // callers make a key required.
    if (!body.contains(key)) return fallback;
    // Accepts 4 but neither -4 nor 4.0, since the parser stores those two as signed and
    // floating-point numbers.
    if (!body[key].is_number_unsigned()) return std::nullopt;
    const auto value = body[key].get<std::uint64_t>();
    // Checked before the cast, which would otherwise wrap 4294967296 round to channel or frame
    // count 0.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<double> number_of(const Json& body, const char* key, double fallback) {
    if (!body.contains(key)) return fallback;
    if (!body[key].is_number()) return std::nullopt;
    const double value = body[key].get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The listed, alive device named by the text under `key`.
std::optional<hal::ObjectId> device_of(hal::sim::System& system, const Json& body, const char* key) {
    if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
    return system.find_device(body[key].get<std::string>());
}

// Channels count from 0, so a device with 2 of them accepts 0 and 1. A channel count that cannot
// be read makes every channel invalid.
bool has_channel(hal::ObjectId device, hal::Scope scope, std::uint32_t channel) {
    const auto count = hal::read_channel_count(device, scope);
    return count && channel < *count;
}

std::optional<hal::sim::Generator> generator_of(const Json& spec) {
    if (!spec.is_object() || !spec.contains("kind") || !spec["kind"].is_string()) return std::nullopt;
    const std::string kind = spec["kind"].get<std::string>();
    // Read before the kind is looked at, so a malformed amplitude is refused even for kinds that
    // do not use one.
    const auto amplitude = number_of(spec, "amplitude", 0.5);
    if (!amplitude) return std::nullopt;
    if (kind == "silence") return hal::sim::Generator::silence();
    if (kind == "nothing") return hal::sim::Generator::nothing();
    if (kind == "constant") return hal::sim::Generator::constant(*amplitude);
    if (kind == "noise") return hal::sim::Generator::noise(*amplitude);
    if (kind == "sine") {
        const auto frequency = number_of(spec, "frequency", 1000.0);
        const auto phase = number_of(spec, "phase", 0.0);
        if (!frequency || !phase || *frequency <= 0) return std::nullopt;
        return hal::sim::Generator::sine(*frequency, *amplitude, *phase);
    }
    return std::nullopt;
}

Json tone(hal::sim::System& system, const Json& body) {
    const auto frequency = number_of(body, "frequency", 1000.0);
    const auto seconds = number_of(body, "seconds", 5.0);
    const auto amplitude = number_of(body, "amplitude", 0.5);
    // The range is checked before the length is computed: it keeps the conversion to an unsigned
    // size from seeing a negative number, and limits the buffer to 600 * 48000 = 28,800,000
    // frames.
    if (!frequency || !seconds || !amplitude || *seconds < 0 || *seconds > 600) {
        return fail("\"frequency\", \"seconds\" (0 to 600) and \"amplitude\" must be numbers");
    }
    constexpr double rate = 48000.0;
    const auto frames = static_cast<std::size_t>(*seconds * rate);
    std::vector<float> sine(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Each sample is computed from its index in double precision, so no phase error builds up
        // over a long tone. At 1000 Hz a period is 48 frames, and frame 12 is the peak, 0.5 at the
        // default amplitude.
        sine[i] = static_cast<float>(*amplitude *
                                     std::sin(2.0 * std::numbers::pi * *frequency * static_cast<double>(i) / rate));
    }
    system.start_test_player({sine, sine});
    return done();
}

Json output_rms(hal::sim::System& system, hal::ObjectId device, const Json& body) {
    const auto channel = count_of(body, "channel", 0u);
    const auto wanted = count_of(body, "frames", 4800u);
    if (!channel || !wanted) return fail("\"channel\" and \"frames\" must be whole numbers");
    if (!has_channel(device, hal::scope::output, *channel)) return fail("the device has no such output channel");
    const auto played = system.recorded(device, *channel);
    // Measures the end of the recording: with 10000 samples and 4800 wanted, the sum starts at
    // 5200. A recording shorter than that is used whole, and the mean is taken over the samples
    // really there.
    const std::size_t frames = std::min<std::size_t>(played.size(), *wanted);
    double sum = 0;
    for (std::size_t i = played.size() - frames; i < played.size(); ++i) sum += double(played[i]) * played[i];
    // An empty recording reads as 0 rather than dividing zero by zero. Whole periods of a sine of
    // amplitude 0.5 read about 0.354.
    return done({{"rms", frames == 0 ? 0.0 : std::sqrt(sum / double(frames))}});
}

Json set_input(hal::sim::System& system, hal::ObjectId device, const Json& body) {
    const auto channel = count_of(body, "channel", std::nullopt);
    if (!channel) return fail("\"channel\" must be a whole number");
    if (!has_channel(device, hal::scope::input, *channel)) return fail("the device has no such input channel");
    // A missing generator becomes a null value, which is refused like any other that is not an
    // object.
    const auto generator = generator_of(body.value("generator", Json()));
    if (!generator) {
        return fail(
            "\"generator\" must be {\"kind\": \"sine\"|\"noise\"|\"constant\"|\"silence\"|\"nothing\"} with finite "
            "numbers (a sine's frequency above 0)");
    }
    system.set_input(device, *channel, *generator);
    return done();
}

Json add_acoustic_path(hal::sim::System& system, const Json& body) {
    const auto from = device_of(system, body, "from");
    const auto to = device_of(system, body, "to");
    if (!from || !to) return fail("\"from\" and \"to\" must name listed devices by uid");
    const auto output_channel = count_of(body, "output_channel", 0u);
    const auto input_channel = count_of(body, "input_channel", 0u);
    const auto delay = count_of(body, "delay_frames", 0u);
    const auto gain = number_of(body, "gain", 1.0);
    if (!output_channel || !input_channel || !delay || !gain) {
        return fail("channels and \"delay_frames\" must be whole numbers, \"gain\" a finite number");
    }
    // The path runs from an output of one device to an input of the other, so each channel is
    // checked in its own scope.
    if (!has_channel(*from, hal::scope::output, *output_channel) ||
        !has_channel(*to, hal::scope::input, *input_channel)) {
        return fail("the devices have no such channels");
    }
    const auto id = system.add_acoustic_path(
        hal::sim::AcousticPath{*from, *output_channel, *to, *input_channel, *delay, static_cast<float>(*gain)});
    // This id is what "remove_acoustic_path" expects back as "path_id".
    return done({{"path_id", id}});
}

}  // namespace

Json rig_action(hal::sim::System& system, const Json& body) {
    // A missing action reads as empty text, matches nothing below and ends as an unknown action.
    const std::string action = body.value("action", std::string());
    if (action == "tone") return tone(system, body);
    if (action == "stop_tone") {
        system.stop_test_player();
        return done();
    }
    if (action == "add_acoustic_path") return add_acoustic_path(system, body);
    if (action == "remove_acoustic_path") {
        const auto id = count_of(body, "path_id", std::nullopt);
        if (!id) return fail("\"path_id\" must be a whole number");
        system.remove_acoustic_path(*id);
        return done();
    }

    using DeviceAction = std::function<Json(hal::sim::System&, hal::ObjectId, const Json&)>;
    // Built once, on first use. Handlers get a device that has already been found, so they check
    // only their own parameters; those that change the device from outside flush notifications
    // before they answer.
    static const std::map<std::string, DeviceAction, std::less<>> device_actions{
        {"unplug",
         [](hal::sim::System& s, hal::ObjectId d, const Json&) {
             s.unplug(d);
             s.flush_notifications();
             return done();
         }},
        {"outside_default",
         [](hal::sim::System& s, hal::ObjectId d, const Json&) {
             s.set_default_output_from_outside(d);
             s.flush_notifications();
             return done();
         }},
        {"outside_rate",
         [](hal::sim::System& s, hal::ObjectId d, const Json& b) {
             if (!b.contains("rate") || !b["rate"].is_number()) return fail("\"rate\" must be a number");
             s.change_rate_from_outside(d, b["rate"].get<double>());
             s.flush_notifications();
             return done();
         }},
        {"running",
         [](hal::sim::System& s, hal::ObjectId d, const Json&) { return done({{"running", s.is_running(d)}}); }},
        {"output_rms", output_rms},
        {"set_input", set_input},
    };
    const auto found = device_actions.find(action);
    // The action is checked before the device, so a misspelt action is reported as such even when
    // "uid" is missing too.
    if (found == device_actions.end()) return fail("unknown rig action");
    const auto device = device_of(system, body, "uid");
    if (!device) return fail("no device with that \"uid\"");
    return found->second(system, *device, body);
}

}  // namespace sonmerith::uibridge
