// The running program's audio platform: the rig of SONMERITH_SIM_AUDIO on the real-time clock,
// its state file, and the plug-ins installed in the plug-ins folder published into it.

#include "sonmerith/pluginhost/running_platform.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/rig_files.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::pluginhost {
namespace {

using sonmerith::testing::TempDir;

using sonmerith::testing::read_file;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::optional<std::string> text_property(hal::ObjectId object, hal::Selector selector) {
    const auto text = hal::read_string(object, {selector});
    if (!text || text->direct_utf8() == nullptr) return std::nullopt;
    return std::string(text->direct_utf8());
}

// The UIDs the installed platform lists, in its order.
std::vector<std::string> listed_uids() {
    std::vector<std::string> uids;
    const auto ids = hal::read_array<hal::ObjectId>(hal::system_object, {hal::selector::devices});
    if (!ids) return uids;
    for (const hal::ObjectId id : *ids) uids.push_back(text_property(id, hal::selector::uid).value_or("?"));
    return uids;
}

std::optional<std::string> default_output_uid() {
    const auto id = hal::read_value<hal::ObjectId>(hal::system_object, {hal::selector::default_output});
    if (!id || *id == hal::no_object) return std::nullopt;
    return text_property(*id, hal::selector::uid);
}

class RunningPlatformIntegration : public ::testing::Test {
protected:
    RunningPlatformIntegration() {
        sonmerith::testing::write_rig_file(rig);
        std::filesystem::create_directories(plugins);
    }

    // Installs a copy of the built bundle: a module file this process has not loaded yet.
    void install_plugin() {
        const std::filesystem::path built(SONMERITH_AUDIO_MODULE);
        const auto bundle = built.parent_path().parent_path().parent_path();
        std::filesystem::copy(bundle, plugins / bundle.filename(), std::filesystem::copy_options::recursive);
    }

    TempDir dir{"sonmerith-running-platform"};
    std::filesystem::path rig = dir / "rig.json";
    std::filesystem::path state = dir / "rig.json.state";
    std::filesystem::path plugins = dir / "plugins";
    sonmerith::testing::ScopedEnv rig_env{"SONMERITH_SIM_AUDIO", rig.string()};
};

TEST_F(RunningPlatformIntegration, PublishesTheInstalledPlugInIntoTheRigAndInstallsIt) {
    install_plugin();
    const auto platform = open_running_audio_platform(plugins);
    EXPECT_TRUE(platform->problems().empty()) << platform->problems().front();
    EXPECT_EQ(listed_uids(), (std::vector<std::string>{"builtin.out", "builtin.mic", "usb", "sonmerith.audio"}));
    const auto virtual_device = platform->system().find_device("sonmerith.audio");
    ASSERT_TRUE(virtual_device);
    EXPECT_EQ(text_property(*virtual_device, hal::selector::name), "Sonmerith Audio");
    EXPECT_EQ(default_output_uid(), "builtin.out");
    // The rig's state file, beside it, is the one every process on this rig shares.
    ASSERT_EQ(hal::write_value(hal::system_object, {hal::selector::default_output}, *virtual_device), hal::status::ok);
    EXPECT_EQ(nlohmann::json::parse(read_file(state))["default_output"], "sonmerith.audio");
}

TEST_F(RunningPlatformIntegration, WithoutAnInstalledPlugInThereIsNoVirtualDevice) {
    for (const auto& folder : {plugins, dir / "no-such-folder"}) {
        const auto platform = open_running_audio_platform(folder);
        EXPECT_TRUE(platform->problems().empty());
        EXPECT_EQ(listed_uids(), (std::vector<std::string>{"builtin.out", "builtin.mic", "usb"}));
    }
}

TEST_F(RunningPlatformIntegration, ABundleThatCannotBeLoadedIsNamedAndTheOthersStillLoad) {
    install_plugin();
    // Sorted before the good one; its executable would leave the bundle.
    std::filesystem::create_directories(plugins / "Broken.driver" / "Contents" / "Linux");
    write_file(plugins / "Broken.driver" / "Contents" / "bundle.properties",
               "executable = ../../../SonmerithAudio.driver/Contents/Linux/SonmerithAudio.so\n"
               "factory.443ABAB8-E7B3-491A-B985-BEB9187030DB = SonmerithAudio_Create\n");
    // Not a bundle at all.
    std::filesystem::create_directories(plugins / "Notes");

    const auto platform = open_running_audio_platform(plugins);
    ASSERT_EQ(platform->problems().size(), 1u);
    EXPECT_EQ(platform->problems().front(),
              (plugins / "Broken.driver").string() + ": no executable, or not a plain file name");
    EXPECT_TRUE(platform->system().find_device("sonmerith.audio"));
}

// A program killed while the default output was on the virtual device left it in the state
// file; the next program on the rig publishes the device only after reading that file.
TEST_F(RunningPlatformIntegration, ADefaultOutputLeftOnTheVirtualDeviceComesBackAndOutlivesTheProgram) {
    install_plugin();
    write_file(state, R"({"default_output": "sonmerith.audio", "nominal_rates": {}})");
    {
        const auto platform = open_running_audio_platform(plugins);
        EXPECT_EQ(default_output_uid(), "sonmerith.audio");
    }
    // Closing took the virtual device away in that process only.
    EXPECT_EQ(nlohmann::json::parse(read_file(state))["default_output"], "sonmerith.audio");

    // Without the plug-in the stored default waits, and the rig's default stands in.
    const auto without = open_running_audio_platform(dir / "no-such-folder");
    EXPECT_EQ(default_output_uid(), "builtin.out");
}

}  // namespace
}  // namespace sonmerith::pluginhost
