#pragma once

// The shell's own failures and the fixed texts it answers the page with.
//
// Every shell operation that can fail answers std::expected<…, ShellError>; the message is the
// display text, ready for a log line or the page. The texts below are the shell's and are
// relied on by the page's bridge module and by tests: change them only together.

#include <string>
#include <string_view>

namespace sonmerith::shell {

struct ShellError {
    std::string message;
    friend bool operator==(const ShellError&, const ShellError&) = default;
};

// The answer to an invocation whose name no handler takes:
//   unknown command `{command}`
std::string not_found_text(std::string_view command);

// The answer to an invocation whose argument `key` is missing or of the wrong kind:
//   command `{command}`: argument `{key}` is invalid: {reason}
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
// The reason given for a required key that is absent (or null).
inline constexpr std::string_view missing_argument_reason = "missing required value";

// The answer to a responder dropped without an answer (a body that ended by a path that forgot
// to answer): the page must never wait for ever.
//   command `{command}` ended without an answer
std::string unanswered_text(std::string_view command);

// A page operation refused by the grant, or asked of a window label it is not granted to:
//   operation `{operation}` is not permitted in window `{label}`
std::string not_permitted_text(std::string_view operation, std::string_view label);

// A granted page operation that this program does not implement:
//   operation `{operation}` is not available
std::string not_available_text(std::string_view operation);

// An address refused by the opener's scope:
//   address not allowed by the opener scope: {address}
std::string opener_refused_text(std::string_view address);

// Facilities asked of a window label the shell does not have:
//   window `{label}` not found
std::string window_not_found_text(std::string_view label);

// A post to the UI thread after the event loop ended.
inline constexpr std::string_view event_loop_ended_text = "the event loop has ended";

}  // namespace sonmerith::shell
