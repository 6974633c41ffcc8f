// The texts the executor hands to the user interface and writes into its diagnostic lines.

#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/audio/systemwide_error.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonmerith::audio {
namespace {

using core::AudioError;

struct ErrorText {
    SystemwideError error;
    std::string text;
};

TEST(SystemwideExecutorTexts, ErrorsDisplayTheirFixedTextsWithTheAudioErrorInDiagnosticForm) {
    // The factories for profile, persist and swap errors take finished text and put it after a
    // fixed prefix unchanged. Audio errors are printed as a variant with a quoted argument, where
    // quotes and newlines are escaped: the raw string in the SwapUnavailable row holds real
    // backslashes. swap_load_failed receives a text that is already displayed, so its result
    // contains two prefixes.
    const ErrorText cases[] = {
        {SystemwideError::bridge_failed(AudioError::device("no output")),
         R"(systemwide bridge error: Device("no output"))"},
        {SystemwideError::bridge_failed(AudioError::device("")), R"(systemwide bridge error: Device(""))"},
        {SystemwideError::bridge_failed(AudioError::unsupported()), "systemwide bridge error: Unsupported"},
        {SystemwideError::bridge_failed(AudioError::device_not_found("usb")),
         R"(systemwide bridge error: DeviceNotFound("usb"))"},
        {SystemwideError::bridge_failed(AudioError::swap_unavailable("say \"no\"\n")),
         R"(systemwide bridge error: SwapUnavailable("say \"no\"\n"))"},
        {SystemwideError::profile_unavailable("swap fallback: no current output to restart to"),
         "systemwide profile error: swap fallback: no current output to restart to"},
        {SystemwideError::persist_failed("write x: No space left on device"),
         "systemwide persist error: write x: No space left on device"},
        {SystemwideError::swap_load_failed("systemwide bridge error: Device(\"corrupt\")"),
         R"(profile hot-swap load failed (previous profile kept running): systemwide bridge error: Device("corrupt"))"},
    };
    // The texts are compared in full, so a change of wording or punctuation fails here.
    for (const ErrorText& c : cases) EXPECT_EQ(display(c.error), c.text);
}

struct ParamText {
    LiveParam param;
    std::string text;
};

TEST(SystemwideExecutorTexts, LiveParamsShowTheirNameAndValueWithFloatsKeepingADecimal) {
    // Widened to double, 0.1f would print as 0.10000000149011612, so the float has to be formatted
    // as a float. Whole numbers keep ".0", which tells a gain of -3 from an intensity of -2. Small
    // values are written without an exponent, negative zero keeps its sign, and NaN and infinity
    // have no decimal.
    const ParamText cases[] = {
        {LiveParam::Intensity{5}, "Intensity(5)"},
        {LiveParam::Intensity{-2}, "Intensity(-2)"},
        {LiveParam::Bypass{true}, "Bypass(true)"},
        {LiveParam::Mono{false}, "Mono(false)"},
        {LiveParam::OutputGain{-3.0f}, "OutputGain(-3.0)"},
        {LiveParam::OutputGain{0.1f}, "OutputGain(0.1)"},  // the float, not its widened double
        {LiveParam::Dim{true}, "Dim(true)"},
        {LiveParam::DimAmountDb{-20.0}, "DimAmountDb(-20.0)"},
        {LiveParam::DimAmountDb{-12.25}, "DimAmountDb(-12.25)"},
        {LiveParam::BypassTrimDb{0.0}, "BypassTrimDb(0.0)"},
        {LiveParam::BypassTrimDb{-0.0}, "BypassTrimDb(-0.0)"},
        {LiveParam::OutputGain{1e-7f}, "OutputGain(0.0000001)"},
        {LiveParam::OutputGain{std::nanf("")}, "OutputGain(NaN)"},
        {LiveParam::OutputGain{-INFINITY}, "OutputGain(-inf)"},
        {LiveParam::Mute{false}, "Mute(false)"},
    };
    // The executor tests expect the same form inside set_live_param(...), for example
    // DimAmountDb(-35.0).
    for (const ParamText& c : cases) EXPECT_EQ(debug_form(c.param), c.text);
}

}  // namespace
}  // namespace sonmerith::audio
