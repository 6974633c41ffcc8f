// The two device callbacks called directly with hand-made buffers: what they take from the
// input, when the output is silent, what reaches which channel, and the first call's line.

#include "captured_lines.hpp"

#include "bridge/bridge_health_writers.hpp"
#include "drift/bridge_callbacks.hpp"
#include "drift/drift_diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonmerith::audio::drift {
namespace {

// Interleaved device buffers that own their samples.
class Buffers {
public:
    // One entry in channels per buffer. {2} with 512 frames gives 1024 samples and 4096 bytes. A
    // buffer of 0 channels still gets storage for one, though it is announced with 0.
    Buffers(std::vector<std::uint32_t> channels, std::size_t frames) {
        for (const auto c : channels) {
            storage_.emplace_back(static_cast<std::size_t>(std::max(c, 1u)) * frames, 0.0f);
            // The pointer stays valid while storage_ grows, because moving the inner vectors keeps
            // their heap blocks.
            list_.push_back({c, static_cast<std::uint32_t>(storage_.back().size() * 4), storage_.back().data()});
        }
    }
    // The entries point into storage_, so whatever a callback writes through the list can be read
    // back with channel().
    hal::BufferList list() { return list_; }
    // Lets a test falsify the announced size or the data pointer while the samples in storage_
    // stay as they are.
    hal::AudioBuffer& operator[](std::size_t i) { return list_[i]; }
    // Channel `c` of buffer `b`, frame by frame.
    std::vector<float> channel(std::size_t b, std::uint32_t c) const {
        const std::uint32_t n = std::max(list_[b].channels, 1u);
        std::vector<float> out;
        // Interleaved samples: channel 2 of a four-channel buffer sits at 2, 6, 10 and so on.
        for (std::size_t i = c; i < storage_[b].size(); i += n) out.push_back(storage_[b][i]);
        return out;
    }
    // No bounds check: samples may hold at most as many values as the buffer has frames, and c
    // must be below its channel count.
    void set_channel(std::size_t b, std::uint32_t c, const std::vector<float>& samples) {
        const std::uint32_t n = std::max(list_[b].channels, 1u);
        for (std::size_t i = 0; i < samples.size(); ++i) storage_[b][i * n + c] = samples[i];
    }
    void fill(float value) {
        for (auto& s : storage_) std::fill(s.begin(), s.end(), value);
    }

private:
    std::vector<std::vector<float>> storage_;
    // Points into this object's storage_; a copied Buffers would still refer to the samples of the
    // original, so pass it by reference.
    std::vector<hal::AudioBuffer> list_;
};

// Each frame has its own value, which makes positions visible: a block equal to ramp(512, 904)
// began exactly at frame 904. The whole numbers used here are small enough for float to hold
// exactly.
std::vector<float> ramp(std::size_t frames, float start = 0.0f, float step = 1.0f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = start + step * static_cast<float>(i);
    return out;
}

// Meters and diagnostics are shared by the whole process, so they are reset around each test. The
// drift counters are not reset, which is why tests read them first and compare differences.
class BridgeCallbacks : public ::testing::Test {
protected:
    void SetUp() override { reset_meters(); }
    void TearDown() override {
        diag_switch_off();
        reset_meters();
    }

    // A state takes its reference at construction, so a test that wants another ring must replace
    // this one before it creates the state.
    std::shared_ptr<core::DriftRing> ring = std::make_shared<core::DriftRing>(kRingOrder);
    test::CapturedLines lines;

    // Capture length is 0 here; the test that needs a capture builds its state directly.
    std::unique_ptr<ConsumerState> consumer(std::uint16_t left = 0, std::uint16_t right = 1, bool tone = false,
                                            SonmerithEngine* engine = nullptr) {
        return std::make_unique<ConsumerState>(ring, engine, ConsumerSetup{left, right, tone, 0, lines.sink()});
    }

    // Bypasses the input callback, so output tests leave the input meters and input counters
    // untouched.
    void push(const std::vector<float>& left, const std::vector<float>& right) { ring->push(left, right); }
    void push_constant(std::size_t frames, float left, float right) {
        push(std::vector<float>(frames, left), std::vector<float>(frames, right));
    }

    // Without out, the callback gets an empty output list, as from a device that only records.
    static void run_input(ProducerState& state, Buffers& in, Buffers* out = nullptr) {
        hal::BufferList output = out != nullptr ? out->list() : hal::BufferList{};
        input_ioproc(1, {}, in.list(), {}, output, {}, &state);
    }
    static void run_output(ConsumerState& state, Buffers& out) { output_ioproc(2, {}, {}, {}, out.list(), {}, &state); }
};

// --- Input side ---------------------------------------------------------------------------------

TEST_F(BridgeCallbacks, InputTakesLeftAndRightFromTheBufferLayout) {
    struct Case {
        const char* layout;
        std::vector<std::uint32_t> channels;
        std::size_t second_frames;  // frames of the second buffer, when there is one
        std::vector<float> expected_right;
    };
    const std::vector<float> left = ramp(8, 1.0f);
    // Runs from -1 to -8, so the sign alone tells the right side from the left.
    const std::vector<float> other = ramp(8, -1.0f, -1.0f);
    const std::vector<Case> cases = {
        {"one stereo buffer", {2}, 0, other},
        {"two mono buffers", {1, 1}, 8, other},
        {"one mono buffer", {1}, 0, left},
        // The second buffer ends early: what it lacks is silence, never what lies beyond it.
        {"short second buffer", {1, 1}, 5, {-1, -2, -3, -4, -5, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        // A fresh ring for each layout, so the pop below can only return this layout's frames.
        ring = std::make_shared<core::DriftRing>(kRingOrder);
        ProducerState state(ring);
        Buffers in(c.channels, 8);
        in.set_channel(0, 0, left);
        if (c.channels[0] == 2) in.set_channel(0, 1, other);
        if (c.channels.size() == 2) {
            in.set_channel(1, 0, other);
            // Only the announced size shrinks, here to 20 bytes. The values -6, -7 and -8 are
            // still in memory behind it and would appear if the callback read too far.
            in[1].byte_size = static_cast<std::uint32_t>(c.second_frames * 4);
        }
        run_input(state, in);

        std::vector<float> got_left(8), got_right(8);
        ASSERT_EQ(ring->pop(got_left, got_right), 8u);
        EXPECT_EQ(got_left, left);
        EXPECT_EQ(got_right, c.expected_right);
    }
}

TEST_F(BridgeCallbacks, InputSilencesItsOwnOutputAndReadsMissingDataAsZeros) {
    ProducerState state(ring);
    Buffers in({2}, 16);
    in[0].data = nullptr;  // a buffer that announces frames but carries no samples
    Buffers out({2}, 16);
    out.fill(0.7f);
    run_input(state, in, &out);

    EXPECT_EQ(out.channel(0, 0), std::vector<float>(16, 0.0f));
    EXPECT_EQ(out.channel(0, 1), std::vector<float>(16, 0.0f));
    // Twice the block's length, so a pop of exactly 16 also shows that nothing extra was pushed.
    std::vector<float> l(32), r(32);
    ASSERT_EQ(ring->pop(l, r), 16u);
    EXPECT_TRUE(std::all_of(l.begin(), l.begin() + 16, [](float s) { return s == 0.0f; }));
}

TEST_F(BridgeCallbacks, InputCapsABlockAt8192FramesAndCountsAFullRing) {
    ring = std::make_shared<core::DriftRing>(14);  // 16,384 frames
    ProducerState state(ring);
    // More than the 8192 frames one call accepts; the other 1808 are not passed on.
    Buffers in({2}, 10000);
    in.fill(0.5f);
    run_input(state, in);
    EXPECT_EQ(ring->available(), 8192u);
    EXPECT_EQ(ring->overflows(), 0u);

    run_input(state, in);
    run_input(state, in);  // no room left: the newest frames are dropped and counted
    EXPECT_EQ(ring->available(), 16384u);
    // Overflows count refused pushes, not frames: the third call loses 8192 frames and adds 1.
    EXPECT_EQ(ring->overflows(), 1u);
}

TEST_F(BridgeCallbacks, InputRaisesTheInputMetersAndFeedsItsCapture) {
    // The capture holds 6 frames while two blocks bring 8, so recording has to stop in the middle
    // of the second block.
    ProducerState state(ring, 6);
    Buffers in({2}, 4);
    in.set_channel(0, 0, {0.1f, -0.6f, 0.2f, 0.0f});
    in.set_channel(0, 1, {0.3f, 0.0f, -0.25f, 0.0f});
    run_input(state, in);
    run_input(state, in);

    const MeterPeaks peaks = take_meters();
    // Meters keep the largest magnitude, so the sample -0.6 gives 0.6.
    EXPECT_FLOAT_EQ(peaks.input_left, 0.6f);
    EXPECT_FLOAT_EQ(peaks.input_right, 0.3f);
    EXPECT_EQ(peaks.output_left, 0.0f);
    // Only the left channel is captured: four frames from the first block and two from the second.
    EXPECT_EQ(state.input_capture, (std::vector<float>{0.1f, -0.6f, 0.2f, 0.0f, 0.1f, -0.6f}));
    EXPECT_EQ(state.input_capture_position, 6u);
}

TEST_F(BridgeCallbacks, InputCountsZerosOnlyWhileDiagnosticsAreOn) {
    ProducerState state(ring);
    Buffers in({2}, 8);
    in.set_channel(0, 0, {0, 1, 0, 0, 2, 0, 0, 0});  // 6 zeros, 3 of them trailing
    const auto before_callbacks = drift_counters().input_callbacks;
    run_input(state, in);
    EXPECT_EQ(drift_counters().input_callbacks, before_callbacks);

    // Turns the counting on. The empty sink and the long interval keep the printer out of the way.
    diag_spawn_printer(ring, [](std::string_view) {}, std::chrono::hours(1));
    const auto frames = drift_counters().input_frames;
    const auto nonzero = drift_counters().nonzero_input;
    const auto interior = drift_counters().interior_zeros;
    run_input(state, in);
    EXPECT_EQ(drift_counters().input_callbacks, before_callbacks + 1);
    EXPECT_EQ(drift_counters().input_frames, frames + 8);
    EXPECT_EQ(drift_counters().nonzero_input, nonzero + 2);
    EXPECT_EQ(drift_counters().last_trailing_zeros, 3u);
    // Every zero that is not trailing counts as interior, the leading one included: 6 - 3 = 3. The
    // right channel is all zeros and plays no part.
    EXPECT_EQ(drift_counters().interior_zeros, interior + 3);
}

// --- Output side --------------------------------------------------------------------------------

TEST_F(BridgeCallbacks, OutputStaysSilentUntil4096FramesAreBufferedThenTrimsToExactly4096) {
    auto state = consumer();
    Buffers out({2}, 512);
    // One frame short of the threshold.
    push(ramp(4095), ramp(4095));
    run_output(*state, out);
    EXPECT_EQ(out.channel(0, 0), std::vector<float>(512, 0.0f));
    // While priming, the callback leaves the ring alone, so the frames it is waiting for keep
    // adding up.
    EXPECT_EQ(ring->available(), 4095u);
    EXPECT_TRUE(state->priming);

    // 5000 frames buffered: the oldest 904 are skipped, and the block starts with frame 904.
    push(ramp(905, 4095.0f), ramp(905, 4095.0f));
    run_output(*state, out);
    EXPECT_FALSE(state->priming);
    // Exact equality is possible because the first block after priming passes through at a ratio
    // of 1, without interpolation.
    EXPECT_EQ(out.channel(0, 0), ramp(512, 904.0f));
    // One refill pass of 2048 frames covered the block.
    EXPECT_EQ(ring->available(), 4096u - kPopFrames);
}

TEST_F(BridgeCallbacks, AtTheServoLimitOneRefillPassCoversA512FrameBlock) {
    auto state = consumer();
    // Normal priming would trim the fill to 4096, leaving the servo no error to act on. Skipping
    // it keeps all 5000 frames.
    state->priming = false;  // as after priming, with the servo still fresh
    push_constant(5000, 0.5f, 0.5f);
    Buffers out({2}, 512);
    diag_spawn_printer(ring, [](std::string_view) {}, std::chrono::hours(1));
    run_output(*state, out);

    // At +300 ppm a block of 512 takes about 512.15 input frames, far below one pass of 2048.
    EXPECT_EQ(drift_counters().last_ratio_ppm, 300);  // fill 5000 saturates the servo
    EXPECT_EQ(ring->available(), 5000u - kPopFrames);
    EXPECT_EQ(ring->underflows(), 0u);
    EXPECT_FALSE(state->priming);
}

TEST_F(BridgeCallbacks, ABlockOf16384FramesIsPlayedAs8192) {
    auto state = consumer();
    state->priming = false;
    // Enough for 8192 frames of output, so the silence after them comes from the block limit and
    // not from an empty ring.
    push_constant(12000, 0.5f, 0.5f);
    Buffers out({2}, 16384);
    run_output(*state, out);

    const auto left = out.channel(0, 0);
    EXPECT_TRUE(std::all_of(left.begin(), left.begin() + 8192, [](float s) { return s != 0.0f; }));
    // The part of the buffer beyond the limit is cleared, so no old samples are left for the
    // device to play.
    EXPECT_TRUE(std::all_of(left.begin() + 8192, left.end(), [](float s) { return s == 0.0f; }));
    EXPECT_FALSE(state->priming);
}

TEST_F(BridgeCallbacks, LeftAndRightGoToTheChosenChannelsOnly) {
    struct Case {
        const char* layout;
        std::vector<std::uint32_t> buffers;
        // Numbered through all buffers in order: with two stereo buffers, channel 2 is channel 0
        // of buffer 1.
        std::uint16_t left, right;
        // (buffer, channel in buffer) of the left and the right output
        std::pair<std::size_t, std::uint32_t> left_at, right_at;
    };
    const std::vector<Case> cases = {
        {"one 4-channel buffer, channels 2 and 3", {4}, 2, 3, {0, 2}, {0, 3}},
        {"two stereo buffers, channels 1 and 2", {2, 2}, 1, 2, {0, 1}, {1, 0}},
        {"mono buffers, right before left", {1, 1, 1}, 2, 0, {2, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        ring = std::make_shared<core::DriftRing>(kRingOrder);
        auto state = consumer(c.left, c.right);
        // Exactly the threshold, so the first call already plays. The two levels differ, so a
        // swapped pair would be noticed.
        push_constant(4096, 0.25f, -0.5f);
        Buffers out(c.buffers, 256);
        out.fill(0.9f);  // every channel the bridge does not write must be cleared
        run_output(*state, out);

        for (std::size_t b = 0; b < c.buffers.size(); ++b) {
            for (std::uint32_t ch = 0; ch < c.buffers[b]; ++ch) {
                float expected = 0.0f;
                // Looks at every channel of every buffer, so a stray write fails the test as
                // surely as a missing one.
                if (std::pair(b, ch) == c.left_at) expected = 0.25f;
                if (std::pair(b, ch) == c.right_at) expected = -0.5f;
                EXPECT_EQ(out.channel(b, ch), std::vector<float>(256, expected)) << "buffer " << b << " ch " << ch;
            }
        }
    }
}

TEST_F(BridgeCallbacks, AnEmptyRingAfterPrimingGivesSilenceAndPrimesAgain) {
    auto state = consumer();
    push_constant(4096, 0.5f, 0.5f);
    Buffers out({2}, 1024);
    diag_spawn_printer(ring, [](std::string_view) {}, std::chrono::hours(1));
    const auto underruns = drift_counters().underruns;
    const auto prerolls = drift_counters().prerolls;
    // Three blocks use about 3072 of the 4096 frames. The resampler also needs input beyond the
    // sample it is producing, so what is left cannot fill a fourth block.
    for (int i = 0; i < 3; ++i) run_output(*state, out);
    EXPECT_FALSE(state->priming);
    EXPECT_EQ(drift_counters().prerolls, prerolls + 1);
    EXPECT_EQ(drift_counters().underruns, underruns);

    // Nothing more arrives: the block ends in silence, and the next one waits for 4096 again.
    run_output(*state, out);
    EXPECT_EQ(out.channel(0, 0).back(), 0.0f);
    // The frames still available are played before the silence starts; the block is not thrown
    // away whole.
    EXPECT_NE(out.channel(0, 0).front(), 0.0f);
    EXPECT_TRUE(state->priming);
    EXPECT_EQ(drift_counters().underruns, underruns + 1);
    run_output(*state, out);
    EXPECT_EQ(out.channel(0, 0), std::vector<float>(1024, 0.0f));
    // Silence while priming is expected and is not counted, so one gap in the input counts as one
    // underrun however long it lasts.
    EXPECT_EQ(drift_counters().underruns, underruns + 1);
}

TEST_F(BridgeCallbacks, ARunawayFillIsCutBackTo4096WithoutPriming) {
    auto state = consumer();
    push(ramp(4096), ramp(4096));
    Buffers out({2}, 512);
    run_output(*state, out);  // primed; 2048 left in the ring
    // Brings the ring to 22048 frames. Starting at 10000 keeps the new values apart from the old
    // ones, which end at 4095.
    push(ramp(20000, 10000.0f), ramp(20000, 10000.0f));
    run_output(*state, out);

    EXPECT_FALSE(state->priming);
    // Re-anchored: the block is the oldest of the newest 4096 frames, passed straight through.
    EXPECT_EQ(out.channel(0, 0), ramp(512, 10000.0f + 20000.0f - 4096.0f));
}

TEST_F(BridgeCallbacks, TheTestToneIs880HzAt96kHzOnBothChannels) {
    auto state = consumer(0, 1, true);
    constexpr std::size_t kRate = 96000;
    constexpr std::size_t kBlock = 480;
    // Ends priming at once, so the tone is there from the first block collected.
    push_constant(4096, 0.0f, 0.0f);
    std::vector<float> left, right;
    Buffers out({2}, kBlock);
    // 200 blocks of 480 make one second at 96 kHz, so the number of periods found is the frequency
    // in Hz. Each round pushes as many frames as it plays, which keeps the ring from running dry.
    while (left.size() < kRate) {
        push_constant(kBlock, 0.9f, 0.9f);  // replaced by the tone
        run_output(*state, out);
        const auto l = out.channel(0, 0);
        const auto r = out.channel(0, 1);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    EXPECT_EQ(left, right);
    int rising = 0;
    // Counts one upward zero crossing per period. A period cut off at either end of the second can
    // shift the count by one, hence the tolerance.
    for (std::size_t i = 1; i < kRate; ++i) rising += left[i - 1] < 0.0f && left[i] >= 0.0f ? 1 : 0;
    EXPECT_NEAR(rising, 880, 1);
    // The peak is the tone's own level; any of the 0.9 input leaking through would raise it.
    EXPECT_NEAR(*std::max_element(left.begin(), left.end()), 0.2f, 1e-4f);
}

TEST_F(BridgeCallbacks, OutputRaisesTheOutputMetersAndFeedsItsCapture) {
    // 300 frames end 44 frames into the second block of 256, so the capture has to stop partway
    // through it.
    auto state = std::make_unique<ConsumerState>(ring, nullptr, ConsumerSetup{0, 1, false, 300, lines.sink()});
    push_constant(4096, -0.75f, 0.5f);
    Buffers out({2}, 256);
    run_output(*state, out);
    run_output(*state, out);

    // The second block is resampled (the servo moves off 1), so the values are near, not equal.
    const MeterPeaks peaks = take_meters();
    EXPECT_NEAR(peaks.output_left, 0.75f, 1e-5f);
    EXPECT_NEAR(peaks.output_right, 0.5f, 1e-5f);
    EXPECT_EQ(peaks.input_left, 0.0f);
    EXPECT_EQ(state->output_capture_position, 300u);
    // The capture keeps the sign of the left output, while the meter above reports its magnitude.
    for (const float s : state->output_capture) EXPECT_NEAR(s, -0.75f, 1e-5f);
}

TEST_F(BridgeCallbacks, TheFirstCallPrintsNothingWithDiagnosticsOff) {
    auto state = consumer(0, 1);
    Buffers out({2}, 512);
    // Two calls, so that a line delayed until the second one would be caught as well.
    run_output(*state, out);
    run_output(*state, out);
    EXPECT_EQ(lines.lines(), std::vector<std::string>{});
}

TEST_F(BridgeCallbacks, TheFirstCallPrintsOneLineEvenForZeroFrames) {
    diag_spawn_printer(ring, [](std::string_view) {}, std::chrono::hours(1));
    auto state = consumer(0, 1);
    // No buffers at all: the line must still appear and show an empty geometry, and the second
    // call must not repeat it.
    Buffers none({}, 0);
    run_output(*state, none);
    run_output(*state, none);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0],
              "[sonmerith drift] output IOProc: frames=0, real-output ch 0/1, setpoint=4096, mode=drift-only, "
              "tone=false | out_bufs=0 geom(nch,bytes)=[]");
}

TEST_F(BridgeCallbacks, TheFirstLineNamesTheModeTheToneAndTheBufferGeometry) {
    diag_spawn_printer(ring, [](std::string_view) {}, std::chrono::hours(1));
    // Passing an engine is what changes the printed mode from drift-only to corrected.
    SonmerithEngine* engine = sonmerith_engine_create(48000.0f);
    auto state = consumer(2, 3, true, engine);
    Buffers out({2, 2}, 256);
    run_output(*state, out);
    // The state keeps a plain pointer to the engine, so the engine may go only after the last
    // callback, and the state must not run again.
    sonmerith_engine_destroy(engine);
    ASSERT_EQ(lines.lines().size(), 1u);
    // Each buffer reports 256 frames of 2 channels at 4 bytes a sample, which is 2048 bytes.
    EXPECT_EQ(lines.lines()[0],
              "[sonmerith drift] output IOProc: frames=256, real-output ch 2/3, setpoint=4096, mode=corrected, "
              "tone=true | out_bufs=2 geom(nch,bytes)=[(2, 2048), (2, 2048)]");
}

}  // namespace
}  // namespace sonmerith::audio::drift
