// Every way out of the real `sonmerith` hands the default output back: the display taken away
// while correction is engaged, signals that keep coming while the exit sequence waits for a busy
// executor, and a signal in the first moments of main. Each is judged from outside: the exit
// status, the rig's state file and sonmerith-audiocheck --stranded-output.

#include "program_fixture.hpp"
#include "program_process.hpp"

#include "sonmerith/app/quit_signals.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/systemwide_rig.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

namespace sonmerith::app::test {
namespace {

using sonmerith::testing::ScopedEnv;

constexpr const char* kEngaged = "[sonmerith systemwide] auto-engaged on launch";
constexpr const char* kHealthy = "[sonmerith] engine healthy on http://127.0.0.1:";
constexpr const char* kAutoRevert = "[sonmerith systemwide] exit auto-revert\u2026\n";
constexpr const char* kSidecarShutdown = "[sonmerith] Shutting down engine sidecar...\n";
constexpr const char* kSidecarEnded = "[engine] terminated: code=Some(0)\n";

// A home that ran the program before with correction engaged on "warm" and auto-revert on, a
// second profile "cool" beside it, and a rig of the test's own.
class ProgramWayOutIntegration : public ::testing::Test {
protected:
    ProgramWayOutIntegration() {
        expect_sidecar_ports_free();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(temporary);
        std::filesystem::create_directories(dir / "runtime");
        std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
        write_rig(rig_file);
        arrange_engaged_last_time(true);
        std::vector<float> cool;
        for (int level = 1; level <= 10; ++level) cool.push_back(static_cast<float>(level) / 40);
        sonmerith::testing::write_gain_profile(
            audio::default_profiles_dir(audio::sonmerith_base_dir()) / "cool.sonmerith", cool);
        // Both were used lately, so the tray offers both.
        const auto effects = audio::NativeEffects::from_env();
        core::SystemwideSettings settings = effects.load_settings();
        settings.state.recent_profiles.push("cool");
        settings.state.recent_profiles.push("warm");
        EXPECT_TRUE(effects.save_settings(settings).has_value());
    }

    // What the program left in the temporary folder.
    std::vector<std::string> left_in_temporary() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary)) {
            left.push_back(std::filesystem::relative(entry.path(), temporary).string());
        }
        return left;
    }

    // What the audio check tool says of the rig once the program has ended: 1 when nothing is
    // left stranded on the virtual device.
    static int stranded_output() {
        return sonmerith::testing::run_process({SONMERITH_AUDIOCHECK_PROGRAM, "--stranded-output"}).exit_code;
    }

    // Starts the program on `desktop` and waits until correction is engaged and the sidecar
    // has proved itself.
    std::unique_ptr<ProgramProcess> start_engaged(const DesktopSession& desktop,
                                                  std::vector<std::pair<std::string, std::string>> extra = {}) {
        auto env = desktop.env();
        env.insert(env.end(), extra.begin(), extra.end());
        auto program = std::make_unique<ProgramProcess>(std::vector<std::string>{SONMERITH_PROGRAM}, env, output);
        EXPECT_TRUE(program->wait_for(kEngaged)) << program->output();
        EXPECT_TRUE(program->wait_for(kHealthy)) << program->output();
        EXPECT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid);
        return program;
    }

    sonmerith::testing::TempDir dir{"sonmerith-way-out"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path rig_file = dir / "rig.json";
    std::filesystem::path output = dir / "output.log";
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv data_env{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv cache_env{"XDG_CACHE_HOME", (dir / "cache").string()};
    // The program's temporary files go here, so that what a run leaves behind can be seen.
    std::filesystem::path temporary = dir / "tmp";
    ScopedEnv tmp_env{"TMPDIR", temporary.string()};
    ScopedEnv rig_env{"SONMERITH_SIM_AUDIO", rig_file.string()};
    ScopedEnv switch_env{"SONMERITH_SYSTEMWIDE", std::nullopt};
    ScopedEnv mode_env{"SONMERITH_TEST_SIDECAR", std::nullopt};
    ScopedEnv fallback_env{"SONMERITH_DEV_FALLBACK", std::nullopt};
};

// The X server goes away while correction is engaged: the toolkit would end the process on the
// spot; the exit sequence runs first and the program then ends with a failure code.
TEST_F(ProgramWayOutIntegration, TheDisplayGoingAwayRunsTheExitSequenceThenFails) {
    DesktopSession desktop(dir.path());
    auto program = start_engaged(desktop);
    // By the way: a write past the file-size limit fails as a value instead of ending the
    // program, since SIGXFSZ is ignored from the first line of main.
    const std::string status_file = whole_file("/proc/" + std::to_string(program->pid()) + "/status");
    const auto ignored_at = status_file.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos);
    const unsigned long long ignored = std::stoull(status_file.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_NE(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << status_file.substr(ignored_at, 26);
    desktop.take_display_away();
    const auto status = program->wait_end();
    const std::string text = program->output();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << status_text(status) << "\n" << text;
    EXPECT_NE(text.find("[sonmerith shell] the connection to the display was lost \u2014 quitting\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(kAutoRevert), std::string::npos) << text;
    EXPECT_NE(text.find(kSidecarShutdown), std::string::npos) << text;
    EXPECT_NE(text.find(kSidecarEnded), std::string::npos) << text;
    EXPECT_EQ(recorded_default_output(rig_file), "builtin.out");
    EXPECT_EQ(stranded_output(), 1);
    // The run's folder for the tray's image went with the exit sequence, although the process
    // ended without tearing anything down.
    EXPECT_EQ(left_in_temporary(), std::vector<std::string>{});
}

// The tray switches profiles, and saving the settings that the switch changed holds the
// executor for good (the preloaded shim stops the save's rename). Then Ctrl-C, TERM, and HUP
// once the TERM has been told: the first quits; the exit sequence waits its three seconds for
// the executor and stops the bridge directly; the others change nothing and say so once.
TEST_F(ProgramWayOutIntegration, SignalsDuringTheExitSequenceChangeNothing) {
    DesktopSession desktop(dir.path());
    const std::filesystem::path armed = dir / "hold-armed";
    const std::filesystem::path held = dir / "executor-held";
    std::vector<std::pair<std::string, std::string>> extra{{"LD_PRELOAD", SONMERITH_HOLD_RENAME_SHIM},
                                                           {"SONMERITH_TEST_HOLD_RENAME", "systemwide.json"},
                                                           {"SONMERITH_TEST_HOLD_ARMED", armed.string()},
                                                           {"SONMERITH_TEST_HOLD_MARK", held.string()}};
#ifdef SONMERITH_SANITIZED
    // The shim is loaded before the sanitizer's runtime, which would refuse to start otherwise.
    const char* asan = std::getenv("ASAN_OPTIONS");
    extra.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
#endif
    auto program = start_engaged(desktop, extra);
    std::ofstream(armed) << "armed\n";

    // The tray's row for "cool", as the tray host reads the menu over the bus.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address());
    const std::string gdbus = sonmerith::testing::require_tool("gdbus").string();
    const std::string menu = "/org/ayatana/NotificationItem/sonmerith_tray/Menu";
    std::string row;
    sonmerith::testing::ProcessResult layout;
    for (int attempt = 0; attempt < 600 && row.empty(); ++attempt) {
        layout = sonmerith::testing::run_process({gdbus, "call", "--session", "--dest", "sonmerith.desktop",
                                                  "--object-path", menu, "--method", "com.canonical.dbusmenu.GetLayout",
                                                  "0", "int32 -1", "[]"});
        std::smatch match;
        static const std::regex cool(R"(\((\d+), \{[^}]*'label': <'Cool'>)");
        if (layout.exit_code == 0 && std::regex_search(layout.out, match, cool)) {
            row = match[1];
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(row.empty()) << "the tray never listed \"cool\": " << layout.out << layout.err;
    const auto clicked =
        sonmerith::testing::run_process({gdbus, "call", "--session", "--dest", "sonmerith.desktop", "--object-path",
                                         menu, "--method", "com.canonical.dbusmenu.Event", row, "clicked", "<0>", "0"});
    ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
    bool holding = false;
    for (int i = 0; i < 6000 && !holding; ++i) {
        holding = std::filesystem::exists(held);
        if (!holding) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(holding) << "the profile switch never saved the settings\n" << program->output();

    // The signals are taken one after the other, the lowest number first when several wait: the
    // interrupt quits, the termination comes while quitting and is told, then the hang-up.
    program->signal(SIGINT);
    program->signal(SIGTERM);
    ASSERT_TRUE(program->wait_for(already_quitting_line)) << program->output();
    program->signal(SIGHUP);
    const auto status = program->wait_end();
    const std::string text = program->output();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << status_text(status) << "\n" << text;
    std::size_t told = 0;
    for (std::size_t at = text.find(already_quitting_line); at != std::string::npos;
         at = text.find(already_quitting_line, at + 1)) {
        ++told;
    }
    EXPECT_EQ(told, 1u) << text;
    EXPECT_NE(text.find("[sonmerith systemwide] exit: executor busy >3s \u2014 stopping the bridge directly so the "
                        "default output is handed back\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(kSidecarShutdown), std::string::npos) << text;
    EXPECT_NE(text.find(kSidecarEnded), std::string::npos) << text;
    EXPECT_EQ(recorded_default_output(rig_file), "builtin.out");
    EXPECT_EQ(stranded_output(), 1);
    EXPECT_EQ(left_in_temporary(), std::vector<std::string>{});
}

// A signal while main has barely begun (it is reading the rig, which comes through a pipe that
// the test fills only after the signal) is held until the loop runs, then taken as a quit: the
// start-up pass engages what the last run left on, and the exit sequence hands it back.
TEST_F(ProgramWayOutIntegration, ASignalInTheFirstMomentsIsHeldUntilTheLoopTakesIt) {
    DesktopSession desktop(dir.path());
    const std::filesystem::path rig_pipe = dir / "rig-pipe.json";
    ASSERT_EQ(::mkfifo(rig_pipe.c_str(), 0600), 0);
    ScopedEnv pipe_env("SONMERITH_SIM_AUDIO", rig_pipe.string());
    ProgramProcess program({SONMERITH_PROGRAM}, desktop.env(), output);
    // Opening the pipe for writing succeeds once the program has opened it for reading.
    int writer = -1;
    for (int i = 0; i < 6000 && writer < 0; ++i) {
        writer = ::open(rig_pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(writer, 0) << "the program never read its rig\n" << program.output();
    program.signal(SIGTERM);
    ::fcntl(writer, F_SETFL, 0);
    const std::string rig = whole_file(rig_file);
    ASSERT_EQ(::write(writer, rig.data(), rig.size()), static_cast<ssize_t>(rig.size()));
    ::close(writer);

    const auto status = program.wait_end();
    const std::string text = program.output();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << status_text(status) << "\n" << text;
    EXPECT_NE(text.find(kEngaged), std::string::npos) << text;
    EXPECT_NE(text.find(kAutoRevert), std::string::npos) << text;
    EXPECT_EQ(recorded_default_output(rig_pipe), "builtin.out");
    // The audio check reads the rig from a plain file.
    std::filesystem::remove(rig_pipe);
    std::filesystem::copy_file(rig_file, rig_pipe);
    EXPECT_EQ(stranded_output(), 1);
}

}  // namespace
}  // namespace sonmerith::app::test
