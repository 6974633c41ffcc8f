#pragma once

// What a page sends: one invocation, written as JSON text {"command": "…", "args": {…}}.
//
// Arguments are taken over, never copied, and walked without recursion: a page can send any
// depth of nesting, and a copy or a walk by recursion would end on the end of the UI thread's
// stack. An argument nested deeper than page_argument_depth_limit is refused with the
// invalid-argument text (naming the command and the argument) before any handler sees it, so
// that every later walk over the arguments (a copy, a comparison, writing them out) stays far
// from the end of any thread's stack.

#include "sonmerith/shell/json.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::shell {

// Levels of arrays and objects inside one argument's value: [1] has one, [[1]] two, a plain
// value none. The pages send a handful.
inline constexpr std::size_t page_argument_depth_limit = 512;

// The reason given for an argument nested deeper than the limit.
std::string too_deep_argument_reason();

// The invalid-argument text for the first argument of `args` (an object) nested deeper than
// the limit; nothing when every one is within it, or when `args` is not an object.
std::optional<std::string> too_deep_argument_refusal(std::string_view command, const Json& args);

// One invocation read from a page's message.
struct PageMessage {
    std::string command;
    Json args = Json::object();  // {} when the message has none, or not an object
    // Set when an argument is nested too deeply: the answer to give instead of running it.
    std::optional<std::string> refusal;
};

// The text every message that is not an invocation is answered with.
inline constexpr std::string_view malformed_invocation_text = "malformed invocation";

// Reads one message: fails with malformed_invocation_text when it is not a JSON object with a
// text "command".
std::expected<PageMessage, std::string> read_page_message(std::string_view text);

}  // namespace sonmerith::shell
