/*
 * Runs a command to its end, feeding it input and collecting both outputs, and locates the tools
 * and paths that tests need. run_process reports a command that cannot start through its result
 * instead of throwing. The lookups record a missing tool as a test failure and still return a
 * path, so the caller carries on.
 */
#include "sonmerith/testing/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace sonmerith::testing {
namespace {

// Owns both ends of a pipe. A value of -1 means closed or never opened, and close_fd sets it, so
// an end closed early is not closed again by the destructor.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
    ProcessResult result;
    if (argv.empty()) return result;

    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number. The exit code keeps its default here, so callers find
    // the reason in err.
    if (rc != 0) {
        result.err = fmt::format("cannot start {}: errno {}", argv[0], rc);
        return result;
    }
    // The parent must let go of the child's ends: while it held the write ends of out and err,
    // reading them would never reach the end and the loop below would not finish.
    Pipe::close_fd(in.read);
    Pipe::close_fd(out.write);
    Pipe::close_fd(err.write);

    size_t written = 0;
    // With nothing to send, the child sees the end of its stdin at once.
    if (input.empty()) Pipe::close_fd(in.write);
    std::array<char, 65536> buffer{};
    while (out.read >= 0 || err.read >= 0) {
        // poll skips negative descriptors and reports no events for them, so closed pipes can keep
        // their slots. The array is rebuilt each round because the descriptors change.
        std::array<pollfd, 3> fds{{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included: data still in the pipe comes out
            // first, then a read of 0 closes this end.
            if (fds[i].revents == 0) continue;
            int& fd = i == 0 ? out.read : err.read;
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                Pipe::close_fd(fd);
            } else {
                (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<size_t>(n));
            }
        }
        if (in.write >= 0 && fds[2].revents != 0) {
            ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) Pipe::close_fd(in.write);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that exits with 3 gives 3; one ended by a signal gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Searches fixed directories in this order, not PATH. When none has the tool the bare name is
// returned, which run_process would then look up through PATH.
std::filesystem::path require_tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/sbin"}) {
        auto candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    ADD_FAILURE() << "required tool '" << name << "' not found: run scripts/install-deps";
    return name;
}

std::filesystem::path numpy_python() {
    auto python = std::filesystem::path("/usr/bin/python3");
    if (access(python.c_str(), X_OK) != 0) {
        ADD_FAILURE() << "/usr/bin/python3 not found: run scripts/install-deps";
    }
    return python;
}

std::filesystem::path source_dir() { return SONMERITH_SOURCE_DIR; }

}  // namespace sonmerith::testing
