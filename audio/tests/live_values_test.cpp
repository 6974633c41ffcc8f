// Every live value at once, as a new engine or a new bridge receives them.

#include "sonmerith/audio/live_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonmerith::audio {
namespace {

// Turns each parameter into its debug text, which carries kind and value together, so one vector
// comparison checks kinds, values and order.
std::vector<std::string> forms(const LiveValues& live) {
    std::vector<std::string> texts;
    for (const LiveParam& param : live_params(live)) texts.push_back(debug_form(param));
    return texts;
}

TEST(LiveValuesAll, AreOneOfEachKindInTheOrderEnginesReceiveThemAndStoreBackToTheSameValues) {
    // Every field differs from its default (intensity 1, dim amount -20, the rest zero or false),
    // so a value dropped on the way would show in the comparison with the stored copy.
    const LiveValues live{.intensity = 7,
                          .bypass = true,
                          .mono = true,
                          .dim = true,
                          .mute = true,
                          .output_gain_db = -6.5f,
                          .dim_amount_db = -35.0,
                          .bypass_trim_db = 1.5};
    EXPECT_EQ(forms(live),
              (std::vector<std::string>{"Intensity(7)", "Bypass(true)", "Mono(true)", "OutputGain(-6.5)",
                                        "DimAmountDb(-35.0)", "Dim(true)", "BypassTrimDb(1.5)", "Mute(true)"}));
    LiveValues stored;
    // Storing the list into a default object must rebuild the original, which fails if a field has
    // no parameter or lands in the wrong place.
    for (const LiveParam& param : live_params(live)) store(stored, param);
    EXPECT_EQ(stored, live);

    EXPECT_EQ(forms(LiveValues{}),
              (std::vector<std::string>{"Intensity(1)", "Bypass(false)", "Mono(false)", "OutputGain(0.0)",
                                        "DimAmountDb(-20.0)", "Dim(false)", "BypassTrimDb(0.0)", "Mute(false)"}));
}

}  // namespace
}  // namespace sonmerith::audio
