// A program that leaves the default output on the virtual device when it is killed: it opens the
// running program's audio platform (rig of SONMERITH_SIM_AUDIO, plug-in from the build), engages
// system-wide correction through the executor with NativeEffects, as `sonmerith` does (data
// directory from HOME, profiles from SONMERITH_PROFILES_DIR), prints "engaged" and waits until
// its standard input ends. The tests kill it with SIGKILL instead.
//
//   audiocheck_engage_and_wait <profile id> <output UID> <left channel> <right channel>

#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/audio/systemwide_executor.hpp"
#include "sonmerith/pluginhost/running_platform.hpp"

#include <cstdint>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace sonmerith;
    if (argc != 5) {
        std::cerr << "usage: audiocheck_engage_and_wait <profile id> <output UID> <left> <right>\n";
        return 2;
    }
    const auto platform = pluginhost::open_running_audio_platform();
    for (const auto& problem : platform->problems()) std::cerr << "platform: " << problem << '\n';

    auto executor = audio::SystemwideExecutor<audio::NativeEffects>::load(audio::NativeEffects::from_env(), 5);
    const core::OutputSel output{argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])),
                                 static_cast<std::uint32_t>(std::stoul(argv[4]))};
    const auto engaged = executor.enable(std::string(argv[1]), output, std::nullopt, executor.current_default_output());
    if (!engaged) {
        std::cerr << "engage failed: " << audio::display(engaged.error()) << '\n';
        return 1;
    }
    std::cout << "engaged " << executor.current_default_output().value_or("(none)") << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    const auto disabled = executor.disable();
    return disabled ? 0 : 1;
}
