/*
 * Runs the search program as a child with its output discarded, waits for it and reduces its
 * status to a yes or no. FileActions holds the redirections and has to outlive the posix_spawn
 * call; each failure to prepare, start or wait answers true.
 */
#include "sonmerith/audiocheck/process_search.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace sonmerith::audiocheck {
namespace {

class FileActions {
public:
    FileActions() { ready_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ready_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Standard output and error to the null device; standard input stays the caller's.
    bool silence_output() {
        // Order matters: standard output is opened on the null device first, then duplicated onto
        // standard error.
        return ready_ && posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO) == 0;
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

}  // namespace

bool main_program_running(const std::filesystem::path& search_program) {
    FileActions actions;
    if (!actions.silence_output()) return true;

    std::string program = search_program.string();
    std::string exact = "-x";
    std::string name = kMainProgramName;
    // argv needs writable char pointers, hence the local strings, which own the text until the
    // spawn returns.
    char* argv[] = {program.data(), exact.data(), name.data(), nullptr};
    pid_t child = 0;
    // posix_spawn, not posix_spawnp: the path is taken as it is, never looked up in PATH.
    if (posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv, environ) != 0) return true;

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A wait interrupted by a signal handler is repeated; any other error leaves no status to
        // judge.
        if (errno != EINTR) return true;
    }
    // The exit status has a meaning only after a normal exit, so WIFEXITED is asked first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sonmerith::audiocheck
