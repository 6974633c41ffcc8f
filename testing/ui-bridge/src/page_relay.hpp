#pragma once

// One browser document's way into the headless shell: its calls become calls of one shell
// page, its channels and listeners are mapped onto that page's, and what the page receives on
// them is queued per document until the document's stream takes it.
//
// Threads: every member may be called from any HTTP worker; the relay's own thread copies new
// events and channel messages from the shell page into the queues.

#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/json.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::uibridge {

using shell::Json;

// One item for a document's stream: {"kind":"event","id","name","payload"} or
// {"kind":"channel","id","payload"}, ids as the document knows them.
struct StreamItem {
    std::uint64_t seq = 0;
    Json item;
};

class PageRelay {
public:
    explicit PageRelay(std::shared_ptr<shell::headless::Page> page);
    ~PageRelay();
    PageRelay(const PageRelay&) = delete;
    PageRelay& operator=(const PageRelay&) = delete;

    // Runs `command` for `document`: {"ok":…, "value":…}. "event.listen" registers the
    // listener; channel arguments {"sonmerith_channel": n} are replaced by shell channels.
    Json invoke(const std::string& document, const std::string& command, Json args);

    // Items of `document` after `after_seq`, waiting up to `wait` for one to come.
    std::vector<StreamItem> items_after(const std::string& document, std::uint64_t after_seq,
                                        std::chrono::milliseconds wait);

    // Every call made so far: {"document","command","args","ok"}.
    Json invocations() const;

private:
    struct Watch {
        std::string document;
        std::uint64_t document_id = 0;
        std::string event;  // empty for a channel
        std::size_t delivered = 0;
    };

    void copy_loop();
    void push(const std::string& document, Json item);

    std::shared_ptr<shell::headless::Page> page_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::uint64_t, Watch> listeners_;  // by shell listener id
    std::map<std::uint64_t, Watch> channels_;   // by shell channel id
    std::map<std::string, std::vector<StreamItem>> queues_;
    std::uint64_t next_seq_ = 1;
    Json invocations_ = Json::array();
    std::atomic<bool> stopping_{false};
    std::thread copier_;
};

}  // namespace sonmerith::uibridge
