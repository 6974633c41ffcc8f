#pragma once

// The audio check tool: installers and support scripts ask it about the audio devices and
// whether a crashed `sonmerith` left the computer's sound on the virtual device. Its exit codes
// are an interface scripts rely on:
//
//   --list                 every device, "name<TAB>UID" a line, in the system's order   0 | 1
//   --default-output-uid   the default output's UID and a newline                       0 | 1
//   --stranded-output      nothing; 0 when the default output is the virtual device and
//                          no process is named exactly "sonmerith", else 1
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

enum class Command { list, default_output_uid, stranded_output };

// The command of the arguments after the program's name: exactly one argument, equal byte for
// byte to an option. No argument, more than one, or any other text (other letter case, anything
// appended, "=" forms, abbreviations, bytes that are not UTF-8) is none.
std::optional<Command> parse_command(std::span<const std::string> arguments);

// Runs the tool: what it prints goes to `out` and `err`, the answer is the exit code. Writes
// nothing to either stream but what the table above says.
int run_audiocheck(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace sonmerith::audiocheck
