// The real `sonmerith` executable as a user starts it.

#include "program_fixture.hpp"

#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sonmerith::app::test {
namespace {

using sonmerith::testing::ScopedEnv;

// Runs the executable as a child process and judges it by exit status, printed lines and the rig's
// state file. Environment changes come before each launch because the child inherits them. The
// first test starts the program directly; the second starts it through the run script, waits for
// its log, interrupts the process group and checks what is left after the exit.
TEST(ProgramBinaryIntegration, WithoutADisplayItCannotBeBuiltAndExitsWith101) {
    sonmerith::testing::TempDir dir("sonmerith-nodisplay");
    std::filesystem::create_directories(dir / "home");
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const auto result = sonmerith::testing::run_process({SONMERITH_PROGRAM});
    EXPECT_EQ(result.exit_code, 101);
    const auto at = result.err.find("error while building Sonmerith: ");
    ASSERT_NE(at, std::string::npos) << result.err;
    // The reason follows on the same line.
    const auto end = result.err.find('\n', at);
    // A newline right after the prefix gives equality and fails, so the reason needs at least one
    // character.
    EXPECT_GT(end, at + std::string("error while building Sonmerith: ").size()) << result.err;
    EXPECT_EQ(result.out.find("engine sidecar spawned"), std::string::npos);
}

// Reads the file afresh on each call and gives an empty string when it cannot be opened, so
// polling may begin before the child has created its log.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `make run` as a user runs it without a display, correction engaged from the last run, then
// Ctrl-C in the terminal: the signal reaches the script's whole process group.
TEST(ProgramBinaryIntegration, CtrlCUnderMakeRunHandsTheDefaultBackAndStopsTheSidecar) {
    sonmerith::testing::TempDir dir("sonmerith-make-run");
    const auto home = dir / "home";
    const auto rig_file = dir / "rig.json";
    const auto output = dir / "output.log";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    write_rig(rig_file);
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", (dir / "runtime").string());
    ScopedEnv config_env("XDG_CONFIG_HOME", (dir / "config").string());
    ScopedEnv data_env("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv cache_env("XDG_CACHE_HOME", (dir / "cache").string());
    ScopedEnv rig_env("SONMERITH_SIM_AUDIO", rig_file.string());
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv mode("SONMERITH_TEST_SIDECAR", std::nullopt);
    // Needs HOME set first, since the data directory is found from it. True turns auto-revert on,
    // which the checks after the exit depend on.
    arrange_engaged_last_time(true);

    const std::string script = std::string(SONMERITH_SOURCE_DIR) + "/scripts/run-sonmerith";
    // After setsid the child's process id is also its group id, and exec keeps it. The same number
    // therefore serves to signal the whole group and to wait for the script.
    const pid_t group = ::fork();
    ASSERT_GE(group, 0);
    if (group == 0) {
        ::setsid();  // the terminal's foreground group, as a shell would make it
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(script.c_str(), script.c_str(), SONMERITH_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls for at least 60 seconds (6000 tries, 10 ms apart) and searches the whole log, so a
    // line printed before the call still counts.
    auto wait_for = [&](const std::string& part) {
        for (int i = 0; i < 6000; ++i) {
            if (file_text(output).find(part) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    const bool started = wait_for("[sonmerith] engine healthy on http://127.0.0.1:") &&
                         wait_for("[sonmerith systemwide] auto-engaged on launch");
    // A failed start is only remembered here: an ASSERT would return before the kill and waitpid
    // below and leave the group running.
    if (started) {
        EXPECT_NE(file_text(output).find("running under Xvfb"), std::string::npos);
        EXPECT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid);
    }
    ::kill(-group, SIGINT);
    int status = 0;
    ::waitpid(group, &status, 0);
    const std::string text = file_text(output);
    ASSERT_TRUE(started) << text;
    // Death by the signal itself would make WIFEXITED false, so this demands a regular exit with
    // code 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[sonmerith systemwide] exit auto-revert\u2026\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[sonmerith] Shutting down engine sidecar...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[engine] terminated: code=Some(0)\n"), std::string::npos) << text;
    // The default returns to the rig's original built-in output, not to the usb device that the
    // saved settings name as current output.
    EXPECT_EQ(recorded_default_output(rig_file), "builtin.out");
}

}  // namespace
}  // namespace sonmerith::app::test
