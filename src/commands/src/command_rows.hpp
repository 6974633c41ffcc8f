#pragma once

// How the table's rows run: the one task skeleton every row that leaves the invoking thread
// shares, and each family's policy for how its failures are written. The table
// (command_table.cpp) builds its rows with these; the families' files hold only bodies.
//
//   at_once(name, answer)              answered on the invoking thread; takes no arguments
//   in_task(name, answer)              one task, never the pool (the capture's cancel)
//   pool<Failures>(name, body, lane)   the body (Args) or (context, Args) on the pool
//   prepared<Failures>(name, prepare, lane)  prepare (context, Args) in the task, hands back
//                                      the body for the pool (the sidecar's sweeps)
//   systemwide(name, body)             body (handle, Args) on the pool with the executor's handle
//   task(name, start)                  start (context, Args, responder) in the task; it answers
//                                      when it will (the save panel)
//
// The skeleton: one runtime task [takes a place among the long measurements: a long-lane row
// without one answers the family's no_place_left() and nothing else happens] → decodes the
// row's Args (Args::decode over an ArgumentDecoder; a bad argument answers the shell's
// invalid-argument text naming key and command, and nothing runs) → prepares → runs the body
// on the blocking pool (the context's before_body first) → answers the value, the body's error
// written by the family, or a body that failed to run as the family writes it.

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/audio_family.hpp"
#include "sonmerith/commands/catalog_commands.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/commands/long_measurements.hpp"
#include "sonmerith/commands/save_file_command.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/invoke.hpp"

#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace sonmerith::commands::rows {

using runtime::Lane;
using shell::Json;

// ---- How each family writes its failures --------------------------------------------------------

// The system-wide family: a text; "systemwide task failed to run: {description}".
struct SystemwideFailures {
    using Error = std::string;
    static Json write(const Error& text) { return Json(text); }
    static Error failed_to_run(std::string_view description) { return systemwide_task_failed_text(description); }
};

// The measurement family: {"kind","detail"}; {"kind":"device","detail":"audio task failed to
// run: {description}"}; the only family with long-lane rows.
struct MeasurementFailures {
    using Error = core::AudioError;
    static Json write(const Error& error) { return Json(core::to_json(error)); }
    static Error failed_to_run(std::string_view description) { return audio_task_failed(description); }
    static Error no_place_left() { return too_many_measurements_error(); }
};

// The catalog: {"kind","message"}; kind "internal" for a body that failed to run.
struct CatalogFailures {
    using Error = CatalogRefreshFailure;
    static Json write(const Error& failure) { return Json(to_json(failure)); }
    static Error failed_to_run(std::string_view description) { return catalog_refresh_task_failed(description); }
};

// Plain text: the error's own text; the runtime's description alone for a body that failed to run.
struct PlainTextFailures {
    using Error = std::string;
    static Json write(const Error& text) { return Json(text); }
    static Error failed_to_run(std::string_view description) { return std::string(description); }
};

// The file save: plain text, "Save task failed to run: {description}".
struct SaveFailures : PlainTextFailures {
    static Error failed_to_run(std::string_view description) { return save_task_failed_text(description); }
};

template <typename Failures>
using Result = std::expected<Reply, typename Failures::Error>;
template <typename Failures>
using PoolBody = std::move_only_function<Result<Failures>()>;

// ---- A body's value as a reply ------------------------------------------------------------------

inline Reply reply_of(Json json) { return Reply(std::move(json)); }
inline Reply reply_of(JsonText text) { return Reply(std::move(text)); }
inline Reply reply_of(std::string text) { return Reply(Json(std::move(text))); }
inline Reply reply_of(const std::optional<std::string>& text) { return Reply(text ? Json(*text) : Json(nullptr)); }
template <typename Record>
    requires requires(const Record& record) { to_json(record); }
Reply reply_of(const Record& record) {
    return Reply(Json(to_json(record)));
}

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// What a body returned, as the family's result: a value, or an expected whose error the family
// writes (void answers null).
template <typename Failures, typename Value>
Result<Failures> result_of(Value value) {
    if constexpr (std::same_as<Value, Result<Failures>>) {
        return value;
    } else if constexpr (IsExpected<Value>::value) {
        if (!value) return std::unexpected(typename Failures::Error(std::move(value.error())));
        if constexpr (std::is_void_v<typename Value::value_type>) {
            return Reply(Json(nullptr));
        } else {
            return reply_of(std::move(*value));
        }
    } else {
        return reply_of(std::move(value));
    }
}

// ---- The skeleton -------------------------------------------------------------------------------

// The Args a body takes: its last parameter.
template <typename F>
struct LastParameter : LastParameter<decltype(&F::operator())> {};
template <typename R, typename... A>
struct LastParameter<R (*)(A...)> {
    using type = std::remove_cvref_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
};
template <typename C, typename R, typename... A>
struct LastParameter<R (C::*)(A...) const> : LastParameter<R (*)(A...)> {};
template <typename Body>
using ArgsOf = typename LastParameter<Body>::type;

template <typename Failures>
void answer(shell::Responder& responder, Result<Failures> result) {
    if (!result) {
        responder.reject(Failures::write(result.error()));
    } else if (auto* text = std::get_if<JsonText>(&*result)) {
        responder.resolve_text(std::move(text->text));
    } else {
        responder.resolve(std::move(std::get<Json>(*result)));
    }
}

// The row's arguments, or the shell's invalid-argument text for the first that does not read.
template <typename Args>
std::expected<Args, std::string> decode_arguments(const shell::Invocation& call) {
    Args args{};
    ArgumentDecoder decoder(call);
    args.decode(decoder);
    if (const std::optional<BadArgument>& bad = decoder.failure()) {
        return std::unexpected(shell::invalid_argument_text(call.command, bad->key, bad->reason));
    }
    return args;
}

// The pool half: runs `body` on the lane's pool and answers what it returns. A place among the
// long measurements is given back before the answer leaves, so that a page that starts its next
// measurement on the answer finds it free.
template <typename Failures>
void run_on_pool(std::shared_ptr<const CommandContext> context, shell::Responder responder, PoolBody<Failures> body,
                 Lane lane = Lane::Short, std::optional<LongMeasurementSlot> place = std::nullopt) {
    context->runtime.spawn_blocking(
        [context, body = std::move(body), place = std::move(place)]() mutable -> Result<Failures> {
            struct GiveBack {
                std::optional<LongMeasurementSlot>& place;
                ~GiveBack() { place.reset(); }
            } give_back{place};
            if (context->before_body) context->before_body();
            return body();
        },
        [responder = std::move(responder)](runtime::TaskResult<Result<Failures>> result) mutable {
            if (!result) {
                answer<Failures>(responder, std::unexpected(Failures::failed_to_run(result.error().description)));
            } else {
                answer<Failures>(responder, std::move(*result));
            }
        },
        lane);
}

// The task half. `prepare(context, Args)` runs in the task and hands back the body, or an error
// the family writes.
template <typename Failures, typename Args, typename Prepare>
CommandRow pool_row(std::string_view name, Lane lane, Prepare prepare) {
    return {name, Runs::OnPool,
            [prepare, lane](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                context->runtime.spawn([context, call = std::move(call), prepare, lane]() mutable {
                    // The place first: a call refused for want of one must not have done what
                    // its preparation does (a capture would have taken the cancel over from the
                    // one that runs).
                    std::optional<LongMeasurementSlot> place;
                    if constexpr (requires { Failures::no_place_left(); }) {
                        if (lane == Lane::Long) {
                            place = LongMeasurementSlot::take();
                            if (!place) {
                                answer<Failures>(call.responder, std::unexpected(Failures::no_place_left()));
                                return;
                            }
                        }
                    }
                    std::expected<Args, std::string> args = decode_arguments<Args>(call);
                    if (!args) {
                        place.reset();  // free before the answer leaves
                        call.responder.reject(Json(std::move(args.error())));
                        return;
                    }
                    std::expected<PoolBody<Failures>, typename Failures::Error> body =
                        prepare(context, std::move(*args));
                    if (!body) {
                        place.reset();
                        answer<Failures>(call.responder, std::unexpected(std::move(body.error())));
                        return;
                    }
                    run_on_pool<Failures>(context, std::move(call.responder), std::move(*body), lane, std::move(place));
                });
            }};
}

// ---- The row forms ------------------------------------------------------------------------------

inline CommandRow at_once(std::string_view name, Json (*answer_now)(const CommandContext&)) {
    return {name, Runs::AtOnce,
            [answer_now](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                call.responder.resolve(answer_now(*context));
            }};
}

inline CommandRow in_task(std::string_view name, Json (*answer_now)(const CommandContext&)) {
    return {name, Runs::InTask,
            [answer_now](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                context->runtime.spawn([context, call = std::move(call), answer_now]() mutable {
                    call.responder.resolve(answer_now(*context));
                });
            }};
}

template <typename Failures, typename Body>
CommandRow pool(std::string_view name, Body body, Lane lane = Lane::Short) {
    using Args = ArgsOf<Body>;
    return pool_row<Failures, Args>(
        name, lane,
        [body](const std::shared_ptr<const CommandContext>& context,
               Args args) -> std::expected<PoolBody<Failures>, typename Failures::Error> {
            return PoolBody<Failures>([context, body, args = std::move(args)]() mutable -> Result<Failures> {
                if constexpr (std::is_invocable_v<Body&, const CommandContext&, Args&&>) {
                    return result_of<Failures>(body(*context, std::move(args)));
                } else {
                    return result_of<Failures>(body(std::move(args)));
                }
            });
        });
}

template <typename Failures, typename Prepare>
CommandRow prepared(std::string_view name, Prepare prepare, Lane lane = Lane::Short) {
    using Args = ArgsOf<Prepare>;
    return pool_row<Failures, Args>(
        name, lane,
        [prepare](const std::shared_ptr<const CommandContext>& context,
                  Args args) -> std::expected<PoolBody<Failures>, typename Failures::Error> {
            return PoolBody<Failures>(prepare(*context, std::move(args)));
        });
}

template <typename Body>
CommandRow systemwide(std::string_view name, Body body) {
    using Args = ArgsOf<Body>;
    using Failures = SystemwideFailures;
    return pool_row<Failures, Args>(
        name, Lane::Short,
        [body](const std::shared_ptr<const CommandContext>& context,
               Args args) -> std::expected<PoolBody<Failures>, Failures::Error> {
            std::shared_ptr<SystemwideHandle> handle = context->state.get<SystemwideHandle>();
            if (!handle) return std::unexpected(Failures::failed_to_run("the system-wide state is not set up"));
            return PoolBody<Failures>([handle, body, args = std::move(args)]() mutable -> Result<Failures> {
                return result_of<Failures>(body(*handle, std::move(args)));
            });
        });
}

template <typename Args>
CommandRow task(std::string_view name,
                void (*start)(const std::shared_ptr<const CommandContext>&, Args, shell::Responder)) {
    return {name, Runs::OnPool, [start](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                context->runtime.spawn([context, call = std::move(call), start]() mutable {
                    std::expected<Args, std::string> args = decode_arguments<Args>(call);
                    if (!args) {
                        call.responder.reject(Json(std::move(args.error())));
                        return;
                    }
                    start(context, std::move(*args), std::move(call.responder));
                });
            }};
}

}  // namespace sonmerith::commands::rows
