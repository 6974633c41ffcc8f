#include "sonmerith/commands/audio_family.hpp"

#include "sonmerith/commands/long_measurements.hpp"
#include "sonmerith/shell/errors.hpp"

#include <utility>

namespace sonmerith::commands {

core::AudioError audio_task_failed(std::string_view description) {
    return core::AudioError::device("audio task failed to run: " + std::string(description));
}

std::optional<std::string> bad_argument_text(const shell::Invocation& call, const ArgumentDecoder& decoder) {
    if (const std::optional<BadArgument>& bad = decoder.failure()) {
        return shell::invalid_argument_text(call.command, bad->key, bad->reason);
    }
    return std::nullopt;
}

AudioAnswer audio_answer_of(const std::expected<void, core::AudioError>& result) {
    if (!result) return std::unexpected(result.error());
    return AudioValue(shell::Json(nullptr));
}

namespace {

void answer(shell::Responder& responder, AudioAnswer result) {
    if (!result) {
        responder.reject(shell::Json(core::to_json(result.error())));
    } else if (auto* text = std::get_if<JsonText>(&*result)) {
        responder.resolve_text(std::move(text->text));
    } else {
        responder.resolve(std::move(std::get<shell::Json>(*result)));
    }
}

}  // namespace

CommandRow audio_row(std::string_view name, AudioPreparer prepare, BodyLength length) {
    return {name, Runs::OnPool,
            [prepare = std::move(prepare), length](const std::shared_ptr<const CommandContext>& context,
                                                   shell::Invocation call) {
                context->runtime.spawn([context, call = std::move(call), prepare, length]() mutable {
                    // The place first: a call refused for want of one must not have done what
                    // its preparer does (a capture would have taken the cancel over from the
                    // one that runs).
                    std::optional<LongMeasurementSlot> slot;
                    if (length == BodyLength::Long) {
                        slot = LongMeasurementSlot::take();
                        if (!slot) {
                            answer(call.responder, std::unexpected(too_many_measurements_error()));
                            return;
                        }
                    }
                    std::expected<AudioBody, std::string> body = prepare(call, *context);
                    if (!body) {
                        slot.reset();  // free before the answer leaves
                        call.responder.reject(shell::Json(std::move(body.error())));
                        return;
                    }
                    context->runtime.spawn_blocking(
                        [context, run = std::move(*body), slot = std::move(slot)]() mutable -> AudioAnswer {
                            // The place is given back before the answer leaves, so that a page
                            // that starts its next measurement on the answer finds it free.
                            struct GiveBack {
                                std::optional<LongMeasurementSlot>& slot;
                                ~GiveBack() { slot.reset(); }
                            } give_back{slot};
                            if (context->before_body) context->before_body();
                            return run();
                        },
                        [responder = std::move(call.responder)](runtime::TaskResult<AudioAnswer> result) mutable {
                            if (!result) {
                                answer(responder, std::unexpected(audio_task_failed(result.error().description)));
                            } else {
                                answer(responder, std::move(*result));
                            }
                        },
                        length == BodyLength::Long ? runtime::Lane::Long : runtime::Lane::Short);
                });
            }};
}

}  // namespace sonmerith::commands
