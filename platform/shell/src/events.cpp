/*
 * Passes named events to the pages that listen for them. A listener starts held: listen registers
 * it, and emit queues its payloads until activate sends the queue and lets later events through
 * directly. For events in a kept group, emit also stores the latest one, and listen queues it for
 * a newcomer. One mutex covers the listeners and the kept events.
 */
#include "sonmerith/shell/events.hpp"

#include <optional>

namespace sonmerith::shell {
namespace {

std::optional<std::size_t> kept_group_of(std::string_view event) {
    for (std::size_t group = 0; group < kept_event_groups.size(); ++group) {
        for (const auto& name : kept_event_groups[group]) {
            if (name == event) return group;
        }
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t EventHub::listen(const std::shared_ptr<PageLink>& page, std::string event) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    Listener listener{page, std::move(event), true, {}};
    if (auto group = kept_group_of(listener.event)) {
        // A group keeps one event for all its names: after a and then b of the same group, a new
        // listener for b gets b's payload, and one for a gets nothing.
        if (auto kept = kept_.find(*group); kept != kept_.end() && kept->second.first == listener.event) {
            listener.queued.push_back(kept->second.second);
        }
    }
    listeners_.emplace(id, std::move(listener));
    return id;
}

void EventHub::activate(std::uint64_t listener_id) {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(listener_id);
    if (found == listeners_.end()) return;
    Listener& listener = found->second;
    if (auto page = listener.page.lock()) {
        // Sent under the lock, so that no concurrent emit can overtake the queued payloads.
        for (const auto& payload : listener.queued) page->event(listener_id, listener.event, payload);
    }
    listener.queued.clear();
    listener.held = false;
}

bool EventHub::unlisten(std::uint64_t listener_id) {
    std::lock_guard lock(mutex_);
    return listeners_.erase(listener_id) == 1;
}

void EventHub::forget_page(const PageLink* page) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& entry) {
        auto held = entry.second.page.lock();
        return !held || held.get() == page;
    });
}

void EventHub::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    if (auto group = kept_group_of(event)) {
        kept_[*group] = {std::string(event), payload};
    }
    for (auto& [id, listener] : listeners_) {
        if (listener.event != event) continue;
        if (listener.held) {
            listener.queued.push_back(payload);
        } else if (auto page = listener.page.lock()) {
            page->event(id, event, payload);
        }
    }
}

}  // namespace sonmerith::shell
