// The aggregate bridge end to end on the simulated platform: a player plays to the default
// output (the virtual device — the real plug-in — once the bridge runs), the plug-in returns it
// on its input, and the bridge corrects it onto the chosen pair of the output.

#include "aggregate_bridge_fixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <numeric>
#include <tuple>

namespace sonmerith::audio::test {
namespace {

constexpr std::size_t kHalfSecondPlayed = 24000;  // half a second at 48 kHz

struct PairCase {
    std::string name;
    std::vector<std::uint32_t> output_buffers;
    std::uint16_t ch_l = 0;
    std::uint16_t ch_r = 1;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class AggregateBridgeSound : public AggregateBridgeRig, public ::testing::WithParamInterface<PairCase> {
public:
    AggregateBridgeSound() : AggregateBridgeRig(hal::sim::ClockMode::manual, VirtualSide::plugin) {}
};

// Each channel through its own delay and gain: what comes out on the chosen pair is the played
// signal, delayed and scaled, sample for sample; every other output channel stays silent.
TEST_P(AggregateBridgeSound, CarriesCorrectedSoundOntoTheChosenPair) {
    const PairCase& c = GetParam();
    const hal::ObjectId output = add_output("pair.out", c.output_buffers);
    const DelayTap left{7, 0.5f};
    const DelayTap right{13, 0.25f};
    const auto profile = write_profile("delay.sonmerith", {{left, right}});

    ASSERT_TRUE(start("pair.out", c.ch_l, c.ch_r, profile, 5));
    const auto played_l = noise_with_plain_onset(kHalfSecondPlayed, 1, 0.25f);
    const auto played_r = noise_with_plain_onset(kHalfSecondPlayed, 2, 0.25f);
    system->start_test_player({played_l, played_r});
    system->advance(1s);

    const auto heard_l = system->recorded(output, c.ch_l);
    const auto heard_r = system->recorded(output, c.ch_r);
    const std::size_t onset_l = onset(heard_l);
    const std::size_t onset_r = onset(heard_r);
    ASSERT_LT(onset_l + kHalfSecondPlayed, heard_l.size());
    ASSERT_LT(onset_r + kHalfSecondPlayed, heard_r.size());
    // Both channels were played together: their onsets differ by the difference of their delays.
    EXPECT_EQ(static_cast<std::int64_t>(onset_r) - static_cast<std::int64_t>(onset_l),
              static_cast<std::int64_t>(right.delay) - static_cast<std::int64_t>(left.delay));

    for (const auto& [heard, start_at, played, tap] :
         {std::tuple{&heard_l, onset_l, &played_l, left}, std::tuple{&heard_r, onset_r, &played_r, right}}) {
        double worst = 0;
        for (std::size_t k = 0; k < kHalfSecondPlayed; ++k) {
            worst = std::max(worst, double{std::abs((*heard)[start_at + k] - tap.gain * (*played)[k])});
        }
        EXPECT_LT(worst, 1e-5);
        EXPECT_NEAR(rms(heard->data() + start_at, kHalfSecondPlayed), tap.gain * rms(played->data(), kHalfSecondPlayed),
                    1e-5);
    }

    const std::uint32_t channels = std::accumulate(c.output_buffers.begin(), c.output_buffers.end(), 0u);
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
        if (ch == c.ch_l || ch == c.ch_r) continue;
        const auto silent = system->recorded(output, ch);
        EXPECT_EQ(onset(silent, 0.0f), silent.size()) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, AggregateBridgeSound,
                         ::testing::Values(PairCase{"FirstPair", {2}, 0, 1}, PairCase{"SecondBuffer", {2, 2}, 2, 3},
                                           PairCase{"SwappedInAWideBuffer", {6}, 4, 1}),
                         [](const auto& p) { return p.param.name; });

class AggregateBridgePassthrough : public AggregateBridgeRig {
public:
    AggregateBridgePassthrough() : AggregateBridgeRig(hal::sim::ClockMode::manual, VirtualSide::plugin) {}
};

// Without a profile the sound passes unchanged, the meters still move, and nothing listens
// for rate changes.
TEST_F(AggregateBridgePassthrough, PassesTheSoundUnchanged) {
    ASSERT_TRUE(start("usb", 0, 1, std::nullopt));
    EXPECT_EQ(system->leftovers().listeners, 0u);
    const auto played_l = noise_with_plain_onset(kHalfSecondPlayed, 3, 0.5f);
    const auto played_r = noise_with_plain_onset(kHalfSecondPlayed, 4, 0.125f);
    system->start_test_player({played_l, played_r});
    system->advance(1s);

    for (const auto& [channel, played] : {std::pair{0u, &played_l}, std::pair{1u, &played_r}}) {
        const auto heard = system->recorded(usb, channel);
        const std::size_t start_at = onset(heard);
        ASSERT_LE(start_at + kHalfSecondPlayed, heard.size());
        EXPECT_EQ(std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(start_at),
                                     heard.begin() + static_cast<std::ptrdiff_t>(start_at + kHalfSecondPlayed)),
                  *played);
    }
    const MeterPeaks peaks = take_meters();
    const auto peak = [](const std::vector<float>& s) {
        return std::abs(
            *std::max_element(s.begin(), s.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    };
    EXPECT_EQ(peaks.input_left, peak(played_l));
    EXPECT_EQ(peaks.input_right, peak(played_r));
    EXPECT_EQ(peaks.output_left, peak(played_l));
    EXPECT_EQ(peaks.output_right, peak(played_r));
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);
    EXPECT_EQ(lines.lines(), std::vector<std::string>{"[sonmerith systemwide] IOProc geometry: input ch=2, output "
                                                      "ch=6, frames=512 mode=passthrough (real-output 0/1 = global "
                                                      "2/3)"});
}

}  // namespace
}  // namespace sonmerith::audio::test
