/*
 * Brings audio outcomes into the family's form: a task that failed to run becomes a device error,
 * a success without a value becomes null.
 */
#include "sonmerith/commands/audio_family.hpp"

namespace sonmerith::commands {

core::AudioError audio_task_failed(std::string_view description) {
    return core::AudioError::device("audio task failed to run: " + std::string(description));
}

AudioAnswer audio_answer_of(const std::expected<void, core::AudioError>& result) {
    if (!result) return std::unexpected(result.error());
    return AudioValue(shell::Json(nullptr));
}

}  // namespace sonmerith::commands
