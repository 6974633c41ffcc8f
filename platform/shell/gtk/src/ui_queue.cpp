#include "ui_queue.hpp"

#include <glib.h>

#include <exception>

namespace sonmerith::shell::gtk {

std::expected<void, ShellError> UiQueue::push(std::move_only_function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(ShellError{std::string(event_loop_ended_text)});
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
        scheduled_ = true;
        // The source keeps the queue alive until it has drained it.
        auto* keep = new std::shared_ptr<UiQueue>(shared_from_this());
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean { return drain_once((*static_cast<std::shared_ptr<UiQueue>*>(data)).get()); },
            keep, [](gpointer data) { delete static_cast<std::shared_ptr<UiQueue>*>(data); });
    }
    return {};
}

std::move_only_function<void()> UiQueue::take() {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || closed_) {
        scheduled_ = false;
        return {};
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

int UiQueue::drain_once(void* self) {
    auto* queue = static_cast<UiQueue*>(self);
    // A bounded batch per turn keeps input and drawing alive under a flood of messages.
    for (int n = 0; n < 64; ++n) {
        auto task = queue->take();
        if (!task) return G_SOURCE_REMOVE;
        try {
            task();
        } catch (const std::exception& error) {
            g_warning("[sonmerith shell] a UI task failed: %s", error.what());
        } catch (...) {
            g_warning("[sonmerith shell] a UI task failed");
        }
    }
    return G_SOURCE_CONTINUE;
}

void UiQueue::close() {
    std::deque<std::move_only_function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // Destroyed outside the lock: a dropped task may own a responder that answers on destruction.
}

}  // namespace sonmerith::shell::gtk
