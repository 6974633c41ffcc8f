#pragma once

// The measurement family's row form: every measurement command answers its record's JSON, or
// an AudioError as {"kind", "detail"}, and a body that fails to run on the blocking pool as
// {"kind":"device","detail":"audio task failed to run: {runtime's description}"}.
//
// A row is built from a preparer that runs in the command's task: it reads the arguments (a
// bad one answers the shell's invalid-argument text and nothing else happens), does what must
// happen before the pool (the capture takes over the cancel slot) and hands back the body that
// then runs on the pool.
//
// A long row's body (one that holds its thread for the length of a recording or a playback)
// runs on the runtime's long lane and needs a place among the long measurements
// (long_measurements.hpp), taken before the preparer runs: without one the call answers
// too_many_measurements_error and neither its preparer nor its body runs.

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/json.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sonmerith::commands {

// A value already written as JSON text (a recording of millions of samples), or a JSON value.
struct JsonText {
    std::string text;
};
using AudioValue = std::variant<shell::Json, JsonText>;
using AudioAnswer = std::expected<AudioValue, core::AudioError>;

// Runs on the blocking pool.
using AudioBody = std::move_only_function<AudioAnswer()>;
// Runs in the command's task; the invalid-argument text when the arguments do not read.
using AudioPreparer =
    std::function<std::expected<AudioBody, std::string>(const shell::Invocation&, const CommandContext&)>;

enum class BodyLength { Short, Long };

CommandRow audio_row(std::string_view name, AudioPreparer prepare, BodyLength length = BodyLength::Short);

// The shell's invalid-argument text for the decoder's first bad argument, if there is one.
std::optional<std::string> bad_argument_text(const shell::Invocation& call, const ArgumentDecoder& decoder);

// {"kind":"device","detail":"audio task failed to run: {description}"}
core::AudioError audio_task_failed(std::string_view description);

// A record's answer: its JSON, or the error.
template <typename Record>
AudioAnswer audio_answer_of(const std::expected<Record, core::AudioError>& result) {
    if (!result) return std::unexpected(result.error());
    return AudioValue(shell::Json(to_json(*result)));
}
AudioAnswer audio_answer_of(const std::expected<void, core::AudioError>& result);

}  // namespace sonmerith::commands
