#include "page_relay.hpp"

#include <chrono>

namespace sonmerith::uibridge {

using namespace std::chrono_literals;

PageRelay::PageRelay(std::shared_ptr<shell::headless::Page> page)
    : page_(std::move(page)), copier_([this] { copy_loop(); }) {}

PageRelay::~PageRelay() {
    stopping_ = true;
    copier_.join();
}

Json PageRelay::invoke(const std::string& document, const std::string& command, Json args) {
    if (!args.is_object()) args = Json::object();
    Json answer;
    if (command == "event.listen" && args.contains("event") && args["event"].is_string()) {
        const std::string event = args["event"].get<std::string>();
        const auto id = page_->listen(event);
        if (id) {
            std::lock_guard lock(mutex_);
            listeners_[*id] = Watch{document, *id, event, 0};
            answer = Json{{"ok", true}, {"value", *id}};
        } else {
            answer = Json{{"ok", false}, {"value", "event.listen did not answer"}};
        }
    } else {
        // Channel arguments carry the document's number; the shell page gets a channel of its own.
        for (auto& [key, value] : args.items()) {
            if (value.is_object() && value.size() == 1 && value.contains("sonmerith_channel") &&
                value["sonmerith_channel"].is_number_unsigned()) {
                const auto document_channel = value["sonmerith_channel"].get<std::uint64_t>();
                const auto shell_channel = page_->new_channel();
                {
                    std::lock_guard lock(mutex_);
                    channels_[shell_channel] = Watch{document, document_channel, {}, 0};
                }
                value = shell::headless::Page::channel_argument(shell_channel);
            }
        }
        const auto result = page_->invoke(command, args);
        answer = result ? Json{{"ok", result->ok}, {"value", result->value}}
                        : Json{{"ok", false}, {"value", "the shell did not answer"}};
    }
    std::lock_guard lock(mutex_);
    invocations_.push_back(Json{{"document", document}, {"command", command}, {"args", args}, {"ok", answer["ok"]}});
    return answer;
}

void PageRelay::push(const std::string& document, Json item) {
    queues_[document].push_back(StreamItem{next_seq_++, std::move(item)});
}

void PageRelay::copy_loop() {
    while (!stopping_) {
        std::vector<std::pair<std::uint64_t, bool>> watched;  // id, is listener
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, _] : listeners_) watched.emplace_back(id, true);
            for (const auto& [id, _] : channels_) watched.emplace_back(id, false);
        }
        bool any = false;
        for (const auto& [id, is_listener] : watched) {
            const std::vector<Json> got = is_listener ? page_->events(id) : page_->channel_messages(id);
            std::lock_guard lock(mutex_);
            Watch& watch = is_listener ? listeners_[id] : channels_[id];
            for (std::size_t i = watch.delivered; i < got.size(); ++i) {
                if (is_listener) {
                    push(watch.document, Json{{"kind", "event"}, {"id", watch.document_id}, {"name", watch.event}, {"payload", got[i]}});
                } else {
                    push(watch.document, Json{{"kind", "channel"}, {"id", watch.document_id}, {"payload", got[i]}});
                }
                any = true;
            }
            watch.delivered = got.size();
        }
        if (any) arrived_.notify_all();
        std::this_thread::sleep_for(10ms);
    }
}

std::vector<StreamItem> PageRelay::items_after(const std::string& document, std::uint64_t after_seq,
                                               std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    auto collect = [&] {
        std::vector<StreamItem> out;
        for (const StreamItem& item : queues_[document]) {
            if (item.seq > after_seq) out.push_back(item);
        }
        return out;
    };
    std::vector<StreamItem> out = collect();
    if (out.empty()) {
        arrived_.wait_for(lock, wait);
        out = collect();
    }
    return out;
}

Json PageRelay::invocations() const {
    std::lock_guard lock(mutex_);
    return invocations_;
}

}  // namespace sonmerith::uibridge
