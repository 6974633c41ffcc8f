// The aggregate bridge's device callback, called directly with buffer lists of every shape the
// platform may hand it.

#include "aggregate/aggregate_bridge_callback.hpp"
#include "bridge/bridge_health_writers.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::audio::aggregate {
namespace {

struct Shape {
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
};

// Buffers of exactly the stated size (so that a read past the end is caught by the sanitizer).
class Buffers {
public:
    // Samples start at zero because make_unique value-initializes the array; a test that must see
    // silence being written calls fill() first. A shape with zero channels still gets storage for
    // one, so its data pointer is usable.
    explicit Buffers(const std::vector<Shape>& shapes) {
        for (const Shape& s : shapes) {
            auto samples = std::make_unique<float[]>(std::size_t{std::max(s.channels, 1u)} * s.frames);
            // The entry points at the heap array, which stays put when its unique_ptr moves into
            // storage_ and when that vector grows.
            list_.push_back(
                {s.channels, static_cast<std::uint32_t>(4u * std::max(s.channels, 1u) * s.frames), samples.get()});
            storage_.push_back(std::move(samples));
        }
    }
    // Input sample of buffer b, channel c, frame i: distinct everywhere.
    static float marked(std::size_t b, std::uint32_t c, std::uint32_t i) {
        // Buffer 1, channel 0, frame 100 gives 0.5 + 0.0625 + 0.001 = 0.5635. No value is zero, so
        // a copied sample can't pass for silence, and both sides of a comparison use this same
        // expression, so exact equality holds.
        return static_cast<float>(b + 1) * 0.25f + static_cast<float>(c + 1) * 0.0625f + static_cast<float>(i) * 1e-5f;
    }
    Buffers& mark() {
        for (std::size_t b = 0; b < list_.size(); ++b) {
            for (std::uint32_t i = 0; i < list_[b].frames(); ++i) {
                for (std::uint32_t c = 0; c < list_[b].channels; ++c) at(b, c, i) = marked(b, c, i);
            }
        }
        return *this;
    }
    Buffers& fill(float value) {
        // byte_size / 4 is the number of floats over all channels, so the fill covers the whole
        // buffer.
        for (auto& buffer : list_) std::fill_n(buffer.data, buffer.byte_size / 4, value);
        return *this;
    }
    float& at(std::size_t b, std::uint32_t c, std::uint32_t i) {
        // Samples are interleaved: in a stereo buffer, channel 1 of frame 2 is at index 2 * 2 + 1
        // = 5. The minimum stride of 1 matches the allocation in the constructor.
        return list_[b].data[std::size_t{i} * std::max(list_[b].channels, 1u) + c];
    }
    std::vector<float> channel(std::size_t b, std::uint32_t c) {
        std::vector<float> samples;
        for (std::uint32_t i = 0; i < list_[b].frames(); ++i) samples.push_back(at(b, c, i));
        return samples;
    }
    // The entries carry pointers into storage_, so what the callback writes is read back through
    // at(); this object must outlive the cycle.
    hal::BufferList list() { return list_; }
    hal::ConstBufferList const_list() { return {list_.data(), list_.size()}; }

private:
    std::vector<std::unique_ptr<float[]>> storage_;
    std::vector<hal::AudioBuffer> list_;
};

// Holds the state the callback receives as its client pointer, along with the lines it logs.
// Without an engine set, samples pass through unaltered, which lets most tests compare them
// exactly.
struct CallbackRun {
    std::unique_ptr<BridgeState> state = std::make_unique<BridgeState>();
    std::vector<std::string> lines;

    CallbackRun(std::uint16_t ch_l, std::uint16_t ch_r) {
        state->ch_l = ch_l;
        state->ch_r = ch_r;
        // The lambda captures this, so a run must stay where it was constructed.
        state->log = [this](std::string_view line) { lines.emplace_back(line); };
    }
    void cycle(Buffers& input, Buffers& output) {
        // Cycles of one run share the same state, so a second call shows what the callback
        // remembers from the first.
        EXPECT_EQ(bridge_ioproc(100, {}, input.const_list(), {}, output.list(), {}, state.get()), hal::status::ok);
    }
};

// Where a sample of the virtual device's pair comes from: input buffer and channel.
struct Source {
    std::size_t buffer = 0;
    std::uint32_t channel = 0;
};

struct InputCase {
    std::string name;
    std::vector<Shape> input;
    Source left;
    Source right;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class AggregateBridgeCallbackInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(AggregateBridgeCallbackInput, ReadsTheVirtualPairFromTheInputLayout) {
    const InputCase& c = GetParam();
    Buffers input(c.input);
    input.mark();
    // Output buffer 0 belongs to the virtual device and buffer 1 to the real output, so channels 0
    // and 1 of the run land in buffer 1.
    Buffers output({{2, 256}, {2, 256}});
    CallbackRun run(0, 1);
    run.cycle(input, output);

    for (std::uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(output.at(1, 0, i), Buffers::marked(c.left.buffer, c.left.channel, i)) << "frame " << i;
        ASSERT_EQ(output.at(1, 1, i), Buffers::marked(c.right.buffer, c.right.channel, i)) << "frame " << i;
    }
}

// Extra channels and a second stereo buffer are ignored. With mono buffers the right side comes
// from the second one, and a lone mono buffer feeds both sides.
INSTANTIATE_TEST_SUITE_P(Layouts, AggregateBridgeCallbackInput,
                         ::testing::Values(InputCase{"StereoBuffer", {{2, 256}, {2, 256}}, {0, 0}, {0, 1}},
                                           InputCase{"ThreeChannelBuffer", {{3, 256}}, {0, 0}, {0, 1}},
                                           InputCase{"TwoMonoBuffers", {{1, 256}, {1, 256}}, {0, 0}, {1, 0}},
                                           InputCase{"OneMonoBuffer", {{1, 256}}, {0, 0}, {0, 0}}),
                         [](const auto& p) { return p.param.name; });

// A mono first buffer with a shorter second one: the right channel has only what the second
// buffer holds, then zeros — nothing is read past its end.
TEST(AggregateBridgeCallback, ShortSecondInputBufferGivesZerosAfterItsEnd) {
    // The first buffer sets the length: the left side runs for all 512 frames, while the right
    // ends with frame 99 and is zero from frame 100.
    Buffers input({{1, 512}, {1, 100}});
    input.mark();
    Buffers output({{2, 512}, {2, 512}});
    CallbackRun run(0, 1);
    run.cycle(input, output);

    for (std::uint32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(output.at(1, 0, i), Buffers::marked(0, 0, i)) << "frame " << i;
        ASSERT_EQ(output.at(1, 1, i), i < 100 ? Buffers::marked(1, 0, i) : 0.0f) << "frame " << i;
    }
}

// Where the left and right samples land: output buffer and channel (none: nothing written).
struct Landing {
    // When this is false, buffer and channel are not looked at and the side is expected nowhere.
    bool written = true;
    std::size_t buffer = 0;
    std::uint32_t channel = 0;
};

struct OutputCase {
    std::string name;
    std::vector<Shape> output;  // the aggregate's: the virtual device's buffer first
    // Counted from zero across the real output's buffers, after the virtual device's channels:
    // with buffers of 2, 1 and 1 channels, 0 is buffer 1 and 1 is buffer 2.
    std::uint16_t ch_l = 0;
    std::uint16_t ch_r = 1;
    Landing left;
    Landing right;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class AggregateBridgeCallbackOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(AggregateBridgeCallbackOutput, WritesThePairBehindTheVirtualChannelsAndSilencesTheRest) {
    const OutputCase& c = GetParam();
    Buffers input({{2, 128}});
    input.mark();
    std::vector<Shape> shapes = c.output;
    Buffers output(shapes);
    // 9.0 is far above any marked input sample here, so a sample left untouched fails the
    // comparison.
    output.fill(9.0f);  // whatever the buffers held before
    CallbackRun run(c.ch_l, c.ch_r);
    run.cycle(input, output);

    // Buffer 0 is checked too: the virtual device's own channels must come out silent, not just
    // the unused ones of the real output.
    for (std::size_t b = 0; b < shapes.size(); ++b) {
        for (std::uint32_t ch = 0; ch < shapes[b].channels; ++ch) {
            const bool left_here = c.left.written && c.left.buffer == b && c.left.channel == ch;
            const bool right_here = c.right.written && c.right.buffer == b && c.right.channel == ch;
            for (std::uint32_t i = 0; i < 128; ++i) {
                const float expected = left_here    ? Buffers::marked(0, 0, i)
                                       : right_here ? Buffers::marked(0, 1, i)
                                                    : 0.0f;
                ASSERT_EQ(output.at(b, ch, i), expected) << "buffer " << b << " channel " << ch << " frame " << i;
            }
        }
    }
}

// In SecondBufferOfTheOutput, channel 2 skips the two channels of buffer 1 and lands in buffer 2,
// channel 0. In RightChannelMissing, channel 7 is past the end, yet the left side is still
// written.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AggregateBridgeCallbackOutput,
    ::testing::Values(
        OutputCase{"FirstPairOfTheOutput", {{2, 128}, {2, 128}}, 0, 1, {true, 1, 0}, {true, 1, 1}},
        OutputCase{"SecondBufferOfTheOutput", {{2, 128}, {2, 128}, {2, 128}}, 2, 3, {true, 2, 0}, {true, 2, 1}},
        OutputCase{"SwappedPairInAWideBuffer", {{2, 128}, {4, 128}}, 3, 0, {true, 1, 3}, {true, 1, 0}},
        OutputCase{"PairAcrossMonoBuffers", {{2, 128}, {1, 128}, {1, 128}}, 0, 1, {true, 1, 0}, {true, 2, 0}},
        OutputCase{"RightChannelMissing", {{2, 128}, {2, 128}}, 1, 7, {true, 1, 1}, {false}},
        // Without the left channel there are no output frames, so nothing is written at all.
        OutputCase{"LeftChannelMissing", {{2, 128}, {2, 128}}, 5, 0, {false}, {false}}),
    [](const auto& p) { return p.param.name; });

TEST(AggregateBridgeCallback, HandlesAtMostTheScratchLengthAndTheShorterSide) {
    struct Case {
        std::uint32_t input_frames;
        std::uint32_t output_frames;
        std::uint32_t written;
    };
    // The first case reaches the cap only while kScratchFrames is below 10000; the others are
    // limited by the input (100 of 512) and by the output (64 of 512).
    for (const Case& c : {Case{10000, 10000, kScratchFrames}, Case{100, 512, 100}, Case{512, 64, 64}}) {
        Buffers input({{2, c.input_frames}});
        input.mark();
        Buffers output({{2, c.output_frames}, {2, c.output_frames}});
        CallbackRun run(0, 1);
        run.cycle(input, output);
        for (std::uint32_t i = 0; i < c.output_frames; ++i) {
            ASSERT_EQ(output.at(1, 0, i), i < c.written ? Buffers::marked(0, 0, i) : 0.0f)
                << c.input_frames << "/" << c.output_frames << " frame " << i;
        }
    }
}

TEST(AggregateBridgeCallback, WithoutInputTheOutputIsSilent) {
    // An empty list, not a buffer of zero frames: the callback gets no input buffer at all and
    // must still overwrite the 9.0 in every output channel.
    Buffers none({});
    Buffers output({{2, 64}, {2, 64}});
    output.fill(9.0f);
    CallbackRun run(0, 1);
    run.cycle(none, output);
    for (std::size_t b = 0; b < 2; ++b) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(output.channel(b, c), std::vector<float>(64, 0.0f));
        }
    }
}

TEST(AggregateBridgeCallback, WritesTheGeometryLineOnTheFirstCycleOnly) {
    struct Case {
        bool with_engine;
        std::string line;
    };
    // The line sums channels over all buffers, 2 + 1 in and 2 + 2 + 2 out, and gives the shorter
    // side's 200 frames. Global 4/5 is the pair 2/3 shifted by the virtual device's two channels.
    for (const Case& c : {Case{false,
                               "[sonmerith systemwide] IOProc geometry: input ch=3, output ch=6, frames=200 "
                               "mode=passthrough (real-output 2/3 = global 4/5)"},
                          Case{true,
                               "[sonmerith systemwide] IOProc geometry: input ch=3, output ch=6, frames=200 "
                               "mode=corrected (real-output 2/3 = global 4/5)"}}) {
        Buffers input({{2, 200}, {1, 200}});
        Buffers output({{2, 256}, {2, 256}, {2, 256}});
        CallbackRun run(2, 3);
        SonmerithEngine* engine = c.with_engine ? sonmerith_engine_create(48000.0f) : nullptr;
        run.state->engine = engine;
        run.cycle(input, output);
        // A second cycle on the same state must add nothing; comparing the whole vector below
        // catches a repeated line as well as a missing one.
        run.cycle(input, output);
        // Destroyed only after the last cycle, since the state refers to the engine while the
        // callback runs; in the passthrough case this receives null.
        sonmerith_engine_destroy(engine);
        EXPECT_EQ(run.lines, std::vector<std::string>{c.line});
    }
}

// The meters take each side's peak: the input before the engine, the output after it.
TEST(AggregateBridgeCallback, RaisesTheInputAndOutputMeters) {
    // The meters are shared beyond this run, so peaks raised by earlier cycles must be cleared
    // first.
    reset_meters();
    Buffers input({{2, 64}});
    for (std::uint32_t i = 0; i < 64; ++i) {
        // The left peak is negative, so 0.8 is reported only if the meter takes magnitudes; the
        // sides peak at different frames and levels, which exposes a swap.
        input.at(0, 0, i) = i == 10 ? -0.8f : 0.1f;
        input.at(0, 1, i) = i == 20 ? 0.4f : -0.05f;
    }
    Buffers output({{2, 64}, {2, 64}});
    CallbackRun run(0, 1);
    SonmerithEngine* engine = sonmerith_engine_create(48000.0f);  // no profile: gain only
    // -20 dB is a factor of 10^(-20/20) = 0.1, so peaks of 0.8 and 0.4 leave as 0.08 and 0.04.
    sonmerith_engine_set_gain_db(engine, -20.0f);
    run.state->engine = engine;
    run.cycle(input, output);
    sonmerith_engine_destroy(engine);

    const MeterPeaks peaks = take_meters();
    // Input peaks are compared exactly because they are taken before any gain; the output values
    // went through the engine's arithmetic and get a tolerance.
    EXPECT_EQ(peaks.input_left, 0.8f);
    EXPECT_EQ(peaks.input_right, 0.4f);
    EXPECT_NEAR(peaks.output_left, 0.08f, 1e-6f);
    EXPECT_NEAR(peaks.output_right, 0.04f, 1e-6f);
    // The sample itself keeps its sign, unlike the meter's peak.
    EXPECT_NEAR(output.at(1, 0, 10), -0.08f, 1e-6f);
}

}  // namespace
}  // namespace sonmerith::audio::aggregate
