#pragma once

// Events from the native side to the page's listeners.
//
// A page listens by name (the page operation "event.listen"); every emit reaches each current
// listener of that name as a call argument, in emit order, from any thread. Some events are
// kept: the last one of a kept group is handed to a listener that arrives later, so an outcome
// announced before the page subscribed is not lost. "engine-ready" and "engine-error" form one
// group: the sidecar start-up emits exactly one of them, possibly before the page loaded.

#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::shell {

// The event groups whose last emission is kept.
inline const std::vector<std::vector<std::string>> kept_event_groups = {
    {"engine-ready", "engine-error"},
};

// Listeners of all pages and the kept events. Thread-safe; delivery happens under no lock of
// the caller's.
class EventHub {
public:
    // Registers a listener of `event` on `page`, answering its id. The listener is held until
    // activate(): the page learns the id first, then receives the kept event of that name (if
    // any) and whatever was emitted meanwhile, in order.
    std::uint64_t listen(const std::shared_ptr<PageLink>& page, std::string event);
    void activate(std::uint64_t listener_id);
    // Removes a listener; answers false when it was not registered.
    bool unlisten(std::uint64_t listener_id);
    // Drops every listener of a page (the page navigated or closed).
    void forget_page(const PageLink* page);
    // Delivers to every listener of `event`, keeping it when it belongs to a kept group.
    void emit(std::string_view event, const Json& payload);

private:
    struct Listener {
        std::weak_ptr<PageLink> page;
        std::string event;
        bool held = true;
        std::vector<Json> queued;
    };
    std::mutex mutex_;  // held while delivering, so deliveries keep emit order
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
    std::map<std::size_t, std::pair<std::string, Json>> kept_;  // by group index
};

}  // namespace sonmerith::shell
