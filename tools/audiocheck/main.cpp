// sonmerith-audiocheck: see sonmerith/audiocheck/audiocheck.hpp.

#include "sonmerith/audiocheck/audiocheck.hpp"
#include "sonmerith/pluginhost/running_platform.hpp"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
    // A wrong command line and --help are answered without opening the audio platform. The
    // platform's problems (a plug-in that would not load) are not the tool's to print: "Sonmerith
    // Audio" is then simply not there, as on a machine where it is not installed.
    std::unique_ptr<sonmerith::pluginhost::RunningAudioPlatform> platform;
    if (const auto command = sonmerith::audiocheck::parse_command(arguments);
        command && *command != sonmerith::audiocheck::Command::help)
        platform = sonmerith::pluginhost::open_running_audio_platform();
    const int code = sonmerith::audiocheck::run_audiocheck(arguments, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
