#pragma once

// The one ordered way onto the UI thread: posted tasks, answers, channel messages and events
// all pass here, so whatever one thread sends reaches the page in the order it was sent.

#include "sonmerith/shell/errors.hpp"

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

namespace sonmerith::shell::gtk {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
public:
    // Any thread: queues `task` for the UI thread's main context. Fails once closed.
    std::expected<void, ShellError> push(std::move_only_function<void()> task);
    // UI thread, when the loop has ended: later pushes fail and queued tasks are dropped
    // unrun.
    void close();

private:
    static int drain_once(void* self);
    std::move_only_function<void()> take();

    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

}  // namespace sonmerith::shell::gtk
