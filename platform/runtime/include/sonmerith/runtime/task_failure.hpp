#pragma once

// How a body of the runtime failed to run to completion, with the runtime's description.

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace sonmerith::runtime {

struct TaskFailure {
    std::string description;
    friend bool operator==(const TaskFailure&, const TaskFailure&) = default;
};

// The description of a body dropped unrun because the runtime shut down.
inline constexpr std::string_view shutdown_text = "task cancelled: the runtime shut down";
// The description of a body that threw something that is not a std::exception.
inline constexpr std::string_view unknown_throw_text = "task failed with an unknown exception";

// Runs `body`, turning a throw into its TaskFailure. Never throws.
template <typename Value, typename Body>
std::expected<std::conditional_t<std::is_void_v<Value>, void, Value>, TaskFailure> run_catching(Body& body) noexcept {
    try {
        if constexpr (std::is_void_v<Value>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (const std::exception& error) {
        return std::unexpected(TaskFailure{error.what()});
    } catch (...) {
        return std::unexpected(TaskFailure{std::string(unknown_throw_text)});
    }
}

}  // namespace sonmerith::runtime
