#pragma once

// Command lines that are not one of the three options, each with what makes it wrong.

#include <string>
#include <vector>

namespace sonmerith::audiocheck::test {

struct UsageCase {
    const char* why;
    std::vector<std::string> arguments;  // after the program's name
};

inline const std::vector<UsageCase>& usage_cases() {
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
    };
    return cases;
}

inline const std::string kUsageOutput =
    "usage: sonmerith-audiocheck --list | --default-output-uid | --stranded-output\n";

}  // namespace sonmerith::audiocheck::test
