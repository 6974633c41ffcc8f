/*
 * Gives tests a table of wrong command lines, each paired with its reason, and the exact usage and
 * help texts to compare output with. The table is reached through a function, the texts are inline
 * constants, so several test sources can include them without duplicate definitions.
 */
#pragma once

// Command lines that are not one of the three options, each with what makes it wrong.

#include <string>
#include <vector>

namespace sonmerith::audiocheck::test {

struct UsageCase {
    const char* why;
    // Each string is one whole argument: "--list " keeps its space, and {""} passes one empty
    // argument where {} passes none.
    std::vector<std::string> arguments;  // after the program's name
};

inline const std::vector<UsageCase>& usage_cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for the caller.
    static const std::vector<UsageCase> cases = {
        {"no argument", {}},
        {"the same option twice", {"--list", "--list"}},
        {"two options", {"--default-output-uid", "--stranded-output"}},
        {"other letter case", {"--LIST"}},
        {"an = form", {"--list=1"}},
        {"an abbreviation", {"--lis"}},
        {"a space appended", {"--list "}},
        {"an empty argument", {""}},
        {"bytes that are not UTF-8", {"--list\xff"}},
        {"a lone continuation byte", {"\x80"}},
        {"a single dash", {"-list"}},
        {"help beside an option", {"--help", "--list"}},
        {"help in other letter case", {"--HELP"}},
        {"help abbreviated", {"-h"}},
    };
    return cases;
}

// The final line feed is part of the text. kHelpOutput spells this same line out again, so a
// change to the options has to be made in both.
inline const std::string kUsageOutput =
    "usage: sonmerith-audiocheck --list | --default-output-uid | --stranded-output\n";

// --help: the usage line, then every answer with its exit codes.
inline const std::string kHelpOutput =
    "usage: sonmerith-audiocheck --list | --default-output-uid | --stranded-output\n"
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

}  // namespace sonmerith::audiocheck::test
