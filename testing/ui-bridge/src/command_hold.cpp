/*
 * Makes the calls of a held command queue up and then run one at a time in order of arrival. Each
 * call takes a numbered ticket in its command's line and sleeps until the line is open and its
 * number is served; the end of its Turn advances the number. One condition variable serves all
 * lines, so every change wakes all waiters and each checks its own line again.
 */
#include "command_hold.hpp"

#include <utility>

namespace sonmerith::uibridge {

CommandHold::Turn::~Turn() {
    if (owner_ != nullptr) owner_->finish(command_);
}

CommandHold::Turn::Turn(Turn&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), command_(std::move(other.command_)) {}

std::expected<void, std::string> CommandHold::hold(const std::string& command) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected("the bridge is quitting: nothing can be held any more");
    Line& line = lines_[command];
    if (line.held) return std::unexpected(command + " is already held");
    line.held = true;
    return {};
}

std::expected<std::size_t, std::string> CommandHold::release(const std::string& command) {
    std::size_t waiting = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = lines_.find(command);
        if (found == lines_.end() || !found->second.held) return std::unexpected(command + " is not held");
        found->second.held = false;
        waiting = found->second.waiting;
    }
    changed_.notify_all();
    return waiting;
}

void CommandHold::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Tickets are left alone, so calls that were waiting still go through one by one after
        // closing.
        for (auto& [_, line] : lines_) line.held = false;
    }
    changed_.notify_all();
}

CommandHold::Turn CommandHold::wait_turn(const std::string& command) {
    return wait_turn(command, [] {});
}

CommandHold::Turn CommandHold::wait_turn(const std::string& command, const std::function<void()>& on_wait) {
    std::unique_lock lock(mutex_);
    const auto found = lines_.find(command);
    // A command that was never held gets a Turn without an owner: its calls may run side by side,
    // and their end advances nothing.
    if (found == lines_.end()) return Turn{};
    Line& line = found->second;
    // With tickets 0, 1 and 2 waiting and serving at 0, a release lets 0 through, and 1 follows
    // when the Turn of 0 ends. The reference to the line survives the wait because map nodes do
    // not move and lines are never erased.
    const std::uint64_t ticket = line.next_ticket++;
    ++line.waiting;
    const auto through = [&] { return !line.held && line.serving == ticket; };
    if (!through()) on_wait();
    changed_.wait(lock, through);
    --line.waiting;
    return Turn{this, command};
}

void CommandHold::finish(const std::string& command) {
    {
        std::lock_guard lock(mutex_);
        ++lines_[command].serving;
    }
    changed_.notify_all();
}

std::vector<CommandHold::Held> CommandHold::held() const {
    std::lock_guard lock(mutex_);
    std::vector<Held> out;
    for (const auto& [command, line] : lines_) {
        if (line.held) out.push_back(Held{command, line.waiting});
    }
    return out;
}

}  // namespace sonmerith::uibridge
