/*
 * Builds the status that the systemwide operations answer with and turns it, the profile outcome
 * and the meters into JSON. A snapshot gathers live values, routing and stored state from the
 * executor, engine readings while it runs, and the separately kept bridge fault. Live values pass
 * through one visitor that fills their fields and another that names their keys, so both sides
 * follow the same set of alternatives.
 */
#include "sonmerith/commands/systemwide_status.hpp"

#include <string_view>

namespace sonmerith::commands {
namespace {

// Each live value into its field of the status.
struct IntoStatus {
    // A reference, so the visitor writes straight into the caller's status, which must outlive the
    // visit.
    SystemwideStatus& status;
    void operator()(audio::LiveParam::Intensity p) const { status.intensity = p.level; }
    void operator()(audio::LiveParam::Bypass p) const { status.bypass = p.on; }
    void operator()(audio::LiveParam::Mono p) const { status.mono = p.on; }
    void operator()(audio::LiveParam::OutputGain p) const { status.output_gain_db = p.db; }
    void operator()(audio::LiveParam::DimAmountDb p) const { status.dim_amount_db = p.db; }
    void operator()(audio::LiveParam::Dim p) const { status.dim = p.on; }
    void operator()(audio::LiveParam::BypassTrimDb p) const { status.bypass_trim_db = p.db; }
    void operator()(audio::LiveParam::Mute p) const { status.mute = p.on; }
};

// Each live value's key in the status, named by its alternative: a new alternative without one
// does not compile, and the status case carries every alternative through its key and back.
struct StatusKey {
    std::string_view operator()(audio::LiveParam::Intensity) const { return "intensity"; }
    std::string_view operator()(audio::LiveParam::Bypass) const { return "bypass"; }
    std::string_view operator()(audio::LiveParam::Mono) const { return "mono"; }
    std::string_view operator()(audio::LiveParam::OutputGain) const { return "output_gain_db"; }
    std::string_view operator()(audio::LiveParam::DimAmountDb) const { return "dim_amount_db"; }
    std::string_view operator()(audio::LiveParam::Dim) const { return "dim"; }
    std::string_view operator()(audio::LiveParam::BypassTrimDb) const { return "bypass_trim_db"; }
    std::string_view operator()(audio::LiveParam::Mute) const { return "mute"; }
};

}  // namespace

// The key must match the one that to_json writes for the same value: OutputGain gives
// output_gain_db here and is stored under that name there.
std::string_view status_key(const audio::LiveParam& param) { return audio::visit_live(param, StatusKey{}); }

void store_live_values(SystemwideStatus& status, const audio::LiveValues& live) {
    // The values are walked as a list of parameters, so this loop needs no change when a live
    // value is added; the visitor does, or it will not compile.
    for (const audio::LiveParam& param : audio::live_params(live)) audio::visit_live(param, IntoStatus{status});
}

core::JsonValue to_json(const SystemwideStatus& status) {
    core::JsonValue json = core::JsonValue::object();
    json["flag_enabled"] = status.flag_enabled;
    json["is_engaged"] = status.is_engaged;
    json["routing"] = core::to_json(status.routing);
    json["intensity"] = status.intensity;
    json["bypass"] = status.bypass;
    json["mono"] = status.mono;
    json["output_gain_db"] = core::json_float(status.output_gain_db);
    json["dim"] = status.dim;
    json["dim_amount_db"] = core::json_float(status.dim_amount_db);
    json["bypass_trim_db"] = core::json_float(status.bypass_trim_db);
    json["bypass_trim_max_db"] = core::json_float(status.bypass_trim_max_db);
    json["mute"] = status.mute;
    // The key is present even without a degradation, with null as its value. The explicit
    // JsonValue gives both arms of the conditional the same type.
    json["engine_degraded"] =
        status.engine_degraded ? audio::to_json(*status.engine_degraded) : core::JsonValue(nullptr);
    json["last_bridge_fault"] =
        status.last_bridge_fault ? audio::to_json(*status.last_bridge_fault) : core::JsonValue(nullptr);
    json["state"] = core::to_json(status.state);
    // Starting from an object makes a status without profile outputs answer {} and not null.
    core::JsonValue outputs = core::JsonValue::object();
    for (const auto& [profile, output] : status.profile_outputs) outputs[profile] = core::to_json(output);
    json["profile_outputs"] = std::move(outputs);
    return json;
}

core::JsonValue to_json(const SelectProfileOutcome& outcome) {
    core::JsonValue json = core::JsonValue::object();
    json["resolution"] = core::to_json(outcome.resolution);
    json["status"] = to_json(outcome.status);
    return json;
}

core::JsonValue to_json(const SystemwideMeters& meters) {
    core::JsonValue json = core::JsonValue::object();
    json["in_l"] = core::json_float(meters.in_l);
    json["in_r"] = core::json_float(meters.in_r);
    json["out_l"] = core::json_float(meters.out_l);
    json["out_r"] = core::json_float(meters.out_r);
    return json;
}

// The caller should hold the executor's lock across the call: the status is put together from
// several reads, and a change between them would mix two states.
SystemwideStatus snapshot(const Executor& executor) {
    SystemwideStatus status;
    store_live_values(status, executor.live_values());
    status.flag_enabled = systemwide_flag_on();
    status.routing = executor.routing();
    // These two come from the engine and not from the executor, so they are read only during a
    // run. When idle, both fields keep the values a fresh status starts with.
    if (executor.running()) {
        status.bypass_trim_max_db = audio::systemwide_bypass_trim_max_db();
        status.engine_degraded = audio::systemwide_engine_degraded();
    }
    // This takes the fault's mutex while the executor's lock may be held. That order is sound
    // because the functions that take the fault's mutex do not ask for the executor inside it.
    status.last_bridge_fault = last_bridge_fault();
    status.state = executor.controller().state();
    status.profile_outputs = executor.profile_outputs();
    status.is_engaged = executor.running();
    return status;
}

SystemwideMeters take_systemwide_meters() {
    const audio::MeterPeaks peaks = audio::take_meters();
    // The peaks fill the fields by position, so the order here must stay input left, input right,
    // output left, output right, as the record declares them.
    return {peaks.input_left, peaks.input_right, peaks.output_left, peaks.output_right};
}

}  // namespace sonmerith::commands
