// libFuzzer target for the page message handler's reading of a message: any bytes must give a
// command with arguments (refused with the invalid-argument text when nested too deeply) or
// "malformed invocation", never a crash or a walk off the end of the stack; arguments within
// the bound must survive every later walk (a copy, a comparison, writing them out).
//   make fuzz                                   (a minute per target)
//   build/fuzz/platform/shell/fuzz_page_message -max_total_time=600 corpus/

#include "sonmerith/shell/page_message.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonmerith::shell;
    if (size == 0) return 0;
    // The first byte picks what the rest is: a whole message, the arguments of one, or the value
    // of one argument, so that most inputs reach the argument walk without the fuzzer having to
    // find the message's keys first.
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string text;
    switch (data[0] % 3) {
        case 0: text = rest; break;
        case 1: text = std::string(R"({"command":"probe","args":)") + std::string(rest) + "}"; break;
        default: text = std::string(R"({"command":"probe","args":{"key":)") + std::string(rest) + "}}"; break;
    }
    auto read = read_page_message(text);
    if (!read) {
        if (read.error() != malformed_invocation_text) __builtin_trap();
        return 0;
    }
    if (!read->args.is_object()) __builtin_trap();
    if (read->refusal) {
        const std::string start = "command `" + read->command + "`: argument `";
        if (!read->refusal->starts_with(start) || !read->refusal->ends_with(too_deep_argument_reason())) {
            __builtin_trap();
        }
        return 0;
    }
    const Json copy = read->args;
    if (copy != read->args) __builtin_trap();
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
    return 0;
}
