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
    const std::string_view text(reinterpret_cast<const char*>(data), size);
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
