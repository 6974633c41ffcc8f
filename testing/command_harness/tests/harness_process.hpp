#pragma once

// The harness as a child process: lines written to its input, lines read from its output, and
// the end of input or SIGKILL.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::testing::test {

class HarnessProcess {
public:
    // Starts `program` with `args` and the current environment plus `env`.
    HarnessProcess(const std::string& program, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& args = {}) {
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int in_pipe[2];
        int out_pipe[2];
        // Close-on-exec, so that a second harness started later does not hold this one's input
        // open (it would never see the end of it).
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in_pipe[0], 0);
            ::dup2(out_pipe[1], 1);
            ::close(in_pipe[1]);
            ::close(out_pipe[0]);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        to_child_ = ::fdopen(in_pipe[1], "w");
        from_child_ = ::fdopen(out_pipe[0], "r");
    }
    ~HarnessProcess() {
        close_input();
        if (pid_ > 0) wait_exit();
        if (from_child_ != nullptr) std::fclose(from_child_);
    }
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    void write_line(const std::string& line) {
        std::fputs((line + "\n").c_str(), to_child_);
        std::fflush(to_child_);
    }
    // The next output line; none at the end of output.
    std::optional<std::string> read_line() {
        std::string line;
        for (int c = std::fgetc(from_child_); c != EOF; c = std::fgetc(from_child_)) {
            if (c == '\n') return line;
            line.push_back(static_cast<char>(c));
        }
        if (line.empty()) return std::nullopt;
        return line;
    }
    // Every remaining output line.
    std::vector<std::string> read_all() {
        std::vector<std::string> lines;
        while (auto line = read_line()) lines.push_back(*line);
        return lines;
    }
    void close_input() {
        if (to_child_ != nullptr) std::fclose(to_child_);
        to_child_ = nullptr;
    }
    void kill_hard() {
        ::kill(pid_, SIGKILL);
        wait_exit();
    }
    // The exit code; -1 when killed by a signal.
    int wait_exit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_child_ = nullptr;
    std::FILE* from_child_ = nullptr;
};

}  // namespace sonmerith::testing::test
