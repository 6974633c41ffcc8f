#include "sonmerith/shell/page_message.hpp"

#include "sonmerith/shell/errors.hpp"

#include <fmt/core.h>

#include <utility>
#include <vector>

namespace sonmerith::shell {
namespace {

// True when `value` holds arrays or objects nested more than `limit` levels deep. An explicit
// stack of (container, its level) instead of recursion.
bool nested_deeper_than(const Json& value, std::size_t limit) {
    if (!value.is_structured()) return false;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [container, level] = pending.back();
        pending.pop_back();
        if (level > limit) return true;
        for (const Json& child : *container) {
            if (child.is_structured()) pending.emplace_back(&child, level + 1);
        }
    }
    return false;
}

}  // namespace

std::string too_deep_argument_reason() {
    return fmt::format("nested deeper than {} levels", page_argument_depth_limit);
}

std::optional<std::string> too_deep_argument_refusal(std::string_view command, const Json& args) {
    if (!args.is_object()) return std::nullopt;
    for (const auto& [key, value] : args.items()) {
        if (nested_deeper_than(value, page_argument_depth_limit)) {
            return invalid_argument_text(command, key, too_deep_argument_reason());
        }
    }
    return std::nullopt;
}

std::expected<PageMessage, std::string> read_page_message(std::string_view text) {
    // The parser keeps its own stack on the heap; so does the destruction of what it built.
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return std::unexpected(std::string(malformed_invocation_text));
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) {
        return std::unexpected(std::string(malformed_invocation_text));
    }
    PageMessage read;
    read.command = std::move(command->get_ref<std::string&>());
    if (auto args = message.find("args"); args != message.end() && args->is_object()) {
        read.args = std::move(*args);
    }
    read.refusal = too_deep_argument_refusal(read.command, read.args);
    return read;
}

}  // namespace sonmerith::shell
