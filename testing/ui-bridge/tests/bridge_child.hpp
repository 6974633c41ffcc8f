/*
 * Starts the bridge program and ties its life to one object: construction forks it, destruction
 * ends and reaps it. The parent keeps two links to it, a file that collects its output and a pipe
 * that serves as its standard input. Polling the file yields the port that the tests then talk to
 * over HTTP. The exit status is kept once read, since a process can be reaped only once.
 */
#pragma once

// The real bridge as a child process for the suites that run against it (the plain build, where
// the bridge is built).

#ifdef SONMERITH_UI_BRIDGE_PROGRAM

#include "sonmerith/testing/rig_files.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace sonmerith::uibridge::test {

using namespace std::chrono_literals;

// The bridge as a child in a HOME of its own, without a sidecar (an empty resource folder); its
// output goes to a file, so nothing it prints can ever block it.
class BridgeChild {
public:
    BridgeChild() {
        namespace fs = std::filesystem;
        for (const char* dir : {"home", "runtime", "config", "data", "cache", "resources"}) {
            fs::create_directories(dir_ / dir);
            fs::permissions(dir_ / dir, fs::perms::owner_all, fs::perm_options::replace);
        }
        sonmerith::testing::write_rig_file(dir_ / "rig.json");
        const std::map<std::string, std::string> env{{"HOME", (dir_ / "home").string()},
                                                     {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
                                                     {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                                     {"XDG_DATA_HOME", (dir_ / "data").string()},
                                                     {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                                                     {"SONMERITH_SIM_AUDIO", (dir_ / "rig.json").string()},
                                                     {"SONMERITH_SYSTEMWIDE", "1"}};
        std::string program = SONMERITH_UI_BRIDGE_PROGRAM;
        std::string option = "--resources";
        std::string resources = (dir_ / "resources").string();
        const std::string output = (dir_ / "output.txt").string();
        // Both ends are close-on-exec, so the executed bridge holds no copy of the write end and
        // sees end of file once the parent closes its own. dup2 clears that flag on descriptor 0,
        // which therefore survives execv.
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(input[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            // Set after the fork, so the test's own environment stays as it was; variables not
            // listed are inherited.
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            char* argv[] = {program.data(), option.data(), resources.data(), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::close(input[0]);
        input_ = input[1];
    }
    // End of file on the child's input comes first, then up to 10 s to end by itself, and only
    // then the kill. If a test already got the exit code, the kept one is returned at once and no
    // signal goes to a pid that may have been reused.
    ~BridgeChild() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0 && !exit_code(10s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    std::string output() const {
        std::ifstream in(dir_ / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The port once it prints it, or 0 when it ended or never did within the limit.
    int port() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const std::regex listening("LISTENING (\\d+)");
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch found;
            const std::string text = output();
            if (std::regex_search(text, found, listening)) return std::stoi(found[1]);
            if (exited_) return 0;
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // Its exit code once it ended within `limit`.
    std::optional<int> exit_code(std::chrono::milliseconds limit) {
        if (exited_) return code_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            // waitpid gives 0 while the child runs, so even a zero limit checks once before giving
            // up.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // Death by a signal has no exit code and is reported as -1; a failed execv shows
                // up as 127.
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return code_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    // Members are destroyed after the destructor's body, so the child is gone before this is.
    sonmerith::testing::TempDir dir_{"sonmerith-bridge-hold"};
    pid_t pid_ = -1;
    int input_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

}  // namespace sonmerith::uibridge::test

#endif
