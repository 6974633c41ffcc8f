#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/channel_side.hpp"
#include "sonmerith/core/devices.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sonmerith::core {
namespace {

TEST(AudioError, DisplayDiagnosticAndJsonOfEveryVariant) {
    struct Case {
        AudioError error;
        const char* display;
        const char* debug;
        const char* json;
    };
    const std::vector<Case> cases = {
        {AudioError::unsupported(), "native audio is not supported on this platform", "Unsupported",
         R"({"kind":"unsupported"})"},
        {AudioError::device_not_found("usb-1"), "audio device not found: usb-1", R"(DeviceNotFound("usb-1"))",
         R"({"kind":"device_not_found","detail":"usb-1"})"},
        {AudioError::permission_denied(), "microphone access denied", "PermissionDenied",
         R"({"kind":"permission_denied"})"},
        {AudioError::device("no output"), "audio device error: no output", R"(Device("no output"))",
         R"({"kind":"device","detail":"no output"})"},
        {AudioError::cancelled(), "cancelled", "Cancelled", R"({"kind":"cancelled"})"},
        {AudioError::swap_unavailable("rate"), "profile hot-swap unavailable: rate", R"(SwapUnavailable("rate"))",
         R"({"kind":"swap_unavailable","detail":"rate"})"},
        {AudioError::device(""), "audio device error: ", R"(Device(""))", R"({"kind":"device","detail":""})"},
        {AudioError::device("a \"b\"\nc {}"), "audio device error: a \"b\"\nc {}", R"(Device("a \"b\"\nc {}"))",
         R"({"kind":"device","detail":"a \"b\"\nc {}"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display(c.error), c.display);
        EXPECT_EQ(debug_form(c.error), c.debug);
        EXPECT_EQ(to_json_text(c.error), c.json);
    }
}

TEST(AudioDevice, ReasonKeyOnlyWhenPresentAndLast) {
    AudioDevice device{.id = "usb", .label = "USB Mic", .channels = 2, .suitable = true, .reason = std::nullopt};
    EXPECT_EQ(to_json_text(device), R"({"id":"usb","label":"USB Mic","channels":2,"suitable":true})");
    device.suitable = false;
    device.reason = "Built-in mic — not suitable.";
    EXPECT_EQ(to_json_text(DeviceList{.inputs = {device}, .outputs = {}}),
              R"({"inputs":[{"id":"usb","label":"USB Mic","channels":2,"suitable":false,)"
              R"("reason":"Built-in mic — not suitable."}],"outputs":[]})");
}

TEST(MeasurementRecords, KeysInOrderFloatsAsThirtyTwoBit) {
    EXPECT_EQ(to_json_text(ChannelCaps{1, 8}), R"({"inputs":1,"outputs":8})");
    EXPECT_EQ(to_json_text(PlaybackHandle{3}), R"({"handle":3})");
    EXPECT_EQ(to_json_text(NoiseResult{-61.3f}), R"({"noise_db":-61.3})");
    EXPECT_EQ(to_json_text(MeterReading{std::nanf(""), -3.0f, true, 1920}),
              R"({"rms_db":null,"peak_db":-3.0,"signal_detected":true,"sample_count":1920})");
    EXPECT_EQ(to_json_text(MeterReading{-120.0f, -120.0f, false, 0}),
              R"({"rms_db":-120.0,"peak_db":-120.0,"signal_detected":false,"sample_count":0})");
    const CaptureResult capture{
        .samples = {0.1f, -0.5f, INFINITY},
        .sr = 48000,
        .short_start = 1,
        .long_l_start = 2,
        .long_r_start = 3,
        .short_duration_s = 0.3f,
        .long_duration_s = 5.0f,
        .start_hz = 20.0f,
        .end_hz = 20000.0f,
    };
    EXPECT_EQ(to_json_text(capture),
              R"({"samples":[0.1,-0.5,null],"sr":48000,"short_start":1,"long_l_start":2,"long_r_start":3,)"
              R"("short_duration_s":0.3,"long_duration_s":5.0,"start_hz":20.0,"end_hz":20000.0})");
    EXPECT_EQ(to_json_text(CenteringCapture{{0.25f}, 960, 48000}),
              R"({"capture":[0.25],"separation_samples":960,"sr":48000})");
    EXPECT_EQ(to_json_text(DriverStatus{true, false, "Sonmerith Audio (2 ch)"}),
              R"x({"installed":true,"healthy":false,"detail":"Sonmerith Audio (2 ch)"})x");
}

TEST(MeasurementRecords, CapturePhaseNamesKeepCapitals) {
    const std::pair<CapturePhase, const char*> phases[] = {
        {CapturePhase::Preroll, "preroll"}, {CapturePhase::Short, "short"}, {CapturePhase::LongL, "longL"},
        {CapturePhase::LongR, "longR"},     {CapturePhase::Tail, "tail"},
    };
    for (const auto& [phase, name] : phases) {
        EXPECT_EQ(to_json_text(CaptureProgress{phase, 1.5f, 10.0f}),
                  std::string(R"({"phase":")") + name + R"(","elapsed_s":1.5,"total_s":10.0})");
    }
}

TEST(ChannelSide, AcceptedFormsAndErrors) {
    EXPECT_EQ(from_json_text<ChannelSide>(R"("L")").value(), ChannelSide::L);
    EXPECT_EQ(from_json_text<ChannelSide>(R"("R")").value(), ChannelSide::R);
    EXPECT_EQ(from_json_text<ChannelSide>(R"({"R": null})").value(), ChannelSide::R);
    EXPECT_EQ(from_json_text<ChannelSide>(R"({"L": null})").value(), ChannelSide::L);
    EXPECT_EQ(from_json_text<ChannelSide>(R"("l")").error().message, "unknown variant `l`, expected `L` or `R`");
    EXPECT_EQ(from_json_text<ChannelSide>(R"("LR")").error().message, "unknown variant `LR`, expected `L` or `R`");
    EXPECT_FALSE(from_json_text<ChannelSide>("0"));
    EXPECT_EQ(channel_index(ChannelSide::R), 1u);
}

}  // namespace
}  // namespace sonmerith::core
