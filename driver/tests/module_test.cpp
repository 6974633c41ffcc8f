// The module as the audio server sees it: one exported symbol, and no library of the project
// linked into it.

#include "plugin_fixture.hpp"

#include "sonmerith/testing/process.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sonmerith::driver_test {
namespace {

// The built module is inspected from outside with nm and readelf, and their text output is split
// into lines and searched for exported symbols and needed libraries. The module is not loaded for
// this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PlugInModule, ExportsOnlyItsFactory) {
    const auto nm = testing::require_tool("nm");
    const auto result = testing::run_process({nm.string(), "-D", "--defined-only", built_module(Module::Deliverable)});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> exported;
    for (const std::string& line : lines_of(result.out)) {
        // The name is the last field of an nm line. Without a space rfind returns npos, and adding
        // 1 wraps to 0, so the whole line is taken.
        const std::string name = line.substr(line.rfind(' ') + 1);
        // Linker and sanitizer bookkeeping, not code of the plug-in.
        if (name.starts_with("__") || name == "_init" || name == "_fini" || name == "_edata" || name == "_end") {
            continue;
        }
        exported.push_back(name);
    }
    // Comparing the whole list catches a missing factory as well as an extra export.
    EXPECT_EQ(exported, std::vector<std::string>{"SonmerithAudio_Create"});
}

TEST(PlugInModule, NeedsNoLibraryOfTheProject) {
    const auto readelf = testing::require_tool("readelf");
    const auto result = testing::run_process({readelf.string(), "-d", built_module(Module::Deliverable)});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    int needed = 0;
    for (const std::string& line : lines_of(result.out)) {
        // Other dynamic entries may mention the project's name, so only needed libraries count.
        if (line.find("(NEEDED)") == std::string::npos) continue;
        ++needed;
        EXPECT_EQ(line.find("sonmerith"), std::string::npos) << line;
        EXPECT_EQ(line.find("fmt"), std::string::npos) << line;
    }
    // Without this, output with no matching line would pass unchecked.
    EXPECT_GT(needed, 0);
}

}  // namespace
}  // namespace sonmerith::driver_test
