#pragma once

// The measurement family's answers: every measurement command answers its record's JSON, or
// an AudioError as {"kind", "detail"}, and a body that fails to run on the blocking pool as
// {"kind":"device","detail":"audio task failed to run: {runtime's description}"}.
//
// A long row's body (one that holds its thread for the length of a recording or a playback)
// runs on the runtime's long lane and needs a place among the long measurements
// (long_measurements.hpp), taken before its arguments are read: without one the call answers
// too_many_measurements_error and nothing of the row runs. How the rows run is the table's
// (command_table.hpp); this is what their bodies answer.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/shell/json.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace sonmerith::commands {

// A value already written as JSON text (a recording of millions of samples).
struct JsonText {
    std::string text;
};
// What a body answers: a JSON value, or one already written as text.
using Reply = std::variant<shell::Json, JsonText>;
using AudioValue = Reply;
using AudioAnswer = std::expected<AudioValue, core::AudioError>;

// A measurement body; runs on the blocking pool.
using AudioBody = std::move_only_function<AudioAnswer()>;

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
