// The built sonmerith-audiocheck run as a child process on rig files, beside the programs whose
// traces it checks: exit code and both streams as a script would see them.

#include "background_child.hpp"
#include "fake_main_program.hpp"
#include "usage_cases.hpp"

#include "sonmerith/hal/sim/rig.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/profile_writer.hpp"
#include "sonmerith/testing/rig_files.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::audiocheck {
namespace {

using namespace std::chrono_literals;
using sonmerith::testing::ProcessResult;
using sonmerith::testing::TempDir;

using sonmerith::testing::ScopedEnv;

ProcessResult audiocheck(const std::vector<std::string>& arguments) {
    static const std::string program = SONMERITH_AUDIOCHECK_PROGRAM;
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(program);
    for (const auto& argument : arguments) argv.push_back(argument);
    return sonmerith::testing::run_process(argv);
}

// Whether any process on this machine is named exactly "sonmerith", by the same search.
bool some_main_program_runs() {
    return sonmerith::testing::run_process({"/usr/bin/pgrep", "-x", "sonmerith"}).exit_code == 0;
}

class AudiocheckProgramIntegration : public ::testing::Test {
protected:
    AudiocheckProgramIntegration() {
        sonmerith::testing::write_rig_file(rig);
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(profiles);
        std::vector<sonmerith::testing::ProfileLevelTaps> levels;
        for (int level = 1; level <= 10; ++level) {
            const float gain = static_cast<float>(level) / 20.0f;
            levels.push_back({{gain}, {gain}});
        }
        sonmerith::testing::write_profile(profiles / "room.sonmerith",
                                          sonmerith::testing::make_profile({}, std::move(levels)));
    }

    // What another process on the rig does when the user picks a default output: it goes to the
    // rig's state file (no plug-in here, so only the rig's own devices can be picked).
    void user_picks_default_output(const std::string& uid) {
        auto loaded = hal::sim::load_rig(rig);
        ASSERT_TRUE(loaded) << display(loaded.error());
        hal::sim::SystemOptions options;
        options.state_file = state;
        auto system = hal::sim::System::from_rig(*loaded, options);
        const auto device = system->find_device(uid);
        ASSERT_TRUE(device);
        system->set_default_output_from_outside(*device);
    }

    TempDir dir{"sonmerith-audiocheck"};
    std::filesystem::path rig = dir / "rig.json";
    std::filesystem::path state = dir / "rig.json.state";
    std::filesystem::path home = dir / "home";
    std::filesystem::path profiles = dir / "profiles";
    ScopedEnv rig_env{"SONMERITH_SIM_AUDIO", rig.string()};
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv profiles_env{"SONMERITH_PROFILES_DIR", profiles.string()};
    ScopedEnv legacy_env{"SONMERITH_SYSTEMWIDE_LEGACY", std::nullopt};
};

TEST_F(AudiocheckProgramIntegration, AnythingButOneOptionGetsTheUsageLine) {
    for (const auto& c : test::usage_cases()) {
        SCOPED_TRACE(c.why);
        const ProcessResult result = audiocheck(c.arguments);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, test::kUsageOutput);
    }
}

TEST_F(AudiocheckProgramIntegration, HelpAnswersOnStandardOutputWithExitCode0) {
    const ProcessResult result = audiocheck({"--help"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, test::kHelpOutput);
    EXPECT_EQ(result.err, "");
}

// On the built-in rig, whose state lives under the home: every option only reads, so the home
// is left as it was, without even the folder the state would go to.
TEST_F(AudiocheckProgramIntegration, TheBuiltInRigsHomeIsLeftUntouched) {
    ScopedEnv no_rig{"SONMERITH_SIM_AUDIO", std::nullopt};
    const TempDir fresh_home{"sonmerith-audiocheck-home"};
    ScopedEnv fresh{"HOME", fresh_home.path().string()};
    for (const char* option : {"--list", "--default-output-uid", "--stranded-output", "--help"}) {
        SCOPED_TRACE(option);
        const ProcessResult result = audiocheck({option});
        EXPECT_NE(result.exit_code, 2) << result.err;
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fresh_home.path()))
            written.push_back(entry.path().string());
        EXPECT_EQ(written, std::vector<std::string>{});
    }
}

TEST_F(AudiocheckProgramIntegration, ListsTheRigAndTheInstalledVirtualDevice) {
    const ProcessResult list = audiocheck({"--list"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out,
              "Built-in Output\tbuiltin.out\n"
              "Built-in Microphone\tbuiltin.mic\n"
              "USB Audio\tusb\n"
              "Sonmerith Audio\tsonmerith.audio\n");
    EXPECT_EQ(list.err, "");

    const ProcessResult uid = audiocheck({"--default-output-uid"});
    EXPECT_EQ(uid.exit_code, 0);
    EXPECT_EQ(uid.out, "builtin.out\n");
    EXPECT_EQ(uid.err, "");

    const ProcessResult stranded = audiocheck({"--stranded-output"});
    EXPECT_EQ(stranded.exit_code, 1);
    EXPECT_EQ(stranded.out + stranded.err, "");
}

// A program engaged system-wide correction and was killed: the sound stays on the virtual
// device, and the tool tells a script so exactly while no "sonmerith" runs.
TEST_F(AudiocheckProgramIntegration, ADefaultOutputLeftOnTheVirtualDeviceByAKilledProgramIsStranded) {
    {
        test::BackgroundChild engaged({SONMERITH_ENGAGE_AND_WAIT_PROGRAM, "room", "usb", "0", "1"});
        ASSERT_TRUE(engaged.started());
        const auto ready = engaged.read_line(60s);
        ASSERT_EQ(ready, "engaged sonmerith.audio");
        const auto status = engaged.kill_and_wait();
        ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }

    const ProcessResult uid = audiocheck({"--default-output-uid"});
    EXPECT_EQ(uid.exit_code, 0);
    EXPECT_EQ(uid.out, "sonmerith.audio\n");
    EXPECT_EQ(uid.err, "");
    const ProcessResult list = audiocheck({"--list"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_NE(list.out.find("Sonmerith Audio\tsonmerith.audio\n"), std::string::npos) << list.out;

    auto stranded = [] {
        const ProcessResult result = audiocheck({"--stranded-output"});
        EXPECT_EQ(result.out + result.err, "") << "never prints";
        return result.exit_code;
    };
    // The tool looks for the main program by name across the machine, so a program of the
    // person's own (make run's window left open) decides the answers below: nothing to judge.
    if (some_main_program_runs()) GTEST_SKIP() << "a process named sonmerith runs on this machine outside the test";
    EXPECT_EQ(stranded(), 0);
    {
        test::NamedProcess main_program("sonmerith");
        ASSERT_TRUE(main_program.started());
        EXPECT_EQ(stranded(), 1);
    }
    {
        test::NamedProcess near_miss("sonmerith-x");
        ASSERT_TRUE(near_miss.started());
        EXPECT_EQ(stranded(), 0);
    }
    EXPECT_EQ(stranded(), 0) << "asking changed nothing";

    // The user moves the sound elsewhere: nothing is stranded, whether or not the program runs.
    user_picks_default_output("usb");
    EXPECT_EQ(audiocheck({"--default-output-uid"}).out, "usb\n");
    EXPECT_EQ(stranded(), 1);
    test::NamedProcess main_program("sonmerith");
    ASSERT_TRUE(main_program.started());
    EXPECT_EQ(stranded(), 1);
}

}  // namespace
}  // namespace sonmerith::audiocheck
