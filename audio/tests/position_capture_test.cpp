/*
 * Tests the capture that plays a short sweep and two long ones through simulated speakers while
 * recording a simulated microphone. A request built by the fixture goes into capture_position,
 * which reports progress, can be cancelled through a shared flag, and returns the recording with
 * the sweeps' start frames. The tests check the played samples directly and find the sweeps in the
 * recording by correlation in a Python script. Cancelling, a silent input, undecodable sweeps and
 * a stereo sweep have tests of their own.
 */
#include "sonmerith/audio/position_capture.hpp"
#include "measure_rig.hpp"
#include "measurement/capture_duplex.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;
using core::CapturePhase;

// Where each sweep lies in the recording, by cross-correlation (scipy): for each (sweep, from,
// to) the frame in [from, to) at which the sweep matches best.
constexpr const char* kSweepFinder = R"PY(
import sys
import numpy as np
from scipy.signal import correlate

recording = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
for sweep_path, start, end in zip(sys.argv[2::3], sys.argv[3::3], sys.argv[4::3]):
    sweep = np.fromfile(sweep_path, dtype=np.float32).astype(np.float64)
    window = recording[int(start):int(end)]
    score = np.abs(correlate(window, sweep, mode='valid', method='fft'))
    print(int(start) + int(np.argmax(score)))
)PY";

// A window of the recording, from inclusive and to exclusive, in frames. The window must be at
// least as long as the sweep, because the correlation tries just the positions where the sweep
// fits whole. The sweep is not owned and has to outlive the search.
struct Search {
    const std::vector<float>* sweep;
    std::uint64_t from, to;
};

// Hands the samples to the script as raw 32-bit float files in a temporary directory, followed by
// three arguments per search: path, from, to. The script prints one absolute frame per search, so
// the results keep the order of the searches.
std::vector<std::uint64_t> find_sweeps(const std::vector<float>& recording, const std::vector<Search>& searches) {
    testing::TempDir dir("sonmerith-capture");
    // The stream is closed when the lambda returns, so the file is complete on disk before the
    // script opens it.
    const auto write = [&](const std::string& name, const std::vector<float>& samples) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
        return (dir / name).string();
    };
    std::vector<std::string> argv{testing::numpy_python().string(), "-c", kSweepFinder,
                                  write("recording.f32", recording)};
    for (std::size_t i = 0; i < searches.size(); ++i) {
        argv.push_back(write("sweep" + std::to_string(i) + ".f32", *searches[i].sweep));
        argv.push_back(std::to_string(searches[i].from));
        argv.push_back(std::to_string(searches[i].to));
    }
    const auto result = testing::run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::istringstream out(result.out);
    std::vector<std::uint64_t> found;
    // Reading ends at the first failure, so a script that dies early gives a shorter list, which
    // the caller's comparison rejects.
    for (std::uint64_t frame = 0; out >> frame;) found.push_back(frame);
    return found;
}

// A two-channel 32-bit float WAV file (the core writes mono only).
std::vector<std::uint8_t> stereo_wav(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    auto bytes = core::write_wav_f32_mono(interleaved, 48000);
    bytes[22] = 2;                           // channels
    // One frame is two channels of 4 bytes, so 8 bytes at 48000 frames per second.
    const std::uint32_t byte_rate = 48000 * 8;
    std::memcpy(&bytes[28], &byte_rate, 4);  // bytes per second
    bytes[32] = 8;                           // block align
    return bytes;
}

class PositionCapture : public test::MeasureRig {
protected:
    CaptureRequest request(const std::vector<std::uint8_t>& long_bytes, const std::vector<std::uint8_t>& short_bytes) {
        CaptureRequest r;
        r.input_uid = "usb.mic";
        r.output_uid = "usb.speakers";
        r.input_channel = 0;
        r.start_hz = 20.0f;
        r.end_hz = 20000.0f;
        r.left = test::kLeftSpeaker;
        r.right = test::kRightSpeaker;
        r.long_sweep_wav = long_bytes;
        r.short_sweep_wav = short_bytes;
        return r;
    }

    // 14400 frames are 0.3 s at 48 kHz. The WAV bytes below are built from this member, so it has
    // to stay declared before them.
    std::vector<float> short_sweep = test::log_sweep(14400);
    std::vector<std::uint8_t> short_wav = test::wav_bytes(short_sweep);
    std::atomic<bool> cancel{false};
    std::vector<core::CaptureProgress> progress;
    std::vector<std::chrono::nanoseconds> progress_times;
    // Stores a report and its simulated time at the same index in two vectors, so that the spacing
    // of reports can be checked afterwards.
    CaptureProgressSink collect = [this](const core::CaptureProgress& p) {
        progress.push_back(p);
        progress_times.push_back(now());
    };
};

TEST(CaptureTimeline, PlacesTheRightSweepHalfASecondAfterTheLeftOneEnds) {
    // With 288000 frames the left sweep runs from 62400 to 350400. Adding 24000 frames, half a
    // second, puts the right one at 374400; it ends at 662400, and a tail of 43200 frames makes
    // 705600.
    const CaptureTimeline six_seconds = capture_timeline(288000);
    EXPECT_EQ(six_seconds.long_r_start, 374400u);
    EXPECT_EQ(six_seconds.total, 705600u);
    EXPECT_EQ(capture_timeline(4800).long_r_start, 4800u + 86400u);
    // 2^40 frames do not fit in 32 bits, so the start saturates at 2^32 - 1 instead of wrapping to
    // a small, plausible number.
    EXPECT_EQ(capture_timeline(1ull << 40).long_r_start, 4294967295u);
    // The pairs straddle the boundaries, with the last frame of one phase beside the first of the
    // next. Silence after a sweep belongs to that sweep's phase: 62399 is still Short although the
    // short sweep ended at 28800.
    const std::pair<std::uint64_t, CapturePhase> phases[] = {
        {0, CapturePhase::Preroll},    {14399, CapturePhase::Preroll}, {14400, CapturePhase::Short},
        {62399, CapturePhase::Short},  {62400, CapturePhase::LongL},   {374399, CapturePhase::LongL},
        {374400, CapturePhase::LongR}, {662399, CapturePhase::LongR},  {662400, CapturePhase::Tail},
    };
    for (const auto& [position, phase] : phases) EXPECT_EQ(six_seconds.phase_at(position), phase) << position;
}

TEST_F(PositionCapture, RecordsTheSweepsWhereTheTimelinePlacesThem) {
    const std::vector<float> long_sweep = test::log_sweep(288000);
    const auto long_wav = test::wav_bytes(long_sweep);
    const auto started = now();
    const auto result = capture_position(request(long_wav, short_wav), cancel, collect);
    ASSERT_TRUE(result) << debug_form(result.error());

    EXPECT_EQ(result->sr, 48000u);
    EXPECT_EQ(result->short_start, 14400u);
    EXPECT_EQ(result->long_l_start, 62400u);
    EXPECT_EQ(result->long_r_start, 374400u);
    EXPECT_EQ(result->short_duration_s, 0.3f);
    EXPECT_EQ(result->long_duration_s, 6.0f);
    EXPECT_EQ(result->start_hz, 20.0f);
    EXPECT_EQ(result->end_hz, 20000.0f);
    ASSERT_EQ(result->samples.size(), 705600u);
    // 705600 frames last 14.7 s at 48 kHz; the extra 100 ms bounds what starting and polling may
    // add.
    EXPECT_LT(now() - started, 14.7s + 100ms);
    EXPECT_EQ(system->nominal_rate(mic_), 48000);
    EXPECT_EQ(system->nominal_rate(speakers_), 48000);
    EXPECT_EQ(live_units(), 0);

    // What the speakers played, from the first played frame on: the sweeps at their level.
    const auto left = system->recorded(speakers_, test::kLeftSpeaker);
    const auto right = system->recorded(speakers_, test::kRightSpeaker);
    ASSERT_GE(left.size(), 705600u);
    // The steps of 97 and 997 frames spread about 149 and 289 comparisons over the sweeps instead
    // of checking each frame.
    for (std::size_t i = 0; i < short_sweep.size(); i += 97) {
        ASSERT_EQ(left[14400 + i], kSweepPlaybackGain * short_sweep[i]) << i;
        // The short sweep plays on the left alone, so the right channel must hold exact zeros
        // here.
        ASSERT_EQ(right[14400 + i], 0.0f) << i;
    }
    for (std::size_t i = 0; i < long_sweep.size(); i += 997) {
        ASSERT_EQ(left[62400 + i], kSweepPlaybackGain * long_sweep[i]) << i;
        ASSERT_EQ(right[374400 + i], kSweepPlaybackGain * long_sweep[i]) << i;
    }

    // Heard through each path's delay (and one microphone buffer of input latency).
    const auto found = find_sweeps(
        result->samples, {{&short_sweep, 0, 62400}, {&long_sweep, 62400, 374400}, {&long_sweep, 374400, 705600}});
    const std::uint64_t latency = test::kMicFrames;
    EXPECT_EQ(found, (std::vector<std::uint64_t>{14400 + test::kLeftDelay + latency, 62400 + test::kLeftDelay + latency,
                                                 374400 + test::kRightDelay + latency}));
    // At the paths' gains.
    const std::size_t heard = 62400 + test::kLeftDelay + latency + 1000;
    // Sample 1000 of the sweep is looked up at its start plus path delay, input latency and 1000.
    // The value then has to be the played one times the path's gain.
    EXPECT_FLOAT_EQ(result->samples[heard], test::kLeftGain * kSweepPlaybackGain * long_sweep[1000]);
    const std::size_t heard_right = 374400 + test::kRightDelay + latency + 1000;
    EXPECT_FLOAT_EQ(result->samples[heard_right], test::kRightGain * kSweepPlaybackGain * long_sweep[1000]);

    // Progress right after the start and then every 50 ms, through the phases in order.
    ASSERT_GT(progress.size(), 290u);
    EXPECT_EQ(progress.front().elapsed_s, 0.0f);
    std::vector<CapturePhase> phases;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total_s, 14.7f);
        // Consecutive equal phases collapse into one entry, so a jump back to an earlier phase
        // would add an entry and fail the comparison below.
        if (phases.empty() || phases.back() != progress[i].phase) phases.push_back(progress[i].phase);
        if (i > 0) {
            // Simulated time is a whole number of nanoseconds and compares exactly, whereas the
            // elapsed seconds are floats and need a tolerance.
            EXPECT_EQ(progress_times[i] - progress_times[i - 1], 50ms);
            EXPECT_NEAR(progress[i].elapsed_s - progress[i - 1].elapsed_s, 0.05f, 1e-4f);
        }
    }
    EXPECT_EQ(phases, (std::vector<CapturePhase>{CapturePhase::Preroll, CapturePhase::Short, CapturePhase::LongL,
                                                 CapturePhase::LongR, CapturePhase::Tail}));
}

TEST_F(PositionCapture, ACancelEndsTheCaptureWithinFiftyMilliseconds) {
    const auto long_wav = test::wav_bytes(test::log_sweep(48000));
    std::chrono::nanoseconds cancelled_at{0};
    const auto result = capture_position(request(long_wav, short_wav), cancel, [&](const core::CaptureProgress& p) {
        // The check of the flag keeps the time of the first cancel; a later report would otherwise
        // overwrite it and make the delay look shorter.
        if (p.phase == CapturePhase::LongL && !cancel.load()) {
            cancel.store(true);
            cancelled_at = now();
        }
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::AudioError::cancelled());
    EXPECT_LE(now() - cancelled_at, 50ms);
    EXPECT_EQ(live_units(), 0);
    EXPECT_FALSE(system->is_running(speakers_));
}

TEST_F(PositionCapture, ACancelIsHonouredEvenWhenTheRecordingHasJustCompleted) {
    const auto long_wav = test::wav_bytes(test::log_sweep(4800));
    const std::uint64_t total = capture_timeline(4800).total;
    const auto result = capture_position(request(long_wav, short_wav), cancel, [&](const core::CaptureProgress&) {
        // The recording completes during the wait that follows this report.
        if (system->counters(mic_).frames + 2400 >= total) cancel.store(true);
    });
    // Confirms the premise: the recording was complete, so the error shows that the cancel takes
    // precedence over a finished result.
    EXPECT_GE(system->counters(mic_).frames, total);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::AudioError::cancelled());
}

TEST_F(PositionCapture, AnInputThatDeliversNothingTimesOutNamingWhatArrived) {
    auto dead = test::sim_device("dead.mic", "Dead Microphone", {1}, {});
    dead.inputs = {hal::sim::Generator::nothing()};
    add(dead);
    const auto long_wav = test::wav_bytes(test::log_sweep(4800));
    auto silent = request(long_wav, short_wav);
    silent.input_uid = "dead.mic";
    const auto started = now();
    // An empty progress sink is accepted, so a caller without interest in progress passes nothing.
    const auto result = capture_position(silent, cancel, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::AudioError::device("the audio device stopped delivering frames (0 of 139200 "
                                                       "captured) — check your interface and retake"));
    const auto waited = now() - started;
    // With 4800-frame sweeps the recording is 139200 frames, or 2.9 s, so 7.9 s means 5 s beyond
    // its length. The upper bound allows one more poll of 50 ms.
    EXPECT_GT(waited, 7.9s);
    EXPECT_LE(waited, 7.9s + 50ms);
    EXPECT_EQ(live_units(), 0);
}

TEST_F(PositionCapture, SweepsThatAreNotWavFilesTouchNoDevice) {
    const std::vector<std::uint8_t> nonsense{'n', 'o', 'p', 'e'};
    const auto long_wav = test::wav_bytes(test::log_sweep(4800));
    const auto bad_long = capture_position(request(nonsense, short_wav), cancel, {});
    ASSERT_FALSE(bad_long);
    const auto bad_short = capture_position(request(long_wav, nonsense), cancel, {});
    ASSERT_FALSE(bad_short);
    const auto wav_error = core::read_wav(nonsense).error().message();
    EXPECT_EQ(bad_long.error(), core::AudioError::device("decode long sweep: " + wav_error));
    EXPECT_EQ(bad_short.error(), core::AudioError::device("decode short sweep: " + wav_error));
    // The devices start at 44100 Hz and a capture moves them to 48000, so the unchanged rates show
    // that both sweeps are decoded before a device is configured.
    EXPECT_EQ(system->nominal_rate(mic_), 44100);
    EXPECT_EQ(system->nominal_rate(speakers_), 44100);
}

TEST_F(PositionCapture, PlaysOnlyTheFirstChannelOfAStereoSweep) {
    const std::vector<float> first = test::log_sweep(4800, 100, 1000);
    // A constant 0.5 would stand out in the output if the second channel were played or averaged
    // in.
    const std::vector<float> second(4800, 0.5f);
    const auto long_wav = stereo_wav(first, second);
    // Makes sure the patched header really reads as stereo, because a mono reading would not
    // exercise the choice of channel.
    ASSERT_EQ(core::read_wav(long_wav)->channels, 2);
    ASSERT_TRUE(capture_position(request(long_wav, short_wav), cancel, {}));
    const auto left = system->recorded(speakers_, test::kLeftSpeaker);
    const auto right = system->recorded(speakers_, test::kRightSpeaker);
    // For 4800 frames this is 62400 + 4800 + 24000 = 91200.
    const std::uint32_t long_r_start = capture_timeline(4800).long_r_start;
    for (std::size_t i = 0; i < first.size(); ++i) {
        ASSERT_EQ(left[62400 + i], kSweepPlaybackGain * first[i]) << i;
        ASSERT_EQ(right[long_r_start + i], kSweepPlaybackGain * first[i]) << i;
    }
}

}  // namespace
}  // namespace sonmerith::audio
