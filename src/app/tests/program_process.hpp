#pragma once

// The real `sonmerith` executable as a process of its own, for the cases that judge it from
// outside: a virtual display and a session bus of the test's own (the display can be taken away
// while the program runs), the program started with its output in a file, its lines waited for,
// signals sent to it alone, and its end read.

#include "sonmerith/testing/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sonmerith::app::test {

using namespace std::chrono_literals;

inline std::string whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `argv` with the test's environment plus `env`, standard output and error into `output`;
// answers its process id (or -1). The child is the leader of a process group of its own, as a
// terminal's job would be.
inline pid_t start_process(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           const std::filesystem::path& output) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    ::execv(words.front(), words.data());
    ::_exit(127);
}

// An X server (Xvfb) and a session bus of the test's own.
class DesktopSession {
public:
    explicit DesktopSession(const std::filesystem::path& dir) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        const std::string xvfb = sonmerith::testing::require_tool("Xvfb").string();
        display_server_ = ::fork();
        if (display_server_ == 0) {
            ::setpgid(0, 0);
            ::dup2(pipe_fds[1], 3);
            const int log = ::open((dir / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 2);
            ::execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                    "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        std::string number;
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        EXPECT_FALSE(number.empty()) << "Xvfb did not start: " << whole_file(dir / "xvfb.log");
        display_ = ":" + number;

        const auto bus =
            sonmerith::testing::run_process({sonmerith::testing::require_tool("dbus-daemon").string(), "--session",
                                             "--fork", "--nopidfile", "--print-address=1", "--print-pid=1"});
        std::istringstream lines(bus.out);
        std::string pid;
        std::getline(lines, bus_address_);
        std::getline(lines, pid);
        bus_pid_ = pid.empty() ? -1 : std::stoi(pid);
        EXPECT_GT(bus_pid_, 0) << bus.err;
    }
    ~DesktopSession() {
        take_display_away();
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    }
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // The X server ends at once, as one that crashed or whose machine went away.
    void take_display_away() {
        if (display_server_ <= 0) return;
        ::kill(display_server_, SIGKILL);
        ::waitpid(display_server_, nullptr, 0);
        display_server_ = -1;
    }

    const std::string& bus_address() const { return bus_address_; }

    // What a program needs to run on this display and bus.
    std::vector<std::pair<std::string, std::string>> env() const {
        std::vector<std::pair<std::string, std::string>> vars{{"DISPLAY", display_},
                                                              {"GDK_BACKEND", "x11"},
                                                              {"NO_AT_BRIDGE", "1"},
                                                              {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                                              {"DBUS_SESSION_BUS_ADDRESS", bus_address_}};
        if (::getuid() == 0 || std::getenv("CI") != nullptr) {
            vars.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
        }
        return vars;
    }

private:
    pid_t display_server_ = -1;
    std::string display_;
    std::string bus_address_;
    pid_t bus_pid_ = -1;
};

// The real program, started by the test; killed with its group if a case leaves it running.
class ProgramProcess {
public:
    ProgramProcess(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                   std::filesystem::path output)
        : output_(std::move(output)), pid_(start_process(argv, env, output_)) {}
    ~ProgramProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return whole_file(output_); }

    // Waits for a line holding `part` in the program's output; false when the program ended
    // first or the safety limit passed.
    bool wait_for(const std::string& part) {
        for (int i = 0; i < 12000; ++i) {
            if (output().find(part) != std::string::npos) return true;
            if (ended()) return output().find(part) != std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The program's end as waitpid reports it, waiting for it (within a safety limit).
    std::optional<int> wait_end() {
        for (int i = 0; i < 12000 && !ended(); ++i) std::this_thread::sleep_for(10ms);
        return status_;
    }
    void signal(int number) const { ::kill(pid_, number); }

private:
    bool ended() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }

    std::filesystem::path output_;
    pid_t pid_;
    std::optional<int> status_;
};

// What a wait status says, for messages.
inline std::string status_text(std::optional<int> status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit code " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

}  // namespace sonmerith::app::test
