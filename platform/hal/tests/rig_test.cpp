/*
 * Checks how a simulated audio system is described, loaded and remembered between runs. Rig
 * descriptions in JSON are parsed and compared field by field, or refused with an exact message,
 * and systems built from rigs are played through to measure their acoustic paths. The remaining
 * tests follow the state file: a system stores its default output and nominal rates there by
 * device uid, and another system on the same rig, living beside it or started later, must pick
 * them up. Tests that write files do so in a temporary directory, and those that depend on the
 * environment set its variables before the system is made.
 */
#include "sim_fixtures.hpp"

#include "sonmerith/hal/sim/rig.hpp"
#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

namespace sonmerith::hal {
namespace {

using sonmerith::testing::TempDir;

void write_file(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the function returns; earlier contents are replaced.
    std::ofstream(path, std::ios::binary) << text;
}

using sonmerith::testing::read_file;

using sonmerith::testing::ScopedEnv;

TEST(Rig, TheBuiltInRigHasTheFourDevicesRunningProgramsExpect) {
    const auto rig = sim::builtin_rig();
    // The checks below index the list directly, so a wrong count must end the test here. The order
    // of the devices is part of what is tested.
    ASSERT_EQ(rig.devices.size(), 4u);
    const auto& usb = rig.devices[2];
    EXPECT_EQ(usb.name, "USB Audio");
    EXPECT_EQ(usb.input_channels(), 2u);
    EXPECT_EQ(usb.output_channels(), 4u);
    const auto& loopback = rig.devices[3];
    EXPECT_NE(loopback.name.find("BlackHole"), std::string::npos);
    EXPECT_TRUE(loopback.loopback);
    EXPECT_EQ(loopback.transport, transport::virtual_device);
    EXPECT_EQ(rig.devices[1].input_channels(), 1u);
    EXPECT_EQ(rig.devices[1].output_channels(), 0u);
    EXPECT_EQ(rig.default_output_uid, rig.devices[0].uid);
}

TEST(Rig, JsonRigsDescribeEveryDeviceProperty) {
    // The first device sets nearly every key, while the second leaves most of them out and so
    // shows the defaults.
    auto rig = sim::parse_rig(R"({
      "devices": [
        {"uid": "a", "name": "Alpha", "inputs": [1, 1], "outputs": [2], "rate": 44100,
         "rates": [44100, [47000, 49000]], "transport": "bluetooth", "frames": [64, 128],
         "ppm": -12.5, "alive": false, "loopback": true, "loopback_delay": 7,
         "input_signals": [{"sine": 440, "level": 0.25}, "nothing"]},
        {"uid": "b", "frames": {"base": 256, "jitter": 16, "seed": 3},
         "input_signals": [{"constant": 0.5}, "silence", {"noise": 0.125}]}
      ],
      "default_output": "b"
    })");
    ASSERT_TRUE(rig) << display(rig.error());
    const auto& a = rig->devices[0];
    EXPECT_EQ(a.name, "Alpha");
    EXPECT_EQ(a.input_buffers, (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(a.nominal_rate, 44100);
    // A single number becomes a range with equal ends, so 44100 is stored as 44100 to 44100, while
    // a pair keeps its two ends.
    EXPECT_EQ(a.accepted_rates, (std::vector<RateRange>{{44100, 44100}, {47000, 49000}}));
    EXPECT_EQ(a.transport, transport::bluetooth);
    // With a list of cycle sizes the largest is the biggest entry, here 128 out of 64 and 128.
    EXPECT_EQ(a.frames.largest(), 128u);
    EXPECT_EQ(a.clock_ppm, -12.5);
    EXPECT_FALSE(a.alive);
    EXPECT_TRUE(a.loopback);
    EXPECT_EQ(a.loopback_delay, 7u);
    ASSERT_EQ(a.inputs.size(), 2u);
    EXPECT_EQ(a.inputs[0].kind, sim::Generator::Kind::sine);
    // Signals are matched to input channels by position, and a bare word is accepted where a
    // generator has no level to set.
    EXPECT_EQ(a.inputs[1].kind, sim::Generator::Kind::nothing);
    const auto& b = rig->devices[1];
    // No name was given, so the uid stands in for it.
    EXPECT_EQ(b.name, "b");
    // Jitter is added to the base size to get the largest cycle: 256 plus 16.
    EXPECT_EQ(b.frames.largest(), 272u);
    EXPECT_EQ(b.inputs[0].level, 0.5);
    ASSERT_EQ(b.inputs.size(), 3u);
    EXPECT_EQ(b.inputs[2].kind, sim::Generator::Kind::noise);
    EXPECT_EQ(b.inputs[2].level, 0.125);
    EXPECT_EQ(rig->default_output_uid, "b");
}

TEST(Rig, BrokenRigsAreNamedPrecisely) {
    using Kind = sim::RigError::Kind;
    // The text is compared whole: the path of the field, a colon, then the reason. Indexes count
    // from zero, so an unknown transport on the second device is reported as devices[1].transport.
    // Faults of the whole document, such as a list at the top level, have kinds of their own and
    // no path.
    struct Case {
        const char* json;
        Kind kind;
        const char* error;
    } cases[] = {
        {"[", Kind::NotJson, "not valid JSON"},
        {"[]", Kind::NotAnObject, "not a JSON object"},
        {"{}", Kind::BadField, "devices: missing or not a list"},
        {R"({"devices": [7]})", Kind::BadField, "devices[0]: not an object"},
        {R"({"devices": [{"name": "x"}]})", Kind::BadField, "devices[0].uid: missing or not a string"},
        {R"({"devices": [{"uid": "x", "rate": -1}]})", Kind::BadField, "devices[0].rate: not a positive number"},
        {R"({"devices": [{"uid": "x"}, {"uid": "y", "transport": "pci"}]})", Kind::BadField,
         "devices[1].transport: one of built_in, usb, bluetooth, virtual, aggregate"},
        {R"({"devices": [{"uid": "x", "frames": 0}]})", Kind::BadField,
         "devices[0].frames: a number, a list, or {\"base\", \"jitter\", \"seed\"}"},
        {R"({"devices": [{"uid": "x", "outputs": [-2]}]})", Kind::BadField,
         "devices[0].outputs: not a list of channel counts"},
        {R"({"devices": [], "default_output": 1})", Kind::BadField, "default_output: not a string"},
        {R"({"devices": [], "acoustic_paths": {}})", Kind::BadField, "acoustic_paths: not a list"},
        {R"({"devices": [{"uid": "x"}], "acoustic_paths": [{"from": "y", "output_channel": 0, "to": "x",
             "input_channel": 0}]})",
         Kind::BadField, "acoustic_paths[0].from: no device of the rig has this uid"},
        {R"({"devices": [{"uid": "x"}], "acoustic_paths": [{"from": "x", "output_channel": 0,
             "input_channel": 0}]})",
         Kind::BadField, "acoustic_paths[0].to: missing or not a string"},
        {R"({"devices": [{"uid": "x"}], "acoustic_paths": [{"from": "x", "output_channel": -1, "to": "x",
             "input_channel": 0}]})",
         Kind::BadField, "acoustic_paths[0].output_channel: missing or not a channel number"},
        {R"({"devices": [{"uid": "x"}], "acoustic_paths": [{"from": "x", "output_channel": 0, "to": "x",
             "input_channel": 0, "delay_frames": 1.5}]})",
         Kind::BadField, "acoustic_paths[0].delay_frames: not a whole number of frames"},
        {R"({"devices": [{"uid": "x"}], "acoustic_paths": [{"from": "x", "output_channel": 0, "to": "x",
             "input_channel": 0, "gain": "loud"}]})",
         Kind::BadField, "acoustic_paths[0].gain: not a number"},
    };
    for (const auto& c : cases) {
        auto rig = sim::parse_rig(c.json);
        // Ends the test if a broken rig is accepted, since there would be no error to read below;
        // the JSON is printed to tell the rows apart.
        ASSERT_FALSE(rig) << c.json;
        EXPECT_EQ(rig.error().kind(), c.kind) << c.json;
        EXPECT_EQ(display(rig.error()), c.error);
    }
}

TEST(Rig, AcousticPathsNameTheirDevicesByUidAndDefaultToNoDelayAndFullGain) {
    // The first path spells out delay and gain; the second leaves both out and must come back with
    // 0 frames and a gain of 1.
    auto rig = sim::parse_rig(R"({
      "devices": [{"uid": "spk", "outputs": [2]}, {"uid": "mic", "inputs": [2]}],
      "acoustic_paths": [
        {"from": "spk", "output_channel": 1, "to": "mic", "input_channel": 1, "delay_frames": 240, "gain": 0.5},
        {"from": "spk", "output_channel": 0, "to": "mic", "input_channel": 0}]
    })");
    ASSERT_TRUE(rig) << display(rig.error());
    // Paths keep uids at this stage, not device ids, and stay in the order of the file.
    EXPECT_EQ(rig->acoustic_paths,
              (std::vector<sim::RigAcousticPath>{{"spk", 1, "mic", 1, 240, 0.5f}, {"spk", 0, "mic", 0, 0, 1.0f}}));
}

// Plays a ramp on `speaker_uid`'s output channel 0 for half a second; answers how many samples
// of `mic_uid`'s first input channel carried it, after checking each one is the ramp `delay`
// frames late, scaled by `gain` (silence before it).
std::size_t samples_heard(const sim::Rig& rig, std::string_view speaker_uid, std::string_view mic_uid,
                          std::int64_t delay, float gain) {
    using namespace std::chrono_literals;
    auto system = sim::System::from_rig(rig);
    // Recording has to be on before IO starts, because the expected samples are taken from what
    // the speaker recorded.
    system->set_recording();
    ScopedBackend installed{system};
    // Both uids must exist in the rig; the lookup results are used without a check.
    const ObjectId speaker = *system->find_device(speaker_uid);
    const ObjectId mic = *system->find_device(mic_uid);
    // When one device is both speaker and microphone, a single proc plays the ramp and logs the
    // input, so no second proc is made.
    const bool same = speaker == mic;
    testing::ProcLog out;
    out.write_ramp = true;
    testing::ProcLog in;
    IoProcId po = no_io_proc;
    IoProcId pi = no_io_proc;
    EXPECT_EQ(create_io_proc(speaker, testing::ProcLog::proc, &out, po), status::ok);
    if (!same) {
        EXPECT_EQ(create_io_proc(mic, testing::ProcLog::proc, &in, pi), status::ok);
    }
    EXPECT_EQ(start_io_proc(speaker, po), status::ok);
    if (!same) {
        EXPECT_EQ(start_io_proc(mic, pi), status::ok);
    }
    system->advance(500ms);
    EXPECT_EQ(stop_io_proc(speaker, po), status::ok);
    if (!same) {
        EXPECT_EQ(stop_io_proc(mic, pi), status::ok);
    }
    const auto recording = system->recorded(speaker, 0);
    const auto start = system->recording_start(speaker);
    // Gives the speaker's sample at a device position. The recording begins at `start`, so the
    // index is relative to it, and anything outside the recording counts as silence. With a start
    // of 0 and a delay of 96, input position 100 looks up sample 4, and input position 50 falls
    // before the start and expects 0.
    auto played = [&](std::int64_t position) {
        const auto index = position - start;
        if (index < 0 || index >= static_cast<std::int64_t>(recording.size())) return 0.0f;
        return recording[static_cast<std::size_t>(index)];
    };
    std::size_t heard = 0;
    testing::for_each_input_sample(same ? out : in, [&](std::int64_t q, float sample) {
        // Exact comparison works because the gains used, 0.25 and 0.5, are powers of two and scale
        // a float without rounding. A failed assertion leaves just this lambda, so the function
        // still returns a count.
        ASSERT_EQ(sample, gain * played(q - delay)) << speaker_uid << " → " << mic_uid << " at " << q;
        if (sample != 0.0f) ++heard;
    });
    return heard;
}

TEST(Rig, TheBuiltInRigsSpeakersReachItsMicrophones) {
    // Half a second at 48000 Hz is 24000 frames, so a minimum of 20000 allows for the delay and
    // for the cycles at either end.
    EXPECT_GT(samples_heard(sim::builtin_rig(), "sim.builtin.output", "sim.builtin.microphone", 96, 0.25f), 20000u);
    // The same uid twice takes the single-proc branch: the device hears its own output.
    EXPECT_GT(samples_heard(sim::builtin_rig(), "sim.usb.audio", "sim.usb.audio", 96, 0.25f), 20000u);
}

TEST(Rig, ARigFilesAcousticPathCarriesItsDelayAndGain) {
    // A delay of 1000 frames is more than two cycles of 480, so what the microphone hears was
    // played in an earlier cycle, not the current one.
    auto rig = sim::parse_rig(R"({
      "devices": [{"uid": "spk", "outputs": [2], "frames": 480}, {"uid": "mic", "inputs": [1], "frames": 480}],
      "acoustic_paths": [{"from": "spk", "output_channel": 0, "to": "mic", "input_channel": 0,
                          "delay_frames": 1000, "gain": 0.5}]
    })");
    ASSERT_TRUE(rig) << display(rig.error());
    EXPECT_GT(samples_heard(*rig, "spk", "mic", 1000, 0.5f), 20000u);
}

TEST(Rig, ARigFileThatCannotBeReadIsNamedInTheError) {
    TempDir dir;
    // The file is not there, so the error is about opening it and has a kind apart from those for
    // bad contents.
    const auto missing = sim::load_rig(dir / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), sim::RigError::Kind::Unreadable);
    EXPECT_EQ(display(missing.error()), "cannot open " + (dir / "absent.json").string());

    write_file(dir / "rig.json", R"({"devices": [{"uid": "x", "ppm": "fast"}]})");
    const auto broken = sim::load_rig(dir / "rig.json");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), sim::RigError::Kind::BadField);
    // The field is reported without the file, while the displayed message puts the file's path in
    // front of it.
    EXPECT_EQ(broken.error().field(), "devices[0].ppm");
    EXPECT_EQ(display(broken.error()), (dir / "rig.json").string() + ": devices[0].ppm: not a number");
}

TEST(Rig, RunningProgramsTakeTheRigNamedByTheEnvironmentWithStateBesideIt) {
    TempDir dir;
    const auto rig_path = dir / "rig.json";
    // Neither device gives a rate, and the default is the first one, so both changes made below
    // differ from what the rig says.
    write_file(rig_path, R"({"devices": [{"uid": "one", "outputs": [2]},
                                          {"uid": "two", "outputs": [2]}],
                             "default_output": "one"})");
    // Set before anything asks for a system, because the rig is chosen from this variable when the
    // system is made.
    ScopedEnv env("SONMERITH_SIM_AUDIO", rig_path.string());
    {
        // With no backend installed, the free functions below have to bring up the system that a
        // running program would get.
        ScopedBackend none{nullptr};
        const auto two = [] {
            auto ids = read_array<ObjectId>(system_object, {selector::devices});
            // Takes the second device in the order of the rig file; at() throws if the list is
            // shorter. The uid check that follows confirms the choice.
            return ids->at(1);
        }();
        EXPECT_EQ(read_string(two, {selector::uid})->bytes(), "two");
        ASSERT_EQ(write_value(system_object, {selector::default_output}, two), status::ok);
        ASSERT_EQ(write_value(two, {selector::nominal_rate}, 44100.0), status::ok);
    }
    const auto state = nlohmann::json::parse(read_file(dir / "rig.json.state"));
    // The file names devices by uid, because an id belongs to one system and would mean nothing to
    // the next.
    EXPECT_EQ(state["default_output"], "two");
    EXPECT_EQ(state["nominal_rates"]["two"], 44100.0);
    // A later process on the same rig starts from that state.
    auto later = sim::System::for_running_program();
    const auto two = later->find_device("two");
    ASSERT_TRUE(two);
    EXPECT_EQ(later->default_output(), *two);
    // The rig still gives no rate for this device, so 44100 can come from the state file alone.
    EXPECT_EQ(later->nominal_rate(*two), 44100.0);
    // Only the rig and its state are left in the directory: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(Rig, AnUnreadableRigFallsBackToTheBuiltInOne) {
    TempDir dir;
    ScopedEnv env("SONMERITH_SIM_AUDIO", (dir / "missing.json").string());
    // Moves the home into the temporary directory, so that the fallback system's state does not
    // land in, or come from, the real home of whoever runs the tests.
    ScopedEnv home("HOME", (dir / "home").string());
    ::testing::internal::CaptureStderr();
    auto system = sim::System::for_running_program();
    // The capture spans just the creation of the system, and the whole text is compared, so the
    // warning must appear once and nothing else with it.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "[sonmerith sim-audio] cannot open " + (dir / "missing.json").string() + "; using the built-in rig\n");
    const auto usb = system->find_device("sim.usb.audio");
    ASSERT_TRUE(usb);
    // Written straight to the system, since this test installs no backend for the free functions;
    // 4 is the size of the id in bytes.
    ASSERT_EQ(system->write_property(system_object, {selector::default_output}, 4, &*usb), status::ok);
    // The built-in rig keeps its state under the home.
    const auto state = nlohmann::json::parse(read_file(dir / "home/.local/state/sonmerith-sim-audio.state.json"));
    EXPECT_EQ(state["default_output"], "sim.usb.audio");
}

// A run with a home of its own (make run's) must find all of its files there, the simulated
// system's state included, however the session around it sets the runtime and state folders;
// and a later process with the same home meets the same system.
TEST(Rig, TheBuiltInRigsStateFollowsTheHomeAlone) {
    TempDir dir;
    // No rig is named, so the built-in one is used without a warning about a file.
    ScopedEnv rig("SONMERITH_SIM_AUDIO", std::nullopt);
    // This folder does not exist yet and has a space in its name; the first stored change must
    // create the whole path below it.
    ScopedEnv home("HOME", (dir / "run home").string());
    // This and the next two variables point at folders that do not exist, so any use of them for
    // storage would show as a new folder at the end.
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "runtime").string());
    ScopedEnv state_home("XDG_STATE_HOME", (dir / "state").string());
    ScopedEnv cache_home("XDG_CACHE_HOME", (dir / "cache").string());
    {
        auto system = sim::System::for_running_program();
        const auto usb = system->find_device("sim.usb.audio");
        ASSERT_TRUE(usb);
        EXPECT_FALSE(std::filesystem::exists(dir / "run home")) << "reading makes nothing, not even the folder";
        // The first change is what creates the state file and its folders; the lookup before it
        // must leave the disk untouched.
        ASSERT_EQ(system->write_property(system_object, {selector::default_output}, 4, &*usb), status::ok);
    }
    const auto state = nlohmann::json::parse(read_file(dir / "run home/.local/state/sonmerith-sim-audio.state.json"));
    EXPECT_EQ(state["default_output"], "sim.usb.audio");
    for (const char* elsewhere : {"runtime", "state", "cache"}) EXPECT_FALSE(std::filesystem::exists(dir / elsewhere));
    auto later = sim::System::for_running_program();
    // The id is looked up again in the new system, since the comparison has to be between ids of
    // the same system.
    EXPECT_EQ(later->default_output(), *later->find_device("sim.usb.audio"));
}

TEST(StateFile, ChangesMadeByOneSystemAreSeenByAnotherOnTheSameRig) {
    TempDir dir;
    sim::SystemOptions options;
    options.state_file = dir / "state.json";
    const auto rig = sim::builtin_rig();
    auto first = sim::System::from_rig(rig, options);
    // Both systems are alive before any change is made, so the second cannot have learned the new
    // values when it was created.
    auto second = sim::System::from_rig(rig, options);
    // Each system hands out its own ids, so the same device is looked up once in each.
    const ObjectId usb_first = *first->find_device("sim.usb.audio");
    const ObjectId usb_second = *second->find_device("sim.usb.audio");

    testing::ListenerLog log;
    // Listens for the rate of one device, so the change of default output made next does not count
    // towards the log.
    ASSERT_EQ(second->add_listener(usb_second, {selector::nominal_rate}, testing::ListenerLog::proc, &log), status::ok);
    ASSERT_EQ(first->write_property(system_object, {selector::default_output}, 4, &usb_first), status::ok);
    const double rate = 96000;
    ASSERT_EQ(first->write_property(usb_first, {selector::nominal_rate}, 8, &rate), status::ok);

    ObjectId seen = no_object;
    // Says how much room the value has, and is passed as a variable because the call takes it by
    // reference.
    std::uint32_t size = 4;
    ASSERT_EQ(second->read_property(system_object, {selector::default_output}, size, &seen), status::ok);
    // The first system wrote its own id, and the second must answer with its id for the same
    // device.
    EXPECT_EQ(seen, usb_second);
    EXPECT_EQ(second->nominal_rate(usb_second), 96000.0);
    second->flush_notifications();
    // One rate change made in the other system gives exactly one notification here, however many
    // reads came in between.
    EXPECT_EQ(log.count(), 1u);
    second->remove_listener(usb_second, {selector::nominal_rate}, testing::ListenerLog::proc, &log);
}

// A state file that is a link to a named pipe neither holds the system (nothing waits for a
// writer, at the start or when a change is stored) nor is replaced by the change: the pipe stays
// a pipe, and the system runs on from its own state.
TEST(StateFile, ALinkToAPipeIsNeitherWaitedOnNorReplaced) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The target is relative, so it is resolved from the link's own directory and reaches the pipe
    // beside it.
    std::filesystem::create_symlink("pipe", dir / "state.json");
    sim::SystemOptions options;
    options.state_file = dir / "state.json";
    // Runs on a thread of its own, because opening a pipe for reading blocks until a writer comes,
    // and a hang here could not be reported.
    auto running = std::async(std::launch::async, [&] {
        auto system = sim::System::from_rig(sim::builtin_rig(), options);
        const ObjectId usb = *system->find_device("sim.usb.audio");
        EXPECT_EQ(system->write_property(system_object, {selector::default_output}, 4, &usb), status::ok);
        ObjectId seen = no_object;
        std::uint32_t size = 4;
        EXPECT_EQ(system->read_property(system_object, {selector::default_output}, size, &seen), status::ok);
        // Shows that the change took effect in memory even though the state path leads to a pipe.
        return seen == usb;
    });
    if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let each waiting open return, so that the failure is reported instead of a hang.
        do {
            // Opening for writing without blocking fails when no reader waits, and otherwise
            // releases the waiting one; closing then gives it an end of file. The loop repeats
            // because the system may open the pipe more than once. Without this the future's
            // destructor would wait for the thread for ever.
            const int writer = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        } while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        ADD_FAILURE() << "the system waited on the pipe";
    }
    EXPECT_TRUE(running.get()) << "the default output written is the one read";
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
    // A store that writes a new file and renames it over the path would have replaced the link,
    // and one that follows the link would have replaced the pipe.
    EXPECT_EQ(std::filesystem::read_symlink(dir / "state.json"), "pipe");
}

// A device implemented elsewhere, as the plug-in host's virtual device is; it does nothing.
class InertDriver final : public sim::PublishedDevice {
public:
    // Accepts the request and never applies it; the tests here need just a driver to publish with,
    // not one that moves sound.
    Status request_nominal_rate(double) override { return status::ok; }
    void read_input(ObjectId, const TimeStamp&, BufferList) override {}
    void write_mix(ObjectId, const TimeStamp&, ConstBufferList) override {}
};

sim::DeviceDescription virtual_device() {
    // The uid is the same on every call, and that is what links a device published in one system
    // to the default stored by another.
    auto d = testing::device("virtual.device", {2}, {2});
    d.transport = transport::virtual_device;
    return d;
}

std::optional<std::string> stored_default(const std::filesystem::path& state) {
    // Parsing without exceptions turns malformed text into a value that is not an object, which
    // the next line answers with no result.
    const auto json = nlohmann::json::parse(read_file(state), nullptr, false);
    if (!json.is_object() || !json.contains("default_output")) return std::nullopt;
    return json["default_output"].get<std::string>();
}

// Each process publishes the virtual device itself, after its system has read the state file:
// a default output that an earlier process left on that device must survive the wait.
TEST(StateFile, ADefaultOutputLeftOnAPublishedDeviceReturnsWhenTheDeviceAppears) {
    TempDir dir;
    sim::SystemOptions options;
    options.state_file = dir / "state.json";
    const auto rig = sim::builtin_rig();
    {
        // Ends with the block, so the next system meets a state file and no other living system.
        auto earlier = sim::System::from_rig(rig, options);
        const ObjectId published = earlier->publish_device(virtual_device(), std::make_shared<InertDriver>());
        ASSERT_EQ(earlier->write_property(system_object, {selector::default_output}, 4, &published), status::ok);
    }  // ends without giving the default output back, as a killed program does
    ASSERT_EQ(stored_default(dir / "state.json"), "virtual.device");

    auto next = sim::System::from_rig(rig, options);
    // The stored uid matches no device yet, so the rig's own default applies for now, but the
    // stored choice must not be dropped.
    EXPECT_EQ(next->default_output(), *next->find_device("sim.builtin.output")) << "not listed yet";
    testing::ListenerLog log;
    // Added before the device is published, so that the move it causes is heard.
    ASSERT_EQ(next->add_listener(system_object, {selector::default_output}, testing::ListenerLog::proc, &log),
              status::ok);

    const ObjectId published = next->publish_device(virtual_device(), std::make_shared<InertDriver>());
    // Publishing a device with the stored uid is enough to make it the default; nobody writes the
    // property in this system.
    EXPECT_EQ(next->default_output(), published);
    ObjectId seen = no_object;
    std::uint32_t size = 4;
    ASSERT_EQ(next->read_property(system_object, {selector::default_output}, size, &seen), status::ok);
    EXPECT_EQ(seen, published);
    next->flush_notifications();
    EXPECT_EQ(log.count(), 1u) << "listeners hear the default output move";
    // The temporary default on the built-in output must not have replaced the stored choice.
    EXPECT_EQ(stored_default(dir / "state.json"), "virtual.device");
    next->remove_listener(system_object, {selector::default_output}, testing::ListenerLog::proc, &log);
}

TEST(StateFile, ADefaultOutputChosenMeanwhileOutranksTheStoredOne) {
    TempDir dir;
    sim::SystemOptions options;
    options.state_file = dir / "state.json";
    const auto rig = sim::builtin_rig();

    // The user's choice in this process, even of the device that is already the default.
    for (const char* chosen : {"sim.usb.audio", "sim.builtin.output"}) {
        SCOPED_TRACE(chosen);
        // Written afresh in each round, so that each starts with a stored default still waiting
        // for its device.
        write_file(dir / "state.json", R"({"default_output": "virtual.device", "nominal_rates": {}})");
        auto system = sim::System::from_rig(rig, options);
        const ObjectId device = *system->find_device(chosen);
        // In the second round this device is already the default, so the value does not change,
        // yet the write must count as a choice and cancel the wait.
        ASSERT_EQ(system->write_property(system_object, {selector::default_output}, 4, &device), status::ok);
        system->publish_device(virtual_device(), std::make_shared<InertDriver>());
        // The device with the stored uid has now appeared and must not take over.
        EXPECT_EQ(system->default_output(), device);
        EXPECT_EQ(stored_default(dir / "state.json"), chosen);
    }
}

TEST(StateFile, AStoredDefaultForADeviceThatNeverAppearsChangesNothing) {
    TempDir dir;
    sim::SystemOptions options;
    options.state_file = dir / "state.json";
    write_file(dir / "state.json", R"({"default_output": "virtual.device", "nominal_rates": {}})");
    auto system = sim::System::from_rig(sim::builtin_rig(), options);
    auto other = testing::device("other.device", {}, {2});
    // A device with another uid arrives, which must neither satisfy the waiting default nor become
    // the default itself.
    const ObjectId added = system->add_device(other);
    EXPECT_EQ(system->default_output(), *system->find_device("sim.builtin.output"));
    EXPECT_NE(system->default_output(), added);
    // Falling back to the built-in output is not a choice, so it is not written over the stored
    // uid.
    EXPECT_EQ(stored_default(dir / "state.json"), "virtual.device");
}

TEST(StateFile, ADetachedSystemKeepsItsChangesToItself) {
    TempDir dir;
    sim::SystemOptions options;
    options.state_file = dir / "state.json";
    auto system = sim::System::from_rig(sim::builtin_rig(), options);
    const ObjectId published = system->publish_device(virtual_device(), std::make_shared<InertDriver>());
    ASSERT_EQ(system->write_property(system_object, {selector::default_output}, 4, &published), status::ok);
    ASSERT_EQ(stored_default(dir / "state.json"), "virtual.device");

    // Comes before the unplugging, which moves the default output back to a built-in device; that
    // move must stay in this system and not reach the file.
    system->detach_state_file();
    system->unplug(published);  // the program ends and takes its plug-in with it
    // In memory the default does fall back once its device is gone, so the unchanged file below is
    // due to the detaching and not to a default that stayed put.
    EXPECT_EQ(system->default_output(), *system->find_device("sim.builtin.output"));
    EXPECT_EQ(stored_default(dir / "state.json"), "virtual.device");
}

}  // namespace
}  // namespace sonmerith::hal
