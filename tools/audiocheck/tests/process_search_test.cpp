// The process search in-process, with stand-ins for the search program: what the search's
// outcome means, and how the search program is started.

#include "fake_main_program.hpp"

#include "sonmerith/audiocheck/process_search.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace sonmerith::audiocheck {
namespace {

using sonmerith::testing::TempDir;

class ProcessSearch : public ::testing::Test {
protected:
    // An executable shell script standing in for the search program.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    TempDir dir{"sonmerith-process-search"};
};

TEST_F(ProcessSearch, OnlyExitStatusZeroMeansRunning) {
    struct Case {
        const char* body;
        bool running;
    };
    const Case cases[] = {
        {"exit 0", true},  {"exit 1", false},  // no process matched
        {"exit 2", false},  // the search's own error
        {"exit 3", false}, {"kill -KILL $$", false}, {"kill -TERM $$", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(main_program_running(script("search" + std::to_string(n++), c.body)), c.running);
    }
}

TEST_F(ProcessSearch, ASearchThatCannotStartCountsAsRunning) {
    EXPECT_TRUE(main_program_running(dir / "no-such-search"));
    // Present but not executable.
    std::ofstream(dir / "not-executable") << "#!/bin/sh\nexit 1\n";
    EXPECT_TRUE(main_program_running(dir / "not-executable"));
    // A bare name is not looked up in PATH.
    EXPECT_TRUE(main_program_running("false"));
}

TEST_F(ProcessSearch, TheSearchGetsAnExactNameMatchAndSilencedOutput) {
    const auto record = dir / "record";
    // The shell's own descriptors, read before anything is redirected.
    const auto search =
        script("search",
               "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
               "printf '%s\\n' \"$@\" \"$in\" \"$out\" \"$err\" > '" +
                   record.string() +
                   "'\n"
                   "echo leaked; echo leaked >&2\n"
                   "exit 1");
    char own_input[4096] = {};
    ASSERT_GT(::readlink("/proc/self/fd/0", own_input, sizeof own_input - 1), 0);

    EXPECT_FALSE(main_program_running(search));
    std::ifstream in(record);
    const std::string recorded(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(recorded, "-x\nsonmerith\n" + std::string(own_input) + "\n/dev/null\n/dev/null\n");
}

TEST_F(ProcessSearch, TheSystemSearchFindsAProcessNamedExactlySonmerith) {
    test::NamedProcess main_program("sonmerith");
    ASSERT_TRUE(main_program.started());
    EXPECT_TRUE(main_program_running(kProcessSearch));
}

}  // namespace
}  // namespace sonmerith::audiocheck
