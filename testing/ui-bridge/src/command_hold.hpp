#pragma once

// Holding back one command's answers, so a browser test can see what a page does while a call
// of that command is still on its way: while a command is held, every call of it waits before
// it reaches the program, and once the command is released the waiting calls go on in the order
// they came, one after the other.
//
// Threads: any member from any thread. `wait_turn` blocks only the HTTP worker that carries the
// held call; the program's UI thread never sees a held call until it is let through. `close`
// lets everything through for good, so a bridge that quits never waits on a held call.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sonmerith::uibridge {

class CommandHold {
public:
    // A call's place in its command's line; the next call goes on when this one ends.
    class Turn {
    public:
        Turn() = default;
        ~Turn();
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        friend class CommandHold;
        Turn(CommandHold* owner, std::string command) : owner_(owner), command_(std::move(command)) {}
        CommandHold* owner_ = nullptr;
        std::string command_;
    };

    struct Held {
        std::string command;
        std::size_t waiting = 0;  // calls not yet let through
    };

    // Refused when the command is already held or the bridge is quitting.
    std::expected<void, std::string> hold(const std::string& command);
    // → how many calls were waiting and now go on; refused when the command is not held.
    std::expected<std::size_t, std::string> release(const std::string& command);
    // Releases every held command and refuses holds from now on (the bridge is quitting).
    void close();

    // Waits while `command` is held or an earlier call of it is still running. `on_wait` runs
    // (under the hold's lock) before the call starts waiting, when it has to.
    [[nodiscard]] Turn wait_turn(const std::string& command);
    [[nodiscard]] Turn wait_turn(const std::string& command, const std::function<void()>& on_wait);

    // The held commands, by name.
    std::vector<Held> held() const;

private:
    struct Line {
        bool held = false;
        std::uint64_t next_ticket = 0;  // the ticket the next call takes
        std::uint64_t serving = 0;      // the ticket allowed to run
        std::size_t waiting = 0;
    };

    void finish(const std::string& command);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Only commands ever held have a line; the others pass without one.
    std::map<std::string, Line> lines_;
    bool closed_ = false;
};

}  // namespace sonmerith::uibridge
