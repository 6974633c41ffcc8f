/*
 * Turns a description of simulated audio devices into a System, taking it from a JSON file or from
 * a built-in set. Text is parsed into devices first and then into the acoustic paths and default
 * output that refer to them by uid; the first bad field stops the reading with an error that names
 * its place. The program's entry point tries the file named in the environment and falls back to
 * the built-in set, choosing for each where state is kept between processes.
 */
#include "sonmerith/hal/sim/rig.hpp"

#include "sonmerith/hal/sim/system.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

namespace sonmerith::hal::sim {

namespace {

using Json = nlohmann::json;

// Each rate becomes a range whose two ends are equal, so 44100 gives 44100 to 44100.
std::vector<RateRange> exact_rates(std::initializer_list<double> rates) {
    std::vector<RateRange> ranges;
    for (double r : rates) ranges.push_back(RateRange{r, r});
    return ranges;
}

// Each list entry is one buffer and its channel count: {2} is a single stereo buffer, {1, 1} would
// be two mono ones.
DeviceDescription device(std::string uid, std::string name, std::vector<std::uint32_t> inputs,
                         std::vector<std::uint32_t> outputs, std::uint32_t transport_type) {
    DeviceDescription d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.input_buffers = std::move(inputs);
    d.output_buffers = std::move(outputs);
    d.transport = transport_type;
    d.nominal_rate = 48000;
    d.accepted_rates = exact_rates({44100, 48000, 88200, 96000});
    return d;
}

// Reads one device; `where` names it in error texts ("devices[2]").
std::expected<DeviceDescription, RigError> parse_device(const Json& j, const std::string& where) {
    // Adds the key to the device's place, so a bad uid in the third device is reported at
    // devices[2].uid.
    auto fail = [&](const std::string& key, const std::string& what) {
        return std::unexpected(RigError::bad_field(fmt::format("{}.{}", where, key), what));
    };
    if (!j.is_object()) return std::unexpected(RigError::bad_field(where, "not an object"));
    DeviceDescription d;
    d.accepted_rates = exact_rates({44100, 48000, 88200, 96000});
    auto uid = j.find("uid");
    // Required, because acoustic paths find their devices by uid and the state file stores rates
    // and the default output under it.
    if (uid == j.end() || !uid->is_string()) return fail("uid", "missing or not a string");
    d.uid = uid->get<std::string>();
    d.name = j.value("name", d.uid);
    for (const char* key : {"inputs", "outputs"}) {
        auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_array()) return fail(key, "not a list of channel counts");
        auto& target = std::string(key) == "inputs" ? d.input_buffers : d.output_buffers;
        for (const auto& channels : *it) {
            if (!channels.is_number_unsigned()) return fail(key, "not a list of channel counts");
            target.push_back(channels.get<std::uint32_t>());
        }
    }
    if (auto it = j.find("rate"); it != j.end()) {
        if (!it->is_number() || it->get<double>() <= 0) return fail("rate", "not a positive number");
        d.nominal_rate = it->get<double>();
    }
    if (auto it = j.find("rates"); it != j.end()) {
        if (!it->is_array()) return fail("rates", "not a list");
        // A given list replaces the four default rates. For [44100, [8000, 96000]] it holds 44100
        // alone and the span from 8000 to 96000; an empty list leaves no rate to change to.
        d.accepted_rates.clear();
        for (const auto& r : *it) {
            if (r.is_number()) {
                d.accepted_rates.push_back(RateRange{r.get<double>(), r.get<double>()});
            } else if (r.is_array() && r.size() == 2 && r[0].is_number() && r[1].is_number()) {
                d.accepted_rates.push_back(RateRange{r[0].get<double>(), r[1].get<double>()});
            } else {
                return fail("rates", "entries are rates or [min, max] pairs");
            }
        }
    }
    if (auto it = j.find("transport"); it != j.end()) {
        // Another type becomes an empty string, which matches no name and so ends in the error
        // below.
        const std::string t = it->is_string() ? it->get<std::string>() : "";
        if (t == "built_in") {
            d.transport = transport::built_in;
        } else if (t == "usb") {
            d.transport = transport::usb;
        } else if (t == "bluetooth") {
            d.transport = transport::bluetooth;
        } else if (t == "virtual") {
            d.transport = transport::virtual_device;
        } else if (t == "aggregate") {
            d.transport = transport::aggregate;
        } else {
            return fail("transport", "one of built_in, usb, bluetooth, virtual, aggregate");
        }
    }
    if (auto it = j.find("frames"); it != j.end()) {
        // Three forms are read: 512 for a constant size, [512, 480] for a sequence, and {"base":
        // 512, "jitter": 32} for a varying one. A constant of zero matches none of them and is an
        // error.
        if (it->is_number_unsigned() && it->get<std::uint32_t>() > 0) {
            d.frames = FramesPerCallback::fixed(it->get<std::uint32_t>());
        } else if (it->is_array() && !it->empty()) {
            std::vector<std::uint32_t> values;
            for (const auto& v : *it) {
                if (!v.is_number_unsigned() || v.get<std::uint32_t>() == 0) {
                    return fail("frames", "sequence entries are positive whole numbers");
                }
                values.push_back(v.get<std::uint32_t>());
            }
            d.frames = FramesPerCallback::sequence(std::move(values));
        } else if (it->is_object() && it->contains("base") && (*it)["base"].is_number_unsigned()) {
            // Jitter defaults to 0 and the seed to 1, a fixed value and not a random one.
            d.frames = FramesPerCallback::jitter((*it)["base"].get<std::uint32_t>(), it->value("jitter", 0u),
                                                 it->value("seed", 1ull));
        } else {
            return fail("frames", "a number, a list, or {\"base\", \"jitter\", \"seed\"}");
        }
    }
    if (auto it = j.find("ppm"); it != j.end()) {
        if (!it->is_number()) return fail("ppm", "not a number");
        // Either sign is allowed: set_rate multiplies by 1 + ppm / 1e6, so a positive value makes
        // the clock run fast and a negative one slow.
        d.clock_ppm = it->get<double>();
    }
    d.alive = j.value("alive", true);
    d.loopback = j.value("loopback", false);
    d.loopback_delay = j.value("loopback_delay", 0u);
    if (auto it = j.find("input_signals"); it != j.end()) {
        if (!it->is_array()) return fail("input_signals", "not a list");
        for (const auto& s : *it) {
            // Comparing an object with a string is simply false here, so the object forms fall
            // through to the later branches.
            if (s == "silence") {
                d.inputs.push_back(Generator::silence());
            } else if (s == "nothing") {
                d.inputs.push_back(Generator::nothing());
            } else if (s.is_object() && s.contains("sine") && s["sine"].is_number()) {
                d.inputs.push_back(Generator::sine(s["sine"].get<double>(), s.value("level", 0.5)));
            } else if (s.is_object() && s.contains("constant") && s["constant"].is_number()) {
                d.inputs.push_back(Generator::constant(s["constant"].get<double>()));
            } else if (s.is_object() && s.contains("noise") && s["noise"].is_number()) {
                d.inputs.push_back(Generator::noise(s["noise"].get<double>()));
            } else {
                return fail("input_signals",
                            "entries are \"silence\", \"nothing\", {\"sine\"}, {\"constant\"} or {\"noise\"}");
            }
        }
    }
    return d;
}

// Reads one acoustic path; its devices must be among `devices`.
std::expected<RigAcousticPath, RigError> parse_acoustic_path(const Json& j, const std::string& where,
                                                             const std::vector<DeviceDescription>& devices) {
    auto fail = [&](const std::string& key, const std::string& what) {
        return std::unexpected(RigError::bad_field(fmt::format("{}.{}", where, key), what));
    };
    if (!j.is_object()) return std::unexpected(RigError::bad_field(where, "not an object"));
    RigAcousticPath path;
    // Both ends are read by the same steps. The tuples hold pointers into path, so writing through
    // uid and channel fills from_uid and output_channel on the first pass, to_uid and
    // input_channel on the second.
    for (const auto& [key, uid, channel_key, channel] :
         {std::tuple{"from", &path.from_uid, "output_channel", &path.output_channel},
          std::tuple{"to", &path.to_uid, "input_channel", &path.input_channel}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return fail(key, "missing or not a string");
        *uid = it->get<std::string>();
        // The uid must belong to a device already parsed, so the devices have to be read before
        // the paths.
        const bool known =
            std::any_of(devices.begin(), devices.end(), [&](const DeviceDescription& d) { return d.uid == *uid; });
        if (!known) return fail(key, "no device of the rig has this uid");
        auto ch = j.find(channel_key);
        if (ch == j.end() || !ch->is_number_unsigned()) return fail(channel_key, "missing or not a channel number");
        *channel = ch->get<std::uint32_t>();
    }
    if (auto it = j.find("delay_frames"); it != j.end()) {
        if (!it->is_number_unsigned()) return fail("delay_frames", "not a whole number of frames");
        path.delay_frames = it->get<std::uint32_t>();
    }
    if (auto it = j.find("gain"); it != j.end()) {
        if (!it->is_number()) return fail("gain", "not a number");
        path.gain = it->get<float>();
    }
    return path;
}

}  // namespace

// Offers one device of each sort: output alone, microphone alone, both directions with more
// outputs than inputs, and a loopback. The default output and paths below name these devices by
// uid, so a changed uid must be changed there too.
Rig builtin_rig() {
    Rig rig;
    rig.devices.push_back(device("sim.builtin.output", "Built-in Output", {}, {2}, transport::built_in));
    rig.devices.push_back(device("sim.builtin.microphone", "Built-in Microphone", {1}, {}, transport::built_in));
    auto usb = device("sim.usb.audio", "USB Audio", {2}, {4}, transport::usb);
    // Adds 176400 and 192000 to the four rates that device gives.
    usb.accepted_rates = exact_rates({44100, 48000, 88200, 96000, 176400, 192000});
    rig.devices.push_back(std::move(usb));
    auto loopback = device("sim.loopback.2ch", "BlackHole 2ch", {2}, {2}, transport::virtual_device);
    loopback.loopback = true;
    rig.devices.push_back(std::move(loopback));
    rig.default_output_uid = "sim.builtin.output";
    // The first two outputs of a device reach the same input channel at a quarter of their level,
    // with different delays: at 48000 frames per second 96 frames are 2 ms and 144 are 3 ms, so
    // the second arrives 48 frames later.
    rig.acoustic_paths = {
        {"sim.builtin.output", 0, "sim.builtin.microphone", 0, 96, 0.25f},
        {"sim.builtin.output", 1, "sim.builtin.microphone", 0, 144, 0.25f},
        {"sim.usb.audio", 0, "sim.usb.audio", 0, 96, 0.25f},
        {"sim.usb.audio", 1, "sim.usb.audio", 0, 144, 0.25f},
    };
    return rig;
}

RigError RigError::unreadable(const std::filesystem::path& file) {
    RigError error(Kind::Unreadable, {}, {});
    error.file_ = file.string();
    return error;
}

RigError RigError::in_file(const std::filesystem::path& file) const {
    RigError error = *this;
    error.file_ = file.string();
    return error;
}

std::string display(const RigError& error) {
    // Handled first because its text differs: the path is part of the sentence and not a prefix.
    if (error.kind() == RigError::Kind::Unreadable) return fmt::format("cannot open {}", error.file().value_or(""));
    std::string text = error.file() ? *error.file() + ": " : std::string();
    switch (error.kind()) {
        case RigError::Kind::NotJson: return text + "not valid JSON";
        case RigError::Kind::NotAnObject: return text + "not a JSON object";
        case RigError::Kind::Unreadable:
        case RigError::Kind::BadField: break;
    }
    // With a file this reads like rig.json: devices[2].uid: missing or not a string; text parsed
    // without one starts at the field.
    return text + fmt::format("{}: {}", error.field(), error.what());
}

std::expected<Rig, RigError> parse_rig(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is tested next.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(RigError::not_json());
    if (!j.is_object()) return std::unexpected(RigError::not_an_object());
    Rig rig;
    auto devices = j.find("devices");
    if (devices == j.end() || !devices->is_array()) {
        return std::unexpected(RigError::bad_field("devices", "missing or not a list"));
    }
    for (std::size_t i = 0; i < devices->size(); ++i) {
        // The index goes into the error's place, and the first bad device ends the parse.
        auto d = parse_device((*devices)[i], fmt::format("devices[{}]", i));
        if (!d) return std::unexpected(d.error());
        rig.devices.push_back(std::move(*d));
    }
    // After the devices, whose uids each path is checked against. Leaving the key out gives a rig
    // without paths.
    if (auto paths = j.find("acoustic_paths"); paths != j.end()) {
        if (!paths->is_array()) return std::unexpected(RigError::bad_field("acoustic_paths", "not a list"));
        for (std::size_t i = 0; i < paths->size(); ++i) {
            auto path = parse_acoustic_path((*paths)[i], fmt::format("acoustic_paths[{}]", i), rig.devices);
            if (!path) return std::unexpected(path.error());
            rig.acoustic_paths.push_back(std::move(*path));
        }
    }
    if (auto it = j.find("default_output"); it != j.end()) {
        if (!it->is_string()) return std::unexpected(RigError::bad_field("default_output", "not a string"));
        rig.default_output_uid = it->get<std::string>();
    }
    return rig;
}

std::expected<Rig, RigError> load_rig(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(RigError::unreadable(path));
    std::stringstream text;
    text << in.rdbuf();
    auto rig = parse_rig(text.str());
    // parse_rig does not know where its text came from, so the path is added here.
    if (!rig) return std::unexpected(rig.error().in_file(path));
    return rig;
}

namespace {

// Where the built-in rig keeps its state: under the home, as a desktop keeps a user's sound
// settings. The home alone decides, as it does for the program's data directory, so every
// process started with the same HOME (the program, the check tool) meets the same system, and
// a private home such as make run's holds all of it. Its folder is made by the first write
// only: a process that only reads (the check tool) leaves the home as it found it.
std::optional<std::filesystem::path> builtin_state_file() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME gives no state file instead of a path relative to the working
    // directory.
    if (home == nullptr || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".local" / "state" / "sonmerith-sim-audio.state.json";
}

}  // namespace

std::shared_ptr<System> System::for_running_program() {
    Options options;
    options.clock = ClockMode::real_time;
    // The platform reads its own environment: the path is bytes, as the file system takes it.
    if (const char* path = std::getenv("SONMERITH_SIM_AUDIO"); path != nullptr && *path) {
        auto rig = load_rig(path);
        if (rig) {
            // Appended to the whole name: rig.json keeps its state in rig.json.state beside it, so
            // each rig file has its own.
            options.state_file = std::filesystem::path(path).concat(".state");
            return from_rig(*rig, options);
        }
        // A rig that cannot be read does not stop the program; the reason goes to stderr and the
        // built-in rig takes over.
        std::fprintf(stderr, "[sonmerith sim-audio] %s; using the built-in rig\n", display(rig.error()).c_str());
    }
    options.state_file = builtin_state_file();
    // No microphone hears digital silence: the measurement's noise check takes that for a dead
    // one. Rig files keep the exact silence their suites count on.
    options.room_noise_dbfs = builtin_room_noise_dbfs;
    return from_rig(builtin_rig(), options);
}

}  // namespace sonmerith::hal::sim
