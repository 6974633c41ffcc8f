// Quitting leaves the default output where the user wants it: an output the user chose while
// correction was engaged stays, and after a crash and a restart, the quit hands the default back
// to the device it was on before correction, not to the output correction played on.

#include "program_fixture.hpp"
#include "program_process.hpp"

#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/core/virtual_device.hpp"

namespace sonmerith::app::test {
namespace {

constexpr const char* kEngaged = "[sonmerith systemwide] auto-engaged on launch";
constexpr const char* kHealed = "[sonmerith systemwide] startup self-heal: default output reset off Sonmerith Audio";
constexpr const char* kAutoRevert = "[sonmerith systemwide] exit auto-revert\u2026\n";

class ExitUserOutputIntegration : public ProgramTest {
protected:
    ~ExitUserOutputIntegration() override {
        // Whatever a case left running stops before the platform goes.
        stop();
        audio::stop_systemwide();
    }
};

TEST_F(ExitUserOutputIntegration, AQuitKeepsTheOutputTheUserChoseWhileEngaged) {
    arrange_engaged_last_time(true);
    start();
    ASSERT_TRUE(console.wait_for("auto-engaged on launch")) << ::testing::PrintToString(console.lines());
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    ASSERT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid);

    const auto usb = system().find_device("usb");
    ASSERT_TRUE(usb);
    system().set_default_output_from_outside(*usb);
    system().flush_notifications();

    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [sonmerith systemwide] exit auto-revert\u2026"));
    EXPECT_EQ(recorded_default_output(rig_file), "usb");
}

// The real program, killed while engaged, then started again and quit: judged from outside by
// the rig's state file, which every process on the rig shares.
class ProgramCrashIntegration : public ::testing::Test {
protected:
    ProgramCrashIntegration() {
        expect_sidecar_ports_free();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir / "runtime");
        std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
        write_rig(rig_file);
        arrange_engaged_last_time(true);
    }

    std::unique_ptr<ProgramProcess> start_program(const DesktopSession& desktop) {
        return std::make_unique<ProgramProcess>(std::vector<std::string>{SONMERITH_PROGRAM}, desktop.env(), output);
    }

    sonmerith::testing::TempDir dir{"sonmerith-crash"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path rig_file = dir / "rig.json";
    std::filesystem::path output = dir / "output.log";
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv data_env{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv cache_env{"XDG_CACHE_HOME", (dir / "cache").string()};
    ScopedEnv rig_env{"SONMERITH_SIM_AUDIO", rig_file.string()};
    ScopedEnv switch_env{"SONMERITH_SYSTEMWIDE", std::nullopt};
    ScopedEnv mode_env{"SONMERITH_TEST_SIDECAR", std::nullopt};
    ScopedEnv fallback_env{"SONMERITH_DEV_FALLBACK", std::nullopt};
};

TEST_F(ProgramCrashIntegration, AQuitAfterACrashAndARestartEndsOnTheDeviceBeforeCorrection) {
    DesktopSession desktop(dir.path());
    {
        auto crashed = start_program(desktop);
        ASSERT_TRUE(crashed->wait_for(kEngaged)) << crashed->output();
        ASSERT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid);
        crashed->signal(SIGKILL);
        const auto status = crashed->wait_end();
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << status_text(status);
    }
    ASSERT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid) << "nothing handed the default back";
    expect_sidecar_ports_free();

    std::filesystem::remove(output);
    auto restarted = start_program(desktop);
    ASSERT_TRUE(restarted->wait_for(kEngaged)) << restarted->output();
    EXPECT_NE(restarted->output().find(kHealed), std::string::npos) << restarted->output();
    EXPECT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid);
    restarted->signal(SIGTERM);
    const auto status = restarted->wait_end();
    const std::string text = restarted->output();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << status_text(status) << "\n" << text;
    EXPECT_NE(text.find(kAutoRevert), std::string::npos) << text;
    EXPECT_EQ(recorded_default_output(rig_file), "builtin.out") << "not the interface correction played on";
}

}  // namespace
}  // namespace sonmerith::app::test
