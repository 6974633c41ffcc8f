// sonmerith-command-harness: JSON lines in, one JSON line per answer and event out.

#include "sonmerith/testing/command_harness.hpp"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    return sonmerith::testing::run_command_harness(std::cin, [](std::string_view line) {
        std::string whole(line);
        whole.push_back('\n');
        (void)std::fwrite(whole.data(), 1, whole.size(), stdout);
        (void)std::fflush(stdout);
    });
}
