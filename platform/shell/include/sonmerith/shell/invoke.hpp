#pragma once

// Invocations from the page: a command name, a JSON object of arguments, the label of the
// calling window and a responder that delivers exactly one answer.
//
// Conventions:
// - The invoke handler runs on the UI thread and must not block it. It either takes the
//   invocation (answers at once, or moves it into a task that answers later, from any thread)
//   or gives it back unhandled; the shell then answers the page with not_found_text.
// - Answers and channel messages may be sent from any thread; each reaches the page in the
//   order it was sent.
// - A channel argument is the object {"sonmerith_channel": <id>} created by the page's bridge
//   module; `channel_argument` turns it into a PageChannel.

#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::shell {

// How an answer reaches the page: success carries the value, failure the error value (a JSON
// string for the shell's own texts).
struct Answer {
    bool ok = true;
    Json value;
};

// Where a shell implementation delivers answers and channel messages of one page. Called from
// any thread; implementations keep the order of calls.
class PageLink {
public:
    virtual ~PageLink() = default;
    // Delivers the answer of call `call_id`.
    virtual void answer(std::uint64_t call_id, Answer answer) = 0;
    // Delivers the answer of call `call_id` whose value is already written as JSON text (one
    // valid JSON value): a recording of millions of samples is far cheaper written once than
    // built node by node. The default reads the text back into a value and calls answer();
    // shells that hand text to the page pass it through.
    virtual void answer_text(std::uint64_t call_id, bool ok, std::string json_text);
    // Delivers one message on channel `channel_id`; fails when the page is gone.
    virtual std::expected<void, ShellError> channel_message(std::uint64_t channel_id, Json message) = 0;
    // Delivers one event to the page's listener `listener_id`.
    virtual void event(std::uint64_t listener_id, std::string_view name, const Json& payload) = 0;
};

// Delivers exactly one answer. Movable, not copyable. Destroyed without having answered, it
// answers unanswered_text so that the page never waits for ever.
class Responder {
public:
    Responder() = default;
    Responder(std::shared_ptr<PageLink> link, std::uint64_t call_id, std::string command);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Both answer once; a second answer, or one from a moved-from responder, is ignored.
    void resolve(Json value);
    void reject(Json error);
    // Answers success with a value given as JSON text, which must be one valid JSON value.
    void resolve_text(std::string json_text);
    bool answered() const { return link_ == nullptr; }

private:
    std::shared_ptr<PageLink> link_;
    std::uint64_t call_id_ = 0;
    std::string command_;
};

// A per-call channel to the page. Copyable; all copies send on the same channel.
class PageChannel {
public:
    PageChannel(std::shared_ptr<PageLink> link, std::uint64_t id);
    // Sends one message; fails when the page is gone. Never blocks on the page.
    std::expected<void, ShellError> send(Json message) const;
    std::uint64_t id() const { return id_; }

private:
    std::shared_ptr<PageLink> link_;
    std::uint64_t id_;
};

struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window_label;
    Responder responder;
    // The page the call came from, for its channel arguments.
    std::shared_ptr<PageLink> link;

    // Answers the invalid-argument error naming `key` and this command.
    void reject_invalid_argument(std::string_view key, std::string_view reason);
};

// The channel given as argument `key`, or the invalid-argument text naming key and command.
std::expected<PageChannel, std::string> channel_argument(const Invocation& call, std::string_view key);

// Takes the invocation (answered now or moved into a task: returns nothing) or gives it back
// unhandled (returns it; the shell answers not_found_text).
using InvokeHandler = std::function<std::optional<Invocation>(Invocation)>;

}  // namespace sonmerith::shell
