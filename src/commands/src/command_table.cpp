/*
 * Ties each command name to the function that answers it and builds the handler that routes an
 * invocation to its row. Rows are made by the helpers in command_rows.hpp, and the helper chosen
 * for a row settles how its function is called: at once on the invoking thread, on the pool, as a
 * task, or with the system-wide handle. The handler looks the name up in the shared table and
 * gives the invocation to the matching row. An unmatched invocation goes back to the caller. The
 * table is built once and then only read, so every handler shares it.
 */
#include "sonmerith/commands/command_table.hpp"

#include "command_rows.hpp"

#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/capture_commands.hpp"
#include "sonmerith/commands/catalog_commands.hpp"
#include "sonmerith/commands/measurement_commands.hpp"
#include "sonmerith/commands/save_file_command.hpp"
#include "sonmerith/commands/systemwide_commands.hpp"
#include "sonmerith/commands/systemwide_ops.hpp"
#include "sonmerith/commands/systemwide_status.hpp"
#include "sonmerith/commands/update_commands.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace sonmerith::commands {
namespace {

using namespace rows;
using Handle = const SystemwideHandle&;
using Live = audio::LiveParam;

// ---- Answered at once, on the invoking thread ---------------------------------------------------

Json engine_ready_now(const CommandContext& context) {
    // The pointer is null while no EngineReady is registered in the state. That case answers
    // false, and the test has to come first because it guards the load.
    const auto ready = context.state.get<EngineReady>();
    return Json(ready != nullptr && ready->ready.load());
}
Json engine_url_now(const CommandContext& context) {
    // Without a registered EngineUrl the answer is kStartingEngineUrl, so the page gets a string
    // in either case and never a null.
    const auto url = context.state.get<EngineUrl>();
    return Json(url != nullptr ? url->url() : std::string(kStartingEngineUrl));
}
Json systemwide_enabled_now(const CommandContext&) { return Json(systemwide_flag_on()); }
Json systemwide_meters_now(const CommandContext&) { return to_json(take_systemwide_meters()); }

// ---- The table ----------------------------------------------------------------------------------

std::vector<CommandRow> build_table() {
    using M = MeasurementFailures;
    // The names are what the page sends, so renaming one here breaks its callers. Keep them
    // unique: the lookup takes the first match, and a second row of the same name would never run.
    // The braces form an initializer list whose elements are copied into the vector, so a
    // CommandRow has to stay copyable.
    return {
        // At once: the sidecar's state, the switch, the meters.
        at_once("engine_ready", engine_ready_now),
        at_once("get_engine_url", engine_url_now),
        at_once("systemwide_enabled", systemwide_enabled_now),
        at_once("systemwide_meters", systemwide_meters_now),

        // Measurement (measurement_commands.hpp, capture_commands.hpp): {"kind","detail"}.
        pool<M>("list_audio_devices", run_list_audio_devices),
        pool<M>("probe_channel_caps", run_probe_channel_caps),
        pool<M>("play_pink_noise", run_play_pink_noise),
        pool<M>("play_channel_burst", run_play_channel_burst, Lane::Long),
        pool<M>("stop_playback", run_stop),
        pool<M>("start_mic_meter", run_start_mic_meter),
        pool<M>("stop_mic_meter", run_stop),
        pool<M>("measure_pre_sweep_noise", run_measure_pre_sweep_noise, Lane::Long),
        // The capture holds the long lane for its whole length, the centering start for its
        // sweep download.
        prepared<M>("capture_position", prepare_capture, Lane::Long),
        in_task("cancel_capture", cancel_capture_now),
        prepared<M>("start_centering", prepare_centering, Lane::Long),
        pool<M>("stop_centering", run_stop),

        // The file save (save_file_command.hpp): the panel on the UI thread, then a plain text.
        task("save_file_with_dialog", start_save),

        // Network (catalog_commands.hpp: {"kind","message"}; update_commands.hpp: plain text).
        pool<CatalogFailures>("catalog_refresh", run_catalog_refresh),
        pool<PlainTextFailures>("fetch_update_manifest", run_fetch_update_manifest),

        // System-wide correction (systemwide_ops.hpp, systemwide_commands.hpp): a text.
        systemwide("systemwide_status", [](Handle h, NoArgs) { return systemwide_status(h); }),
        systemwide("systemwide_list_outputs",
                   [](Handle, NoArgs) -> std::expected<Json, std::string> {
                       // The handle goes unused because listing outputs needs no executor. The
                       // lambda spells out its return type since its two returns differ, one an
                       // error text and the other Json.
                       auto options = list_outputs();
                       if (!options) return std::unexpected(options.error());
                       return core::json_value_of(*options);
                   }),
        systemwide("systemwide_suggest_default_profile",
                   [](Handle h, SuggestArgs a) { return suggest_default_profile(h, a.output_label, a.profiles); }),
        systemwide("systemwide_enable",
                   [](Handle h, EnableArgs a) {
                       // The arguments arrive by value, so the lambda owns them and may move them
                       // on. Each move touches a different member, which makes the unspecified
                       // order of evaluation harmless.
                       return enable_op(h, std::move(a.profile), std::move(a.output), saturated_level(a.intensity),
                                        std::move(a.current_default));
                   }),
        systemwide("systemwide_disable", [](Handle h, NoArgs) { return disable_op(h); }),
        systemwide("systemwide_select_profile",
                   [](Handle h, SelectProfileArgs a) {
                       // Only profile_id is moved from; available is a separate member and is
                       // still whole when it is passed.
                       return select_profile_op(h, std::move(a.profile_id), a.available, saturated_level(a.intensity));
                   }),
        systemwide("systemwide_select_output",
                   [](Handle h, One<"output", core::OutputSel> a) { return select_output_op(h, std::move(a.value)); }),
        systemwide(
            "systemwide_set_intensity",
            [](Handle h, SetIntensityArgs a) { return set_intensity_op(h, a.intensity, std::move(a.for_profile)); }),
        // The live values: each one call of the executor's set_live and the status; the bounds
        // and what is saved are the executor's.
        systemwide("systemwide_set_bypass", [](Handle h, One<"bypass", bool> a) { return set_bypass_op(h, a.value); }),
        systemwide("systemwide_set_mono",
                   [](Handle h, One<"mono", bool> a) { return set_live_op(h, Live::Mono{a.value}); }),
        systemwide("systemwide_set_dim",
                   [](Handle h, One<"dim", bool> a) { return set_live_op(h, Live::Dim{a.value}); }),
        systemwide("systemwide_set_mute",
                   [](Handle h, One<"mute", bool> a) { return set_live_op(h, Live::Mute{a.value}, Gate::Switch); }),
        systemwide("systemwide_set_dim_amount",
                   [](Handle h, One<"amount_db", double> a) { return set_live_op(h, Live::DimAmountDb{a.value}); }),
        systemwide("systemwide_set_bypass_trim",
                   [](Handle h, One<"trim_db", double> a) { return set_live_op(h, Live::BypassTrimDb{a.value}); }),
        systemwide("systemwide_set_output_gain",
                   [](Handle h, One<"gain_db", float> a) { return set_live_op(h, Live::OutputGain{a.value}); }),
        systemwide("systemwide_set_auto_prefs",
                   [](Handle h, AutoPrefsArgs a) { return set_auto_prefs(h, a.auto_activate, a.auto_revert); }),
        systemwide("systemwide_driver_status", [](Handle h, NoArgs) { return driver_status(h); }),
        systemwide("systemwide_get_current_default_output", [](Handle h, NoArgs) { return current_default_output(h); }),
    };
}

}  // namespace

// Built on the first call; the language makes that initialisation happen once even when several
// threads arrive together. The reference stays good until static objects are destroyed at exit, so
// callers may keep it and pointers to its rows.
const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = build_table();
    return table;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    // The names come out in table order, as views rather than copies. They stay usable because the
    // table is never changed after it is built.
    for (const CommandRow& row : command_table()) names.push_back(row.name);
    return names;
}

// Copies the description into the result, so the view need not outlive the call. For example,
// "timed out" gives "systemwide task failed to run: timed out".
std::string systemwide_task_failed_text(std::string_view description) {
    return "systemwide task failed to run: " + std::string(description);
}

// The returned handler shares ownership of the context, which therefore lives at least as long as
// the handler does.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandContext> context) {
    return [context = std::move(context)](shell::Invocation call) -> std::optional<shell::Invocation> {
        const std::vector<CommandRow>& table = command_table();
        // An exact, case-sensitive match by linear search: "engine_ready" is found, "Engine_Ready"
        // is not. The view looks into call.command, so the search must finish before call is moved
        // away.
        const auto row = std::ranges::find(table, std::string_view(call.command), &CommandRow::name);
        // Not one of these commands: the invocation is returned whole and unanswered, so the
        // caller can still deal with it.
        if (row == table.end()) return std::optional<shell::Invocation>(std::move(call));
        // From here the row owns the invocation, and call must not be used again. The nullopt
        // below says only that the command was recognised, not that it succeeded.
        row->run(context, std::move(call));
        return std::nullopt;
    };
}

}  // namespace sonmerith::commands
