/*
 * Carries calls from browser documents to a shell page, and the page's deliveries back into one
 * queue per document. A call that opens a channel or listener records which document and id the
 * shell's id belongs to; a delivery is looked up by the shell's id and queued under the document's
 * own. Readers then take items from a position they keep themselves. This shared state sits behind
 * one mutex, which is not held while a call waits for its answer.
 */
#include "page_relay.hpp"

#include <exception>
#include <iostream>

namespace sonmerith::uibridge {

PageRelay::PageRelay(std::shared_ptr<shell::headless::Page> page) : page_(std::move(page)) {
    page_->deliver_to([queues = queues_](Delivery delivery) { queues->deliver(std::move(delivery)); });
}

PageRelay::~PageRelay() { page_->deliver_to(nullptr); }

Json PageRelay::invoke(const std::string& document, const std::string& command, Json args,
                       const std::function<void()>& posted) {
    if (!args.is_object()) args = Json::object();
    // The shell's own wait for an answer has a limit; this one waits on past it.
    const auto answer_of = [&](const std::string& name, const Json& with) {
        const auto call = page_->call(name, with);
        posted();
        std::optional<shell::Answer> result;
        while (!(result = page_->wait_answer(call))) {
        }
        return *result;
    };
    Json answer;
    // A listen without a text event name is not refused here: it takes the ordinary branch below
    // and gets whatever answer the program gives.
    if (command == "event.listen" && args.contains("event") && args["event"].is_string()) {
        const std::string event = args["event"].get<std::string>();
        const auto listened = answer_of("event.listen", Json{{"event", event}});
        const std::optional<std::uint64_t> id = listened.ok && listened.value.is_number_unsigned()
                                                    ? std::optional<std::uint64_t>(listened.value.get<std::uint64_t>())
                                                    : std::nullopt;
        if (id) {
            std::lock_guard lock(queues_->mutex);
            const Watch& watch = queues_->listeners[*id] = Watch{document, *id, event};
            // Events can outrun the answer that names their listener. They are queued under the
            // same lock that registers it, so a delivery arriving now has to wait and lands behind
            // them, which keeps the events in order.
            if (const auto early = queues_->early_events.find(*id); early != queues_->early_events.end()) {
                for (const Json& payload : early->second) queues_->push(watch, payload);
                queues_->early_events.erase(early);
                queues_->arrived.notify_all();
            }
            answer = Json{{"ok", true}, {"value", *id}};
        } else {
            answer = Json{{"ok", false}, {"value", "event.listen did not answer"}};
        }
    } else {
        // Channel arguments carry the document's number; the shell page gets a channel of its own,
        // mapped before the command can send anything on it.
        for (auto& [key, value] : args.items()) {
            // Only top-level arguments are examined, and only an object whose single key is the
            // channel number counts. If the document's channel 3 is given shell channel 17, the
            // argument is rewritten for 17, and what arrives on 17 is queued with id 3.
            if (value.is_object() && value.size() == 1 && value.contains("sonmerith_channel") &&
                value["sonmerith_channel"].is_number_unsigned()) {
                const auto document_channel = value["sonmerith_channel"].get<std::uint64_t>();
                const auto shell_channel = page_->new_channel();
                {
                    std::lock_guard lock(queues_->mutex);
                    queues_->channels[shell_channel] = Watch{document, document_channel, {}};
                }
                value = shell::headless::Page::channel_argument(shell_channel);
            }
        }
        const auto result = answer_of(command, args);
        answer = Json{{"ok", result.ok}, {"value", result.value}};
    }
    // Recorded only after the answer, so the list is in order of completion and leaves out calls
    // still waiting. Channel arguments appear in it as rewritten for the shell.
    std::lock_guard lock(queues_->mutex);
    queues_->invocations.push_back(
        Json{{"document", document}, {"command", command}, {"args", args}, {"ok", answer["ok"]}});
    return answer;
}

void PageRelay::Queues::push(const Watch& watch, const Json& payload) {
    const Json item =
        watch.event.empty()
            ? Json{{"kind", "channel"}, {"id", watch.document_id}, {"payload", payload}}
            : Json{{"kind", "event"}, {"id", watch.document_id}, {"name", watch.event}, {"payload", payload}};
    by_document[watch.document].push_back(std::make_shared<const std::string>(item.dump()));
}

void PageRelay::Queues::deliver(Delivery delivery) {
    // Called on the sending thread: nothing may escape to it.
    try {
        std::lock_guard lock(mutex);
        const bool is_event = delivery.kind == Delivery::Kind::Event;
        const auto& watches = is_event ? listeners : channels;
        if (const auto found = watches.find(delivery.id); found != watches.end()) {
            push(found->second, delivery.payload);
            arrived.notify_all();
        } else if (is_event) {
            early_events[delivery.id].push_back(std::move(delivery.payload));
        }
        // A channel is mapped before its command runs, so an unknown one was never the relay's.
    } catch (const std::exception& error) {
        std::cerr << "[ui-bridge] a delivery was dropped: " << error.what() << std::endl;
    }
}

std::vector<StreamText> PageRelay::items_from(const std::string& document, std::size_t from,
                                              std::chrono::milliseconds wait) {
    std::unique_lock lock(queues_->mutex);
    const auto available = [&]() -> std::size_t {
        const auto found = queues_->by_document.find(document);
        return found == queues_->by_document.end() ? 0 : found->second.size();
    };
    // Waiting gives up the lock, so deliveries can append meanwhile. A wake-up for another
    // document's item fails the check and the wait goes on until the time is up.
    if (available() <= from) queues_->arrived.wait_for(lock, wait, [&] { return available() > from; });
    if (available() <= from) return {};
    const auto& queue = queues_->by_document[document];
    // With 5 items queued and a start of 3, items 3 and 4 are returned and the reader next asks
    // from 5. Items are never removed from a queue, so positions stay valid.
    return {queue.begin() + static_cast<std::ptrdiff_t>(from), queue.end()};
}

Json PageRelay::invocations() const {
    std::lock_guard lock(queues_->mutex);
    return queues_->invocations;
}

}  // namespace sonmerith::uibridge
