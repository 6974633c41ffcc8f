/*
 * Builds the input and output device lists shown to a user and answers two smaller probes about
 * channels and the virtual driver. list_audio_devices reads the facts of every device first, then
 * build_device_list scores, labels and sorts them without touching the audio system. The probes
 * start from the same device_ids enumeration but look up single devices by UID.
 */
#include "sonmerith/audio/device_list.hpp"

#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/core/suitability.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/types.hpp"

#include <algorithm>
#include <string>

namespace sonmerith::audio {
namespace {

DeviceFacts read_facts(hal::ObjectId id) {
    DeviceFacts facts;
    facts.id = id;
    facts.name = device_name(id);
    facts.uid = device_uid(id);
    facts.input_channels = channel_count(id, hal::scope::input);
    facts.output_channels = channel_count(id, hal::scope::output);
    return facts;
}

void append_scored(std::vector<core::AudioDevice>& list, const std::optional<core::Score>& score,
                   const DeviceFacts& device, const std::string& label, std::uint32_t channels) {
    // No score means that the device is left out of this list altogether, unlike an unsuitable
    // one, which is listed with its reason.
    if (!score) return;  // hidden
    list.push_back(core::AudioDevice{listed_device_id(device.id, device.uid), label,
                                     core::saturate_int<std::uint16_t>(channels), score->suitable, score->reason});
}

// Suitable first; equal suitability keeps the system's order, with no other key.
void suitable_first(std::vector<core::AudioDevice>& list) {
    // Two devices of equal suitability compare false both ways, so the stable sort keeps their
    // order: unsuitable A, suitable B, unsuitable C, suitable D becomes B, D, A, C.
    std::ranges::stable_sort(
        list, [](const core::AudioDevice& a, const core::AudioDevice& b) { return a.suitable && !b.suitable; });
}

}  // namespace

std::string listed_device_id(std::uint32_t id, const std::optional<std::string>& uid) {
    // Device 73 without a UID is listed as "AudioDeviceID:73".
    return uid ? *uid : "AudioDeviceID:" + std::to_string(id);
}

core::DeviceList build_device_list(std::span<const DeviceFacts> devices) {
    core::DeviceList lists;
    for (const DeviceFacts& device : devices) {
        const std::string label = device.name.value_or("<unnamed>");
        // The two sides are judged apart: a device with both inputs and outputs can appear in both
        // lists with different scores, and one with no channels at all appears in neither.
        if (device.input_channels > 0) {
            append_scored(lists.inputs, core::score_input(label), device, label, device.input_channels);
        }
        if (device.output_channels > 0) {
            append_scored(lists.outputs, core::score_output(label), device, label, device.output_channels);
        }
    }
    suitable_first(lists.inputs);
    suitable_first(lists.outputs);
    return lists;
}

std::expected<core::DeviceList, core::AudioError> list_audio_devices() {
    const auto ids = device_ids();
    if (!ids) return std::unexpected(ids.error());
    std::vector<DeviceFacts> devices;
    devices.reserve(ids->size());
    for (const hal::ObjectId id : *ids) devices.push_back(read_facts(id));
    return build_device_list(devices);
}

std::expected<core::ChannelCaps, core::AudioError> probe_channel_caps(std::string_view input_uid,
                                                                      std::string_view output_uid) {
    const auto ids = device_ids();
    if (!ids) return std::unexpected(ids.error());

    // One input is the answer for an empty UID, an unknown UID and a device that reports none.
    // Only a failed enumeration is an error.
    std::uint32_t inputs = 1;
    if (!input_uid.empty()) {
        if (const auto device = resolve_uid(*ids, input_uid)) {
            inputs = channel_count(*device, hal::scope::input);
            if (inputs == 0) inputs = 1;
        }
    }
    std::uint32_t outputs = 2;
    if (!output_uid.empty()) {
        if (const auto device = resolve_uid(*ids, output_uid)) {
            outputs = channel_count(*device, hal::scope::output);
            // Outputs never go below a stereo pair: 0, 1 or 2 channels give 2, while 6 stay 6.
            if (outputs < 3) outputs = 2;
        }
    }
    return core::ChannelCaps{core::saturate_int<std::uint16_t>(inputs), core::saturate_int<std::uint16_t>(outputs)};
}

// Has no error path: a failed enumeration and a missing device both come back as a status with two
// false flags and a text that tells them apart.
core::DriverStatus probe_virtual_driver(std::string_view uid) {
    const auto ids = device_ids();
    if (!ids) return {false, false, "device probe failed: " + core::debug_form(ids.error())};
    const auto device = resolve_uid(*ids, uid);
    if (!device) return {false, false, "Sonmerith Audio device not found — reinstall the app"};

    const std::string name = device_name(*device).value_or(std::string(core::kVirtualDeviceName));
    // Takes the larger side, not the sum, so a device with 2 outputs and 2 inputs reads "2 ch".
    const std::uint32_t channels =
        std::max(channel_count(*device, hal::scope::output), channel_count(*device, hal::scope::input));
    return {true, true, name + " — " + std::to_string(channels) + " ch"};
}

}  // namespace sonmerith::audio
