/*
 * Starts a child process with its three standard streams on pipes and turns what it does into
 * events. spawn_child builds the environment, pipes and spawn attributes, then hands the output
 * pipes to a detached thread running read_child, which passes lines to the sink and reports the
 * exit once it has reaped the child. The returned Child writes to the child's input and signals
 * it. Both sides share a Child::Shared, whose mutex guards the input descriptor and the reaped
 * flag. The sink runs on the reader thread and can be called before spawn_child has returned.
 */
#include "sonmerith/shell/child_runner.hpp"

#include "line_splitter.hpp"

#include <fmt/core.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

extern char** environ;

// glibc 2.36 does not name the pidfd id type yet; the kernel's value is fixed.
#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace sonmerith::shell {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Setting the descriptor to -1 makes a second call do nothing and marks it closed for the code
// that tests for a negative value.
void close_quietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Held by the Child and by the reader thread, and destroyed with whichever lets go last. So the
// pidfd stays open while read_child still polls it, even after the Child is gone.
struct Child::Shared {
    std::mutex mutex;
    int pidfd = -1;
    int stdin_fd = -1;
    bool reaped = false;
    ~Shared() {
        close_quietly(pidfd);
        close_quietly(stdin_fd);
    }
};

namespace {

// The child's reader: both pipes and the pidfd, until both streams ended and the child was
// reaped; then Terminated, the last event.
void read_child(std::shared_ptr<Child::Shared> shared, int out_fd, int err_fd, ChildEventSink sink) {
    auto deliver = [&sink](ChildEvent event) {
        try {
            sink(std::move(event));
        } catch (...) {
            // A sink that throws loses that event only; the child's other events still come.
        }
    };
    std::array<int, 2> fds{out_fd, err_fd};
    std::array<LineSplitter, 2> splitters;
    const auto emit_line = [&](std::size_t stream, std::string line) {
        if (stream == 0) {
            deliver(ChildStdoutLine{std::move(line)});
        } else {
            deliver(ChildStderrLine{std::move(line)});
        }
    };
    // Reads what is there now; answers false at the end of the stream.
    const auto drain = [&](std::size_t stream) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fds[stream], buffer, sizeof buffer);
            if (got > 0) {
                splitters[stream].feed(buffer, static_cast<std::size_t>(got),
                                       [&](std::string line) { emit_line(stream, std::move(line)); });
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (got < 0) deliver(ChildError{fmt::format("reading the child's output: {}", system_error_text(errno))});
            splitters[stream].finish([&](std::string line) { emit_line(stream, std::move(line)); });
            close_quietly(fds[stream]);
            return false;
        }
    };

    std::optional<ChildTerminated> terminated;
    int pidfd;
    {
        std::lock_guard lock(shared->mutex);
        pidfd = shared->pidfd;
    }
    // Both streams may end before the child does, and the loop then waits on the pidfd alone. The
    // poll set is rebuilt each round because closed streams drop out, and which maps a slot back
    // to its source: with stdout closed, slot 0 holds stderr (which is 1) and slot 1 the pidfd
    // (which is 2).
    while (!terminated) {
        std::array<pollfd, 3> polled{};
        nfds_t count = 0;
        std::array<int, 3> which{};
        for (std::size_t stream = 0; stream < 2; ++stream) {
            if (fds[stream] >= 0) {
                polled[count] = {fds[stream], POLLIN, 0};
                which[count++] = static_cast<int>(stream);
            }
        }
        polled[count] = {pidfd, POLLIN, 0};
        which[count++] = 2;
        if (::poll(polled.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            deliver(ChildError{fmt::format("waiting for the child: {}", system_error_text(errno))});
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Any set bit counts, not only POLLIN: a pipe whose writers have all closed can report
            // POLLHUP alone, and drain must run to see the end.
            if (polled[i].revents == 0) continue;
            if (which[i] < 2) {
                drain(static_cast<std::size_t>(which[i]));
                continue;
            }
            siginfo_t info{};
            int waited;
            do {
                waited = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
            } while (waited < 0 && errno == EINTR);
            ChildTerminated end;
            // si_status is the exit code after a normal exit, otherwise the number of the signal
            // that ended the child: exit(3) gives code 3, SIGKILL gives signal 9.
            if (waited == 0 && info.si_code == CLD_EXITED) {
                end.code = info.si_status;
            } else if (waited == 0) {
                end.signal = info.si_status;
            }
            {
                std::lock_guard lock(shared->mutex);
                shared->reaped = true;
            }
            terminated = end;
        }
    }
    // Everything the child wrote before it ended is in the pipes now: take it, then the end.
    for (std::size_t stream = 0; stream < 2; ++stream) {
        if (fds[stream] < 0) continue;
        // drain answers true when a write end is still open elsewhere, for example in a process
        // the child started. The stream is then closed here instead of waited for, and the
        // splitter is finished by hand because drain does that only at the end of the stream.
        if (drain(stream)) {
            splitters[stream].finish([&](std::string line) { emit_line(stream, std::move(line)); });
            close_quietly(fds[stream]);
        }
    }
    if (terminated) deliver(*terminated);
}

}  // namespace

Child::Child(int pid, std::shared_ptr<Shared> shared) : pid_(pid), shared_(std::move(shared)) {}

// Closing the input lets a child that reads to the end of it finish. The child is not killed, and
// the reader thread goes on delivering its events.
Child::~Child() { close_stdin(); }

bool Child::reaped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->reaped;
}

void Child::close_stdin() {
    std::lock_guard lock(shared_->mutex);
    close_quietly(shared_->stdin_fd);
}

std::expected<void, ShellError> Child::write_stdin(std::string_view bytes) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stdin_fd < 0) return std::unexpected(ShellError{"the child's input is closed"});
    // A child that closed its input would raise SIGPIPE, which ends the whole program: block
    // it on this thread for the write and swallow the one it raised.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    std::expected<void, ShellError> result;
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(shared_->stdin_fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            const int error = errno;
            if (error == EPIPE) {
                const timespec zero{0, 0};
                sigtimedwait(&pipe_only, nullptr, &zero);
            }
            result = std::unexpected(ShellError{fmt::format("writing to the child: {}", system_error_text(error))});
            break;
        }
        // A write may take only part: of 100000 bytes with 65536 accepted, the next round sends
        // the remaining 34464.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // Must follow the sigtimedwait above: unblocking while the SIGPIPE is still pending would
    // deliver it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

namespace {

std::expected<void, ShellError> signal_child(Child::Shared& shared, int signal) {
    std::lock_guard lock(shared.mutex);
    if (shared.reaped) return std::unexpected(ShellError{"the child has already ended"});
    // The pidfd names this child only: after it was reaped the kernel refuses the signal
    // instead of delivering it to whatever process took the id.
    if (pidfd_send_signal(shared.pidfd, signal) < 0) {
        const int error = errno;
        // Reached when read_child has waited for the child but not yet set reaped, since the wait
        // happens outside the lock.
        if (error == ESRCH) return std::unexpected(ShellError{"the child has already ended"});
        return std::unexpected(ShellError{fmt::format("signalling the child: {}", system_error_text(error))});
    }
    return {};
}

}  // namespace

// Reaches the child alone, not the other members of its process group. The child may catch or
// ignore SIGTERM, but not SIGKILL.
std::expected<void, ShellError> Child::terminate() { return signal_child(*shared_, SIGTERM); }
std::expected<void, ShellError> Child::kill() { return signal_child(*shared_, SIGKILL); }

std::expected<std::shared_ptr<Child>, ShellError> spawn_child(ChildCommand command, ChildEventSink sink) {
    const std::string program = command.program.string();
    const auto failed = [&](int error) {
        return std::unexpected(ShellError{fmt::format("failed to start {}: {}", program, system_error_text(error))});
    };

    // The environment: ours, with the added variables replacing any of the same name.
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [added, value] : command.added_environment) {
            if (added == name) replaced = true;
        }
        if (!replaced) environment.emplace_back(text);
    }
    for (const auto& [name, value] : command.added_environment) {
        environment.push_back(name + "=" + value);
    }
    // Pointers are taken only after the list is complete, because growing it would move the
    // strings and leave earlier pointers dangling. argv below follows the same order.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // This side keeps in_pipe[1], out_pipe[0] and err_pipe[0]; the other three go to the child and
    // are closed here after the spawn. An output write end left open here would keep the reader
    // from ever seeing the end of that stream.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) < 0) return failed(errno);
    if (::pipe2(out_pipe, O_CLOEXEC) < 0) {
        const int error = errno;
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return failed(error);
    }
    if (::pipe2(err_pipe, O_CLOEXEC) < 0) {
        const int error = errno;
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
        return failed(error);
    }
    const auto close_all = [&] {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            ::close(fd);
        }
    };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack close-on-exec, so the child keeps 0, 1 and 2 while the pipes'
    // own descriptors close when the program starts.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (command.working_dir) {
        posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
    }
    // The child starts with no blocked signals and default dispositions, whatever the
    // spawning thread had.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (command.own_process_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        close_all();
        return failed(spawned);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    // Only this runner reaps the child, so the id still names it here.
    const int pidfd = pidfd_open(pid);
    // Without a pidfd the child could be neither watched nor signalled, so it is killed and reaped
    // before the error is returned, leaving no process behind.
    if (pidfd < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) ::close(fd);
        return failed(error);
    }
    // drain reads until EAGAIN; on a blocking descriptor it would hang on one quiet stream and
    // leave the other and the pidfd unattended. The child's write ends keep their blocking mode.
    for (int fd : {out_pipe[0], err_pipe[0]}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    auto shared = std::make_shared<Child::Shared>();
    shared->pidfd = pidfd;
    shared->stdin_fd = in_pipe[1];
    std::thread(read_child, shared, out_pipe[0], err_pipe[0], std::move(sink)).detach();
    return std::shared_ptr<Child>(new Child(pid, std::move(shared)));
}

}  // namespace sonmerith::shell
