// The capture answer's text from the buffer each thread keeps: whatever came before, each answer
// is exactly what the records' general writer writes.

#include "sonmerith/commands/capture_answer_text.hpp"
#include "sonmerith/core/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace sonmerith::commands {
namespace {

core::CaptureResult recording_of(std::size_t samples, float value, float step) {
    core::CaptureResult r;
    for (std::size_t i = 0; i < samples; ++i) r.samples.push_back(value + step * static_cast<float>(i % 101));
    r.sr = 44100;
    r.short_start = 7;
    r.long_l_start = 8;
    r.long_r_start = 9;
    r.short_duration_s = 0.25f;
    r.long_duration_s = 3;
    r.start_hz = 20;
    r.end_hz = 20000;
    return r;
}

TEST(CaptureAnswerText, EachAnswerIsWholeAfterLongerAndShorterOnes) {
    // The longest text a sample can take, all through: the buffer's bound is met exactly.
    const auto longest = recording_of(30000, -std::numeric_limits<float>::min() * 1.0000001f, 0.0f);
    ASSERT_EQ(core::json_text(core::to_json(longest)).find("-1.1754945e-38,"), 12u);
    const std::vector<core::CaptureResult> answers{recording_of(20000, 0.123f, 1e-3f), recording_of(3, 1.0f, 1.0f),
                                                   longest, recording_of(0, 0.0f, 0.0f),
                                                   recording_of(40000, -0.5f, 2e-6f)};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(capture_answer_text(answers[i]), core::json_text(core::to_json(answers[i]))) << "answer " << i;
    }
    // Another thread writes with a buffer of its own.
    std::string from_other_thread;
    std::thread([&] { from_other_thread = capture_answer_text(answers[1]); }).join();
    EXPECT_EQ(from_other_thread, core::json_text(core::to_json(answers[1])));
}

}  // namespace
}  // namespace sonmerith::commands
