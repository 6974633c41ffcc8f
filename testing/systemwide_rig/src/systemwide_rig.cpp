/*
 * Sets up a simulated audio system with four plain devices and the published plug-in, then plays
 * tones into it and measures what its outputs played. The constructor returns only once the
 * virtual device runs at the rig's rate. A measurement usually goes from play_tone, which starts
 * the sound, to listen, which advances the clock and copies the recordings, to rms on the copy.
 * Later calls to listen do not alter an earlier Heard.
 */
#include "sonmerith/testing/systemwide_rig.hpp"

#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/testing/profile_writer.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sonmerith::testing {
namespace {

// The lists give channel counts: {4} for usb stands for the four output channels that listen
// reads, and an empty list means no channels in that direction.
hal::sim::DeviceDescription device(std::string uid, std::string name, std::vector<std::uint32_t> inputs,
                                   std::vector<std::uint32_t> outputs, std::uint32_t transport) {
    hal::sim::DeviceDescription d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.input_buffers = std::move(inputs);
    d.output_buffers = std::move(outputs);
    d.transport = transport;
    d.nominal_rate = kRigRate;
    d.accepted_rates = {{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}, {192000, 192000}};
    d.frames = hal::sim::FramesPerCallback::fixed(512);
    // 1 << 20 is 1048576 frames, about 21.8 seconds at 48 kHz.
    d.record_frames = std::size_t{1} << 20;
    return d;
}

}  // namespace

SystemwideSimRig::SystemwideSimRig() : system_(std::make_shared<hal::sim::System>()), installed_(system_) {
    system_->set_recording();
    builtin = system_->add_device(device("builtin.out", "Built-in Output", {}, {2}, hal::transport::built_in));
    mic = system_->add_device(device("builtin.mic", "Built-in Microphone", {1}, {}, hal::transport::built_in));
    usb = system_->add_device(device("usb", "USB Audio", {2}, {4}, hal::transport::usb));
    desk = system_->add_device(device("desk", "Desk Speakers", {}, {2}, hal::transport::usb));
    system_->set_default_output_from_outside(builtin);

    plugin_ = std::make_unique<PublishedPlugIn>(system_);
    // Found by UID, so the plug-in and core::kVirtualDeviceUid have to agree.
    const auto found = system_->find_device(core::kVirtualDeviceUid);
    if (!found) throw std::runtime_error("the plug-in published no virtual device");
    virtual_device = *found;

    // The plug-in starts at 44.1 kHz. The change goes through the plug-in host's own thread,
    // which simulated time does not wait for; the rig waits here instead, so that the bridges
    // find every device at the same rate and never have to move the virtual device.
    if (hal::write_value(virtual_device, {hal::selector::nominal_rate}, kRigRate) != hal::status::ok) {
        throw std::runtime_error("the plug-in refused 48 kHz");
    }
    settle();
    // An ok from the write only says the request was accepted, so the rate itself is checked once
    // the host has settled. Exact comparison works because both sides should be the same constant.
    if (system_->nominal_rate(virtual_device) != kRigRate) throw std::runtime_error("the plug-in stayed off 48 kHz");
}

// The player stops and the plug-in goes while the system is still the installed platform;
// installed_ and then system_ are destroyed after this body.
SystemwideSimRig::~SystemwideSimRig() {
    system_->stop_test_player();
    plugin_.reset();
}

// Also empty when the UID cannot be read or offers no direct UTF-8 text. The text is copied
// because the pointer belongs to the local uid.
std::optional<std::string> SystemwideSimRig::default_output_uid() const {
    const hal::ObjectId id = system_->default_output();
    if (id == hal::no_object) return std::nullopt;
    const auto uid = hal::read_string(id, {hal::selector::uid});
    if (!uid || uid->direct_utf8() == nullptr) return std::nullopt;
    return std::string(uid->direct_utf8());
}

// The host goes first: its work can change the device and cause notifications, which the flush
// then delivers.
void SystemwideSimRig::settle() {
    plugin_->settle();
    system_->flush_notifications();
}

// The frame count is cut to a whole number: 0.5 seconds gives 24000. At 1000 Hz a period is 48
// frames, so the first peak, equal to level, is at frame 12. The clock is not advanced here.
void SystemwideSimRig::play_tone(double frequency, float level, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kRigRate);
    std::vector<float> tone(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        tone[i] = level *
                  static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRigRate));
    }
    system_->start_test_player({tone, tone});
}

// Old recordings are cleared before time moves, so the samples belong to this stretch alone. The
// table repeats the output channel counts given in the constructor and must change with them; the
// virtual device is not in it.
SystemwideSimRig::Heard SystemwideSimRig::listen(std::chrono::nanoseconds duration) {
    system_->clear_recordings();
    system_->advance(duration);
    Heard heard;
    const std::pair<hal::ObjectId, std::uint32_t> outputs[] = {{builtin, 2}, {usb, 4}, {desk, 2}};
    for (const auto& [device, channels] : outputs) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            heard.channels_.push_back({device, channel, system_->recorded(device, channel)});
        }
    }
    return heard;
}

// Measures the end of the recording, which leaves out the start-up: with 10000 samples and frames
// = 4800 it sums from sample 5200. If fewer were recorded, it uses them all.
double SystemwideSimRig::Heard::rms(hal::ObjectId device, std::uint32_t channel, std::size_t frames) const {
    for (const Channel& c : channels_) {
        if (c.device != device || c.channel != channel) continue;
        const std::size_t count = std::min(frames, c.samples.size());
        if (count == 0) return 0.0;
        double sum = 0.0;
        for (std::size_t i = c.samples.size() - count; i < c.samples.size(); ++i) {
            sum += static_cast<double>(c.samples[i]) * c.samples[i];
        }
        return std::sqrt(sum / static_cast<double>(count));
    }
    // An unknown channel throws instead of returning 0, so a wrong index is not taken for silence.
    throw std::out_of_range("the rig has no such output channel");
}

// Each level gets a filter of a single tap per channel, which only scales: a tap of 0.5 turns a
// sample of 0.8 into 0.4. Levels keep the order of level_gains.
void write_gain_profile(const std::filesystem::path& path, const std::vector<float>& level_gains) {
    std::vector<ProfileLevelTaps> levels;
    for (const float gain : level_gains) levels.push_back({{gain}, {gain}});
    write_profile(path, make_profile(ProfileMetadataFields{}, std::move(levels)));
}

}  // namespace sonmerith::testing
