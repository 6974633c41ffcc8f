#pragma once

// The audio check tool: installers and support scripts ask it about the audio devices and
// whether a crashed `sonmerith` left the computer's sound on the virtual device. Its exit codes
// are an interface scripts rely on:
//
//   --list                 every device, "name<TAB>UID" a line, in the system's order   0 | 1
//   --default-output-uid   the default output's UID and a newline                       0 | 1
//   --stranded-output      nothing; 0 when the default output is the virtual device and
//                          no process is named exactly "sonmerith", else 1
//   --help                 the usage line and what each answer means, on standard output 0
//   anything else          the usage line on standard error                             2
//
// It reads whatever audio platform the process has installed (hal::backend()): `main` opens
// the running program's platform first, tests install a simulated system of their own.

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace sonmerith::audiocheck {

inline constexpr char kUsageLine[] = "usage: sonmerith-audiocheck --list | --default-output-uid | --stranded-output";

// What --help prints after the usage line: the answers scripts rely on, exit codes included.
inline constexpr char kHelpText[] =
    "\n"
    "  --list                every audio device, a line each: its name, a tab, its UID\n"
    "                        exit 0; 1 when the devices cannot be listed\n"
    "  --default-output-uid  the UID of the default output device\n"
    "                        exit 0; 1 when there is none\n"
    "  --stranded-output     prints nothing; exit 0 when the default output is the virtual device\n"
    "                        sonmerith.audio while no sonmerith runs (the sound is stranded\n"
    "                        there), else 1\n"
    "\n"
    "Any other command line prints the usage line on standard error and exits 2.\n";

enum class Command { list, default_output_uid, stranded_output, help };

// The command of the arguments after the program's name: exactly one argument, equal byte for
// byte to an option or to --help. No argument, more than one, or any other text (other letter
// case, anything appended, "=" forms, abbreviations, bytes that are not UTF-8) is none.
std::optional<Command> parse_command(std::span<const std::string> arguments);

// Runs the tool: what it prints goes to `out` and `err`, the answer is the exit code. Writes
// nothing to either stream but what the table above says.
int run_audiocheck(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace sonmerith::audiocheck
