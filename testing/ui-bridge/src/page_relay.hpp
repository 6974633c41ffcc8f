#pragma once

// One browser document's way into the headless shell: its calls become calls of one shell
// page, its channels and listeners are mapped onto that page's, and what the page receives on
// them is queued per document for the document's stream.
//
// Each message is handled once: the shell page hands it over as it arrives (on the delivering
// thread), the relay writes it out as stream text once and appends it to its document's queue,
// and a stream reads on from its own position in that queue. Nothing polls, and nothing copies
// what was delivered before. A stream that opens later reads its document's queue from the
// start.
//
// Threads: every member may be called from any HTTP worker; deliveries come from whatever
// thread sends (the UI thread, a meter thread, a capture's polling thread).

#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/json.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonmerith::uibridge {

using shell::Json;

// One item of a document's stream, already written as its JSON text:
// {"kind":"event","id","name","payload"} or {"kind":"channel","id","payload"}, ids as the
// document knows them. Shared, so that handing it to a stream copies no text.
using StreamText = std::shared_ptr<const std::string>;

class PageRelay {
public:
    explicit PageRelay(std::shared_ptr<shell::headless::Page> page);
    ~PageRelay();
    PageRelay(const PageRelay&) = delete;
    PageRelay& operator=(const PageRelay&) = delete;

    // Runs `command` for `document`: {"ok":…, "value":…}. "event.listen" registers the
    // listener; channel arguments {"sonmerith_channel": n} are replaced by shell channels.
    // `posted` runs once the call is on its way to the program (the shell takes calls in the
    // order they are posted). The answer is waited for however long it takes, as the desktop
    // shell's page waits for it: a busy machine makes a command slow, not failed.
    Json invoke(
        const std::string& document, const std::string& command, Json args,
        const std::function<void()>& posted = [] {});

    // The items of `document` from position `from` of its queue on (the first is 0), waiting
    // up to `wait` for one when there is none yet. A stream passes `from` + the number it got.
    std::vector<StreamText> items_from(const std::string& document, std::size_t from, std::chrono::milliseconds wait);

    // Every call made so far: {"document","command","args","ok"}.
    Json invocations() const;

private:
    struct Watch {
        std::string document;
        std::uint64_t document_id = 0;
        std::string event;  // empty for a channel
    };
    using Delivery = shell::headless::Page::Delivery;

    // What deliveries write into. Held by the page's sink too, so a delivery still under way on
    // another thread while the relay goes away writes into live state.
    struct Queues {
        mutable std::mutex mutex;
        std::condition_variable arrived;
        std::map<std::uint64_t, Watch> listeners;  // by shell listener id
        std::map<std::uint64_t, Watch> channels;   // by shell channel id
        // Events that reached the page before "event.listen" had answered with their listener.
        std::map<std::uint64_t, std::vector<Json>> early_events;
        std::map<std::string, std::vector<StreamText>> by_document;
        Json invocations = Json::array();

        void deliver(Delivery delivery);
        // With the lock held: appends the item for `watch` to its document's queue.
        void push(const Watch& watch, const Json& payload);
    };

    std::shared_ptr<shell::headless::Page> page_;
    std::shared_ptr<Queues> queues_ = std::make_shared<Queues>();
};

}  // namespace sonmerith::uibridge
