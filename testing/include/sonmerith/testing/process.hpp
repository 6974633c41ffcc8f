#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sonmerith::testing {

struct ProcessResult {
    int exit_code = -1;  // -1 when the program could not be started or was killed by a signal
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs a program (no shell) to completion and collects its output. `input` is written to its
// standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

// The absolute path of an outside tool the tests rely on (sox, openssl, ...). A missing tool
// fails the calling test loudly instead of skipping it: scripts/install-deps installs them all.
std::filesystem::path require_tool(const std::string& name);

// Debian's python3 with numpy and scipy, used as a numerical oracle. Another python3 earlier
// on PATH may lack them, so the system interpreter is named explicitly.
std::filesystem::path numpy_python();

// The repository's root, for fixtures checked into the tree.
std::filesystem::path source_dir();

}  // namespace sonmerith::testing
