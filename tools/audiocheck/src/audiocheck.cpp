/*
 * Answers one command-line option about the audio devices with printed text and an exit code.
 * run_audiocheck parses the arguments and hands over to one function per command, whose return
 * value becomes the exit code. Each query reads the audio platform anew and nothing is kept
 * between calls. The codes for the default output are settled by format_default and
 * stranded_output_code, so the functions here gather the inputs and print.
 */
#include "sonmerith/audiocheck/audiocheck.hpp"

#include "sonmerith/audio/device_list_raw.hpp"
#include "sonmerith/audiocheck/probe_cli.hpp"
#include "sonmerith/audiocheck/process_search.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <string>

namespace sonmerith::audiocheck {
namespace {

int list(std::ostream& out, std::ostream& err) {
    const auto devices = audio::list_devices_raw();
    // Only a failed enumeration ends here; an empty list goes on, writes no text and answers 0.
    if (!devices) {
        err << "sonmerith-audiocheck: device enumeration failed: " << core::debug_form(devices.error()) << '\n';
        err.flush();
        return 1;
    }
    // The whole listing first, then one write: a failure never leaves half a list behind.
    std::string text;
    for (const auto& device : *devices) {
        text += device.name;
        text += '\t';
        text += device.uid;
        text += '\n';
    }
    out << text;
    out.flush();
    return 0;
}

int default_output_uid(std::ostream& out) {
    const auto answer = format_default(audio::current_default_output_uid());
    // An empty UID prints nothing, not even the newline, yet keeps its exit code 0.
    if (!answer.text.empty()) {
        out << answer.text << '\n';
        out.flush();
    }
    return answer.exit_code;
}

int stranded_output() {
    // The process search first, then the default output.
    const bool running = main_program_running(kProcessSearch);
    // The search has ended by now, so the UID is the fresher of the two readings.
    return stranded_output_code(audio::current_default_output_uid(), running);
}

}  // namespace

std::optional<Command> parse_command(std::span<const std::string> arguments) {
    // This check also makes front() below valid, which it is not on an empty span.
    if (arguments.size() != 1) return std::nullopt;
    const std::string& argument = arguments.front();
    if (argument == "--list") return Command::list;
    if (argument == "--default-output-uid") return Command::default_output_uid;
    if (argument == "--stranded-output") return Command::stranded_output;
    if (argument == "--help") return Command::help;
    return std::nullopt;
}

int run_audiocheck(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    const auto command = parse_command(arguments);
    if (!command) {
        err << kUsageLine << '\n';
        err.flush();
        return 2;
    }
    switch (*command) {
        case Command::list: return list(out, err);
        case Command::default_output_uid: return default_output_uid(out);
        case Command::stranded_output: return stranded_output();
        case Command::help:
            out << kUsageLine << '\n' << kHelpText;
            out.flush();
            return 0;
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return 2;
}

}  // namespace sonmerith::audiocheck
