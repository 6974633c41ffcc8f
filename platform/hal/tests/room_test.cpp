#include "sim_fixtures.hpp"

#include "sonmerith/hal/sim/rig.hpp"
#include "sonmerith/hal/sim/room.hpp"
#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using sonmerith::testing::TempDir;

constexpr double kRate = 48000;
// Frames per centimetre of air at the built-in rig's rate.
constexpr double kFramesPerCm = kRate / (sim::speed_of_sound_m_s * 100.0);

// The built-in rig's microphone on its own: the paths into "sim.builtin.microphone", left first.
std::vector<sim::AcousticPath> microphone_paths(const sim::System& system) {
    const ObjectId mic = *system.find_device("sim.builtin.microphone");
    std::vector<sim::AcousticPath> found;
    for (const auto& path : system.acoustic_paths()) {
        if (path.to == mic) found.push_back(path);
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.output_channel < b.output_channel; });
    return found;
}

// What the centering step reads from two arrivals: half the path difference, right of centre
// positive (the left speaker's sound arriving later means the microphone is nearer the right).
double centering_reading_cm(const std::vector<sim::AcousticPath>& paths) {
    const double left = paths.at(0).delay_frames;
    const double right = paths.at(1).delay_frames;
    return (left - right) / kFramesPerCm / 2.0;
}

TEST(Room, LeftAloneTheRigsPathsAreAsTheRigSays) {
    auto system = sim::System::from_rig(sim::builtin_rig());
    const auto paths = microphone_paths(*system);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].delay_frames, 96u);
    EXPECT_EQ(paths[1].delay_frames, 144u);
    EXPECT_EQ(paths[0].gain, 0.25f);
    EXPECT_EQ(paths[1].gain, 0.25f);
    // The rig puts the microphone 48 frames nearer the left speaker: 17.15 cm left of centre.
    EXPECT_NEAR(centering_reading_cm(paths), -17.15, 0.01);
}

// Where the microphone is put → the delays and gains of the left and right paths. The speakers
// stand 120 frames (85.75 cm) either side of the sweet spot.
TEST(Room, MovingTheMicrophoneChangesEachPathsDelayAndLevelByDistance) {
    struct Case {
        double right_cm, forward_cm;
        std::uint32_t left_delay, right_delay;
    };
    const std::vector<Case> cases = {
        {0, 0, 120, 120},     // centred
        {-10, 0, 106, 134},   // 10 cm left: 13.99 frames nearer the left speaker
        {10, 0, 134, 106},    // 10 cm right
        {0, 30, 127, 127},    // 30 cm in front: √(120² + 41.98²) = 127.13
        {-17.15, 0, 96, 144}, // back where the rig had it
    };
    auto system = sim::System::from_rig(sim::builtin_rig());
    for (const auto& c : cases) {
        system->place_microphones(sim::MicrophonePlace{c.right_cm, c.forward_cm});
        const auto paths = microphone_paths(*system);
        SCOPED_TRACE(::testing::Message() << c.right_cm << " cm right, " << c.forward_cm << " cm forward");
        EXPECT_EQ(paths[0].delay_frames, c.left_delay);
        EXPECT_EQ(paths[1].delay_frames, c.right_delay);
        const double left_distance = std::hypot(-120 - c.right_cm * kFramesPerCm, c.forward_cm * kFramesPerCm);
        const double right_distance = std::hypot(120 - c.right_cm * kFramesPerCm, c.forward_cm * kFramesPerCm);
        EXPECT_NEAR(paths[0].gain, 0.25 * 96 / left_distance, 1e-6);
        EXPECT_NEAR(paths[1].gain, 0.25 * 144 / right_distance, 1e-6);
        if (c.forward_cm == 0) {
            EXPECT_NEAR(centering_reading_cm(paths), c.right_cm, 0.36);  // half a frame
        }
    }
    // The USB interface's input is a microphone of the same room.
    const ObjectId usb = *system->find_device("sim.usb.audio");
    system->place_microphones(sim::MicrophonePlace{0, 0});
    for (const auto& path : system->acoustic_paths()) {
        if (path.to == usb) {
            EXPECT_EQ(path.delay_frames, 120u);
        }
    }
    system->place_microphones(std::nullopt);
    EXPECT_EQ(microphone_paths(*system)[0].delay_frames, 96u);
    EXPECT_EQ(microphone_paths(*system)[1].gain, 0.25f);
}

TEST(Room, ThePreampScalesWhatTheMicrophoneHearsThroughTheAir) {
    auto system = sim::System::from_rig(sim::builtin_rig());
    for (const double db : {12.0, -6.0, 0.0}) {
        system->set_preamp_db(db);
        const auto paths = microphone_paths(*system);
        EXPECT_NEAR(paths[0].gain, 0.25 * std::pow(10.0, db / 20.0), 1e-6) << db << " dB";
        EXPECT_EQ(paths[0].delay_frames, 96u);
    }
    system->place_microphones(sim::MicrophonePlace{0, 0});
    system->set_preamp_db(6);
    EXPECT_NEAR(microphone_paths(*system)[0].gain, 0.2 * std::pow(10.0, 6.0 / 20.0), 1e-6);
}

// The microphone's input, running on the manual clock: a speaker plays a ramp on its left
// output while the microphone is recorded.
class RoomSignals : public ::testing::Test {
protected:
    std::shared_ptr<sim::System> system = sim::System::from_rig(sim::builtin_rig());
    ScopedBackend installed{system};
    ObjectId speaker = *system->find_device("sim.builtin.output");
    ObjectId mic = *system->find_device("sim.builtin.microphone");
    testing::ProcLog out;
    testing::ProcLog in;
    IoProcId po = no_io_proc;
    IoProcId pi = no_io_proc;

    RoomSignals() {
        system->set_recording();
        EXPECT_EQ(create_io_proc(mic, testing::ProcLog::proc, &in, pi), status::ok);
        EXPECT_EQ(start_io_proc(mic, pi), status::ok);
    }
    ~RoomSignals() override {
        stop_io_proc(mic, pi);
        destroy_io_proc(mic, pi);
        if (po != no_io_proc) {
            stop_io_proc(speaker, po);
            destroy_io_proc(speaker, po);
        }
    }
    // (position, sample) of every input sample heard so far.
    std::vector<std::pair<std::int64_t, float>> heard() const {
        std::vector<std::pair<std::int64_t, float>> samples;
        testing::for_each_input_sample(in, [&](std::int64_t q, float s) { samples.emplace_back(q, s); });
        return samples;
    }
};

TEST_F(RoomSignals, ATapIsAShortLoudKnockThroughThePreamp) {
    system->advance(100ms);
    const auto before = heard();
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](const auto& s) { return s.second == 0.0f; }));
    system->tap_microphones();
    system->advance(200ms);
    system->set_preamp_db(-12);
    system->tap_microphones();
    system->advance(200ms);

    // Two knocks, each 50 ms long; the second 12 dB down.
    std::vector<std::pair<std::int64_t, float>> loud;
    for (const auto& s : heard()) {
        if (std::abs(s.second) > 1e-4f) loud.push_back(s);
    }
    ASSERT_FALSE(loud.empty());
    const std::int64_t first = loud.front().first;
    float first_peak = 0;
    float second_peak = 0;
    std::int64_t first_last = first;
    for (const auto& [q, s] : loud) {
        if (q < first + 4800) {
            first_peak = std::max(first_peak, std::abs(s));
            first_last = q;
        } else {
            second_peak = std::max(second_peak, std::abs(s));
        }
    }
    // Within 100 ms of the tap: the knock starts at the next frame the microphone takes in.
    EXPECT_GE(first, 4800);
    EXPECT_LT(first, 4800 + 1024);
    EXPECT_NEAR(first_peak, sim::room_tap_peak, 0.01);  // about −2 dBFS
    EXPECT_LE(first_last - first, static_cast<std::int64_t>(sim::room_tap_seconds * kRate));
    EXPECT_NEAR(second_peak, sim::room_tap_peak * std::pow(10.0, -12.0 / 20.0), 0.01);
    EXPECT_EQ(system->room().taps, 2u);
}

TEST_F(RoomSignals, AMovedMicrophoneHearsTheSpeakerLaterAndQuieterAsItsDistanceSays) {
    system->place_microphones(sim::MicrophonePlace{10, 0});  // left speaker: 134 frames away
    system->set_preamp_db(6);
    out.write_ramp = true;
    EXPECT_EQ(create_io_proc(speaker, testing::ProcLog::proc, &out, po), status::ok);
    EXPECT_EQ(start_io_proc(speaker, po), status::ok);
    system->advance(300ms);

    const auto recording = system->recorded(speaker, 0);
    const auto start = system->recording_start(speaker);
    const double gain = 0.25 * 96 / (120 + 10 * kFramesPerCm) * std::pow(10.0, 6.0 / 20.0);
    std::size_t carried = 0;
    for (const auto& [q, s] : heard()) {
        const auto index = q - 134 - start;
        const float played = index < 0 || index >= static_cast<std::int64_t>(recording.size())
                                 ? 0.0f
                                 : recording[static_cast<std::size_t>(index)];
        ASSERT_NEAR(s, gain * played, 1e-3 * std::max(1.0f, played)) << "at " << q;
        if (played != 0.0f) ++carried;
    }
    EXPECT_GT(carried, 10000u);
}

// A running program's room is never digitally silent: its microphones hear a hiss at the room's
// level, through the preamp; the other input channels hear nothing of it.
TEST(Room, ARoomWithNoiseHissesAtItsMicrophonesThroughThePreamp) {
    sim::SystemOptions options;
    options.room_noise_dbfs = sim::builtin_room_noise_dbfs;
    auto system = sim::System::from_rig(sim::builtin_rig(), options);
    ScopedBackend installed{system};
    const ObjectId usb = *system->find_device("sim.usb.audio");
    testing::ProcLog in;
    IoProcId proc = no_io_proc;
    ASSERT_EQ(create_io_proc(usb, testing::ProcLog::proc, &in, proc), status::ok);
    ASSERT_EQ(start_io_proc(usb, proc), status::ok);
    system->set_preamp_db(20);
    system->advance(500ms);
    ASSERT_EQ(stop_io_proc(usb, proc), status::ok);
    destroy_io_proc(usb, proc);
    double energy = 0;
    std::size_t count = 0;
    testing::for_each_input_sample(in, [&](std::int64_t, float s) {
        energy += static_cast<double>(s) * s;
        ++count;
    });
    ASSERT_GT(count, 20000u);
    EXPECT_NEAR(10 * std::log10(energy / static_cast<double>(count)), sim::builtin_room_noise_dbfs + 20, 0.2);
}

TEST(RoomStateFile, TheActsOutliveTheProgramsOwnWritesAndOldTapsAreNotHeardAgain) {
    TempDir dir;
    const auto file = dir / "state.json";
    sim::RoomActs acts;
    acts.taps = 3;
    acts.preamp_db = 9.5;
    acts.place = sim::MicrophonePlace{-10, 5};
    ASSERT_TRUE(sim::store_room(file, acts));

    sim::SystemOptions options;
    options.state_file = file;
    auto system = sim::System::from_rig(sim::builtin_rig(), options);
    // The place and the preamp hold for a system that starts later; the taps were heard then.
    EXPECT_EQ(system->room().preamp_db, 9.5);
    EXPECT_EQ(system->room().place, acts.place);
    EXPECT_EQ(system->room().taps, 0u);
    const auto paths = microphone_paths(*system);
    EXPECT_EQ(paths[0].delay_frames,
              static_cast<std::uint32_t>(std::llround(std::hypot(-120 + 10 * kFramesPerCm, 5 * kFramesPerCm))));

    // The system storing its default output keeps the room as it was.
    const ObjectId usb = *system->find_device("sim.usb.audio");
    ASSERT_EQ(system->write_property(system_object, {selector::default_output}, sizeof usb, &usb), status::ok);
    EXPECT_EQ(sim::read_room(file), acts);
    const auto json = nlohmann::json::parse(sonmerith::testing::read_file(file));
    EXPECT_EQ(json["default_output"], "sim.usb.audio");
    EXPECT_EQ(json["room"]["microphone_cm"]["right"], -10.0);

    // A file without acts is a room left alone.
    EXPECT_EQ(sim::read_room(dir / "absent.json"), sim::RoomActs{});
}

// The room command and the running program write the file at once: each act counted, and the
// program's own default output kept.
TEST(RoomStateFile, ActsAndTheProgramsOwnWritesMadeAtOnceAreAllKept) {
    TempDir dir;
    const auto file = dir / "state.json";
    sim::SystemOptions options;
    options.state_file = file;
    auto system = sim::System::from_rig(sim::builtin_rig(), options);
    const ObjectId usb = *system->find_device("sim.usb.audio");
    const ObjectId builtin = *system->find_device("sim.builtin.output");
    constexpr int kTimes = 200;
    std::thread program([&] {
        for (int i = 0; i < kTimes; ++i) {
            const ObjectId to = i % 2 == 0 ? builtin : usb;
            (void)system->write_property(system_object, {selector::default_output}, sizeof to, &to);
        }
    });
    int written = 0;
    for (int i = 0; i < kTimes; ++i) written += sim::change_room(file, [](sim::RoomActs& acts) { ++acts.taps; });
    program.join();
    EXPECT_EQ(written, kTimes);
    EXPECT_EQ(sim::read_room(file).taps, static_cast<std::uint64_t>(kTimes));
    EXPECT_EQ(nlohmann::json::parse(sonmerith::testing::read_file(file))["default_output"], "sim.usb.audio");
}

// A running program's system watches the file: an act stored by another process is answered
// within a poll (waited for on what the system reports, with a deadline).
TEST(RoomStateFile, ARunningSystemAnswersActsStoredByAnotherProcess) {
    TempDir dir;
    const auto file = dir / "state.json";
    sim::SystemOptions options;
    options.clock = sim::ClockMode::real_time;
    options.state_file = file;
    auto system = sim::System::from_rig(sim::builtin_rig(), options);
    const auto eventually = [&](auto holds) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!holds()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    sim::RoomActs acts = sim::read_room(file);
    acts.taps += 1;
    acts.place = sim::MicrophonePlace{0, 0};
    ASSERT_TRUE(sim::store_room(file, acts));
    EXPECT_TRUE(eventually([&] { return system->room().taps == 1; }));
    EXPECT_TRUE(eventually([&] { return microphone_paths(*system)[0].delay_frames == 120u; }));
    acts.taps += 1;
    ASSERT_TRUE(sim::store_room(file, acts));
    EXPECT_TRUE(eventually([&] { return system->room().taps == 2; }));

    // Music on the default output, and a listen to the speakers: the three tones, each peaking at
    // −26 dBFS, −24.2 dBFS RMS together, in a WAV file of the output's two channels.
    acts.playing = true;
    acts.listens = 1;
    acts.listen_seconds = 0.3;
    acts.listen_file = (dir / "heard.wav").string();
    ASSERT_TRUE(sim::store_room(file, acts));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "heard.wav"); }));
    const std::string wav = sonmerith::testing::read_file(dir / "heard.wav");
    ASSERT_GT(wav.size(), 44u + 8u * 9600u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav[22], 2);  // channels
    double energy = 0;
    std::size_t count = 0;
    for (std::size_t at = 44; at + 4 <= wav.size(); at += 4) {
        float sample = 0;
        std::memcpy(&sample, wav.data() + at, 4);
        energy += static_cast<double>(sample) * sample;
        ++count;
    }
    EXPECT_NEAR(10 * std::log10(energy / static_cast<double>(count)), -24.24, 0.5);
}

}  // namespace
}  // namespace sonmerith::hal
