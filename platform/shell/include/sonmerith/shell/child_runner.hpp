#pragma once

// Child processes with piped lines (the analysis sidecar and the like).
//
// - Started by argv, never through a shell; the program's environment plus added variables.
// - Standard input, output and error are pipes. Output is split into raw lines at LF (the LF
//   removed, every other byte kept, valid UTF-8 or not); an unterminated last line is delivered
//   at the end of its stream.
// - A line longer than kMaxLineBytes arrives as several lines: pieces of exactly that length,
//   then the rest. So a child that never writes a LF costs bounded memory and linear time.
// - Events reach the sink in order on the child's own reader thread: every line of both
//   streams before the one Terminated, which is the last event.
// - Signals go through a pidfd: once the child has been reaped they fail, and never reach a
//   process that reused its id.
// - Output written by the child before it ended is always delivered; output that a process it
//   left behind writes to the inherited pipes after that is not waited for.

#include "sonmerith/shell/errors.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sonmerith::shell {

// The longest line delivered whole; a longer one is cut into pieces of this length.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

struct ChildCommand {
    std::filesystem::path program;  // a path, or a name looked up on PATH
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> added_environment;
    std::optional<std::filesystem::path> working_dir;
    // Starts the child in a process group of its own: a terminal's Ctrl-C (sent to its whole
    // foreground group) then reaches only the program, which stops the child itself.
    bool own_process_group = false;
};

struct ChildStdoutLine {
    std::string bytes;
};
struct ChildStderrLine {
    std::string bytes;
};
// Something went wrong reading the child; its streams may be incomplete.
struct ChildError {
    std::string message;
};
// The child ended: its exit code, or none when a signal ended it (then `signal` says which).
struct ChildTerminated {
    std::optional<int> code;
    std::optional<int> signal;
};
using ChildEvent = std::variant<ChildStdoutLine, ChildStderrLine, ChildError, ChildTerminated>;

// Called on the child's reader thread; must not throw (a throw is caught and dropped).
using ChildEventSink = std::move_only_function<void(ChildEvent)>;

class Child {
public:
    ~Child();  // closes standard input; the child runs on and its events still arrive
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return pid_; }
    // Writes all of `bytes` to the child's standard input (blocking while the pipe is full).
    std::expected<void, ShellError> write_stdin(std::string_view bytes);
    void close_stdin();
    // SIGTERM / SIGKILL by pidfd; fail once the child has been reaped.
    std::expected<void, ShellError> terminate();
    std::expected<void, ShellError> kill();
    bool reaped() const;

    struct Shared;  // the runner's own: descriptors and the reaped mark

private:
    friend std::expected<std::shared_ptr<Child>, ShellError> spawn_child(ChildCommand, ChildEventSink);
    Child(int pid, std::shared_ptr<Shared> shared);
    int pid_;
    std::shared_ptr<Shared> shared_;
};

// Starts the child. Fails with "failed to start {program}: {system error}" when it cannot be
// started (not found, not executable); the sink then receives nothing.
std::expected<std::shared_ptr<Child>, ShellError> spawn_child(ChildCommand command, ChildEventSink sink);

}  // namespace sonmerith::shell
