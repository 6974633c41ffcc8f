/*
 * Carries the answer to a page's command back over its PageLink and reads channel arguments. A
 * Responder owes one answer: link_ is both the way to the page and the mark that the answer is
 * still due, so the first resolve, resolve_text or reject takes the link and later calls do
 * nothing. Destroying or overwriting a Responder that still owes one rejects the call.
 */
#include "sonmerith/shell/invoke.hpp"

#include <utility>

namespace sonmerith::shell {

Responder::Responder(std::shared_ptr<PageLink> link, std::uint64_t call_id, std::string command)
    : link_(std::move(link)), call_id_(call_id), command_(std::move(command)) {}

// Leaves other without a link, so its destructor does not answer the call a second time.
Responder::Responder(Responder&& other) noexcept
    : link_(std::exchange(other.link_, nullptr)), call_id_(other.call_id_), command_(std::move(other.command_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    // Without this test, self-assignment would reject the call still pending.
    if (this != &other) {
        // The answer this one still owes is given before it is replaced.
        reject(Json(unanswered_text(command_)));
        link_ = std::exchange(other.link_, nullptr);
        call_id_ = other.call_id_;
        command_ = std::move(other.command_);
    }
    return *this;
}

Responder::~Responder() {
    // A body that forgot to answer must not leave the page waiting.
    reject(Json(unanswered_text(command_)));
}

void Responder::resolve(Json value) {
    if (auto link = std::exchange(link_, nullptr)) {
        link->answer(call_id_, Answer{true, std::move(value)});
    }
}

void Responder::reject(Json error) {
    if (auto link = std::exchange(link_, nullptr)) {
        link->answer(call_id_, Answer{false, std::move(error)});
    }
}

void Responder::resolve_text(std::string json_text) {
    if (auto link = std::exchange(link_, nullptr)) {
        link->answer_text(call_id_, true, std::move(json_text));
    }
}

void PageLink::answer_text(std::uint64_t call_id, bool ok, std::string json_text) {
    // Parsing with exceptions off gives a discarded value for bad text, which becomes a failed
    // answer even when ok is true.
    Json value = Json::parse(json_text, nullptr, false);
    if (value.is_discarded()) {
        answer(call_id, Answer{false, Json("the answer was not valid JSON")});
        return;
    }
    answer(call_id, Answer{ok, std::move(value)});
}

PageChannel::PageChannel(std::shared_ptr<PageLink> link, std::uint64_t id) : link_(std::move(link)), id_(id) {}

std::expected<void, ShellError> PageChannel::send(Json message) const {
    return link_->channel_message(id_, std::move(message));
}

void Invocation::reject_invalid_argument(std::string_view key, std::string_view reason) {
    responder.reject(Json(invalid_argument_text(command, key, reason)));
}

std::expected<PageChannel, std::string> channel_argument(const Invocation& call, std::string_view key) {
    const std::string name(key);
    // An absent key and an explicit null both count as missing.
    if (!call.args.is_object() || !call.args.contains(name) || call.args[name].is_null()) {
        return std::unexpected(invalid_argument_text(call.command, key, missing_argument_reason));
    }
    const Json& value = call.args[name];
    // A channel is an object with this one key and an unsigned id: 7 is accepted, -7 and 7.0 are
    // not.
    if (!value.is_object() || value.size() != 1 || !value.contains("sonmerith_channel") ||
        !value["sonmerith_channel"].is_number_unsigned() || !call.link) {
        return std::unexpected(invalid_argument_text(call.command, key, "expected a channel from the page"));
    }
    return PageChannel(call.link, value["sonmerith_channel"].get<std::uint64_t>());
}

}  // namespace sonmerith::shell
