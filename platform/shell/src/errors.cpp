/*
 * Builds the messages for refused, failed or unanswered commands, operations and windows. The
 * caller's words go in unchanged, so a backtick or line break in a name shows up as it is.
 */
#include "sonmerith/shell/errors.hpp"

#include <fmt/core.h>

namespace sonmerith::shell {

std::string not_found_text(std::string_view command) { return fmt::format("unknown command `{}`", command); }

// The reason ends the message, so callers pass a bare phrase without a closing period, such as
// "expected a channel from the page".
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("command `{}`: argument `{}` is invalid: {}", command, key, reason);
}

std::string unanswered_text(std::string_view command) {
    return fmt::format("command `{}` ended without an answer", command);
}

std::string not_permitted_text(std::string_view operation, std::string_view label) {
    return fmt::format("operation `{}` is not permitted in window `{}`", operation, label);
}

std::string not_available_text(std::string_view operation) {
    return fmt::format("operation `{}` is not available", operation);
}

std::string opener_refused_text(std::string_view address) {
    return fmt::format("address not allowed by the opener scope: {}", address);
}

std::string window_not_found_text(std::string_view label) { return fmt::format("window `{}` not found", label); }

}  // namespace sonmerith::shell
