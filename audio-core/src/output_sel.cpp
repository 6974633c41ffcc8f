#include "sonmerith/core/output_sel.hpp"

#include "sonmerith/core/diagnostic.hpp"

#include <fmt/format.h>

namespace sonmerith::core {

JsonValue to_json(const OutputSel& sel) {
    JsonValue json = JsonValue::object();
    json["device_uid"] = sel.device_uid;
    json["ch_l"] = sel.ch_l;
    json["ch_r"] = sel.ch_r;
    return json;
}

JsonStatus read_json(const JsonValue& json, OutputSel& out) {
    RecordReader record(json, "OutputSel", 3);
    record.required("device_uid", out.device_uid).required("ch_l", out.ch_l).required("ch_r", out.ch_r);
    return record.finish();
}

std::string debug_form(const OutputSel& sel) {
    return DebugStruct("OutputSel")
        .field("device_uid", sel.device_uid)
        .field("ch_l", sel.ch_l)
        .field("ch_r", sel.ch_r)
        .finish();
}

JsonValue to_json(const OutputOption& option) {
    JsonValue json = JsonValue::object();
    json["device_uid"] = option.device_uid;
    json["device_label"] = option.device_label;
    json["ch_l"] = option.ch_l;
    json["ch_r"] = option.ch_r;
    json["pair_label"] = option.pair_label;
    json["suitable"] = option.suitable;
    return json;
}

std::vector<OutputOption> expand_output_options(const std::vector<AudioDevice>& devices) {
    std::vector<OutputOption> options;
    for (const auto& device : devices) {
        for (std::uint32_t left = 0; left + 1 < device.channels; left += 2) {
            options.push_back({
                .device_uid = device.id,
                .device_label = device.label,
                .ch_l = left,
                .ch_r = left + 1,
                .pair_label = fmt::format("{} & {}", left + 1, left + 2),
                .suitable = device.suitable,
            });
        }
    }
    return options;
}

std::optional<OutputSel> ProfileOutput::as_output_sel() const {
    if (!output_device_uid || !output_ch_l || !output_ch_r) return std::nullopt;
    return OutputSel{*output_device_uid, *output_ch_l, *output_ch_r};
}

ProfileOutput ProfileOutput::from_output_sel(const OutputSel& sel) { return {sel.device_uid, sel.ch_l, sel.ch_r}; }

JsonValue to_json(const ProfileOutput& output) {
    JsonValue json = JsonValue::object();
    if (output.output_device_uid) json["output_device_uid"] = *output.output_device_uid;
    if (output.output_ch_l) json["output_ch_l"] = *output.output_ch_l;
    if (output.output_ch_r) json["output_ch_r"] = *output.output_ch_r;
    return json;
}

JsonStatus read_json(const JsonValue& json, ProfileOutput& out) {
    RecordReader record(json, "ProfileOutput", 3);
    record.defaulted("output_device_uid", out.output_device_uid)
        .defaulted("output_ch_l", out.output_ch_l)
        .defaulted("output_ch_r", out.output_ch_r);
    return record.finish();
}

}  // namespace sonmerith::core
