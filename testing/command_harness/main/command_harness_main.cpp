// sonmerith-command-harness: JSON lines in, one JSON line per answer and event out.

#include "sonmerith/testing/command_harness.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    // Views into argv, which lives as long as main. The program's name is left out, as the parser
    // expects.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = sonmerith::testing::parse_harness_options(arguments);
    if (!options) {
        std::fprintf(stderr, "sonmerith-command-harness: %s\n", options.error().c_str());
        return 2;
    }
    return sonmerith::testing::run_command_harness(
        std::cin,
        [](std::string_view line) {
            // The line and its feed go out in one write, and the flush lets a reader on a pipe see
            // each answer at once, not when the buffer fills.
            std::string whole(line);
            whole.push_back('\n');
            (void)std::fwrite(whole.data(), 1, whole.size(), stdout);
            (void)std::fflush(stdout);
        },
        std::move(*options));
}
