#include "sonmerith/commands/command_table.hpp"

#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/capture_commands.hpp"
#include "sonmerith/commands/measurement_commands.hpp"
#include "sonmerith/commands/save_file_command.hpp"
#include "sonmerith/commands/catalog_commands.hpp"
#include "sonmerith/commands/systemwide_commands.hpp"
#include "sonmerith/commands/systemwide_ops.hpp"
#include "sonmerith/commands/systemwide_status.hpp"
#include "sonmerith/commands/update_commands.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/profile_meta.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonmerith::commands {
namespace {

using shell::Json;
// A body's value, or its error in the family's form (the system-wide family: a text).
using Answer = std::expected<Json, Json>;

// ---- Answers ------------------------------------------------------------------------------------

template <typename Record>
Answer answer_of(const std::expected<Record, std::string>& result) {
    if (!result) return std::unexpected(Json(result.error()));
    return to_json(*result);
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// ---- Rows ---------------------------------------------------------------------------------------

CommandRow at_once(std::string_view name, Json (*answer)(const CommandContext&)) {
    return {name, Runs::AtOnce, [answer](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                call.responder.resolve(answer(*context));
            }};
}

// A system-wide row: decode in a task, run the body on the blocking pool with the executor's
// handle, answer its value or its text.
template <typename Args, typename Decode, typename Body>
CommandRow systemwide(std::string_view name, Decode decode, Body body) {
    return {name, Runs::OnPool,
            [decode, body](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                context->runtime.spawn([context, call = std::move(call), decode, body]() mutable {
                    Args args{};
                    ArgumentDecoder decoder(call.args);
                    decode(decoder, args);
                    if (const std::optional<BadArgument>& bad = decoder.failure()) {
                        call.reject_invalid_argument(bad->key, bad->reason);
                        return;
                    }
                    shell::Responder responder = std::move(call.responder);
                    std::shared_ptr<SystemwideHandle> handle = context->state.get<SystemwideHandle>();
                    if (!handle) {
                        responder.reject(Json(systemwide_task_failed_text("the system-wide state is not set up")));
                        return;
                    }
                    context->runtime.spawn_blocking(
                        [context, handle, args = std::move(args), body]() mutable -> Answer {
                            if (context->before_body) context->before_body();
                            return body(*handle, std::move(args));
                        },
                        [responder = std::move(responder)](runtime::TaskResult<Answer> result) mutable {
                            if (!result) {
                                responder.reject(Json(systemwide_task_failed_text(result.error().description)));
                            } else if (*result) {
                                responder.resolve(std::move(**result));
                            } else {
                                responder.reject(std::move(result->error()));
                            }
                        });
                });
            }};
}

// ---- Arguments ----------------------------------------------------------------------------------

struct NoArgs {};
constexpr auto no_args = [](ArgumentDecoder&, NoArgs&) {};

struct EnableArgs {
    std::optional<std::string> profile;
    core::OutputSel output;
    std::optional<std::uint32_t> intensity;
    std::optional<std::string> current_default;
};
struct SuggestArgs {
    std::string output_label;
    std::vector<core::ProfileMeta> profiles;
};
struct SelectProfileArgs {
    std::string profile_id;
    std::vector<core::OutputSel> available;
    std::optional<std::uint32_t> intensity;
};
struct SelectOutputArgs {
    core::OutputSel output;
};
struct SetIntensityArgs {
    std::int32_t intensity = 0;
    std::optional<std::string> for_profile;
};
template <typename T>
struct One {
    T value{};
};
struct AutoPrefsArgs {
    std::optional<bool> auto_activate;
    std::optional<bool> auto_revert;
};

std::optional<std::int32_t> level_of(const std::optional<std::uint32_t>& given) {
    if (!given) return std::nullopt;
    return saturated_level(*given);
}

// A row of one required argument `key` of type T.
template <typename T, typename Body>
CommandRow systemwide_one(std::string_view name, std::string_view key, Body body) {
    return systemwide<One<T>>(
        name, [key](ArgumentDecoder& decoder, One<T>& args) { decoder.required(key, args.value); },
        [body](const SystemwideHandle& handle, One<T> args) -> Answer { return body(handle, args.value); });
}

// ---- The table ----------------------------------------------------------------------------------

std::vector<CommandRow> build_table() {
    std::vector<CommandRow> rows;

    rows.push_back(at_once("engine_ready", [](const CommandContext& context) {
        const auto ready = context.state.get<EngineReady>();
        return Json(ready != nullptr && ready->ready.load());
    }));
    rows.push_back(at_once("get_engine_url", [](const CommandContext& context) {
        const auto url = context.state.get<EngineUrl>();
        return Json(url != nullptr ? url->url() : std::string(kStartingEngineUrl));
    }));
    rows.push_back(at_once("systemwide_enabled", [](const CommandContext&) { return Json(systemwide_flag_on()); }));
    rows.push_back(
        at_once("systemwide_meters", [](const CommandContext&) { return to_json(take_systemwide_meters()); }));

    // Measurement audio (measurement_commands.hpp, capture_commands.hpp) and the file save.
    for (CommandRow& row : measurement_rows()) rows.push_back(std::move(row));
    for (CommandRow& row : capture_rows()) rows.push_back(std::move(row));
    rows.push_back(save_file_row());
    rows.push_back(catalog_refresh_row());
    rows.push_back(fetch_update_manifest_row());

    rows.push_back(systemwide<NoArgs>(
        "systemwide_status", no_args,
        [](const SystemwideHandle& handle, NoArgs) -> Answer { return to_json(systemwide_status(handle)); }));
    rows.push_back(
        systemwide<NoArgs>("systemwide_list_outputs", no_args, [](const SystemwideHandle&, NoArgs) -> Answer {
            auto options = list_outputs();
            if (!options) return std::unexpected(Json(options.error()));
            return core::json_value_of(*options);
        }));
    rows.push_back(systemwide<SuggestArgs>(
        "systemwide_suggest_default_profile",
        [](ArgumentDecoder& decoder, SuggestArgs& args) {
            decoder.required("output_label", args.output_label).required("profiles", args.profiles);
        },
        [](const SystemwideHandle& handle, SuggestArgs args) -> Answer {
            return text_or_null(suggest_default_profile(handle, args.output_label, args.profiles));
        }));
    rows.push_back(systemwide<EnableArgs>(
        "systemwide_enable",
        [](ArgumentDecoder& decoder, EnableArgs& args) {
            decoder.optional("profile", args.profile)
                .required("output", args.output)
                .optional("intensity", args.intensity)
                .optional("current_default", args.current_default);
        },
        [](const SystemwideHandle& handle, EnableArgs args) -> Answer {
            return answer_of(enable_op(handle, std::move(args.profile), std::move(args.output),
                                       level_of(args.intensity), std::move(args.current_default)));
        }));
    rows.push_back(systemwide<NoArgs>(
        "systemwide_disable", no_args,
        [](const SystemwideHandle& handle, NoArgs) -> Answer { return answer_of(disable_op(handle)); }));
    rows.push_back(systemwide<SelectProfileArgs>(
        "systemwide_select_profile",
        [](ArgumentDecoder& decoder, SelectProfileArgs& args) {
            decoder.required("profile_id", args.profile_id)
                .required("available", args.available)
                .optional("intensity", args.intensity);
        },
        [](const SystemwideHandle& handle, SelectProfileArgs args) -> Answer {
            return answer_of(
                select_profile_op(handle, std::move(args.profile_id), args.available, level_of(args.intensity)));
        }));
    rows.push_back(systemwide<SelectOutputArgs>(
        "systemwide_select_output",
        [](ArgumentDecoder& decoder, SelectOutputArgs& args) { decoder.required("output", args.output); },
        [](const SystemwideHandle& handle, SelectOutputArgs args) -> Answer {
            return answer_of(select_output_op(handle, std::move(args.output)));
        }));
    rows.push_back(systemwide<SetIntensityArgs>(
        "systemwide_set_intensity",
        [](ArgumentDecoder& decoder, SetIntensityArgs& args) {
            decoder.required("intensity", args.intensity).optional("for_profile", args.for_profile);
        },
        [](const SystemwideHandle& handle, SetIntensityArgs args) -> Answer {
            return answer_of(set_intensity_op(handle, args.intensity, std::move(args.for_profile)));
        }));
    rows.push_back(systemwide_one<bool>("systemwide_set_bypass", "bypass", [](const SystemwideHandle& handle, bool on) {
        return answer_of(set_bypass_op(handle, on));
    }));
    rows.push_back(systemwide_one<bool>("systemwide_set_mono", "mono", [](const SystemwideHandle& handle, bool on) {
        return answer_of(set_mono(handle, on));
    }));
    rows.push_back(systemwide_one<bool>("systemwide_set_dim", "dim", [](const SystemwideHandle& handle, bool on) {
        return answer_of(set_dim(handle, on));
    }));
    rows.push_back(systemwide_one<bool>("systemwide_set_mute", "mute", [](const SystemwideHandle& handle, bool on) {
        return answer_of(set_mute_op(handle, on));
    }));
    rows.push_back(systemwide_one<double>(
        "systemwide_set_dim_amount", "amount_db",
        [](const SystemwideHandle& handle, double db) { return answer_of(set_dim_amount(handle, db)); }));
    rows.push_back(systemwide_one<double>(
        "systemwide_set_bypass_trim", "trim_db",
        [](const SystemwideHandle& handle, double db) { return answer_of(set_bypass_trim(handle, db)); }));
    rows.push_back(systemwide_one<float>(
        "systemwide_set_output_gain", "gain_db",
        [](const SystemwideHandle& handle, float db) { return answer_of(set_output_gain(handle, db)); }));
    rows.push_back(systemwide<AutoPrefsArgs>(
        "systemwide_set_auto_prefs",
        [](ArgumentDecoder& decoder, AutoPrefsArgs& args) {
            decoder.optional("auto_activate", args.auto_activate).optional("auto_revert", args.auto_revert);
        },
        [](const SystemwideHandle& handle, AutoPrefsArgs args) -> Answer {
            return answer_of(set_auto_prefs(handle, args.auto_activate, args.auto_revert));
        }));
    rows.push_back(systemwide<NoArgs>(
        "systemwide_driver_status", no_args,
        [](const SystemwideHandle& handle, NoArgs) -> Answer { return core::to_json(driver_status(handle)); }));
    rows.push_back(systemwide<NoArgs>(
        "systemwide_get_current_default_output", no_args,
        [](const SystemwideHandle& handle, NoArgs) -> Answer { return text_or_null(current_default_output(handle)); }));
    return rows;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = build_table();
    return table;
}

std::string systemwide_task_failed_text(std::string_view description) {
    return "systemwide task failed to run: " + std::string(description);
}

shell::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandContext> context) {
    return [context = std::move(context)](shell::Invocation call) -> std::optional<shell::Invocation> {
        const std::vector<CommandRow>& table = command_table();
        const auto row = std::ranges::find(table, std::string_view(call.command), &CommandRow::name);
        if (row == table.end()) return std::optional<shell::Invocation>(std::move(call));
        row->run(context, std::move(call));
        return std::nullopt;
    };
}

}  // namespace sonmerith::commands
