/*
 * Keeps a live record of the calls and event streams that are open, and writes it out as JSON on
 * request. Starting either one returns a handle, and destroying the handle takes the entry out
 * again. One mutex guards the whole record. The handles point back to it by raw pointer, so the
 * record must outlive them.
 */
#include "calls_under_way.hpp"

#include <utility>

namespace sonmerith::uibridge {

CallsUnderWay::Call::~Call() {
    if (owner_ == nullptr) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->calls_.erase(id_);
}

// Clearing the source's owner leaves exactly one handle to erase the entry; the moved-from one
// returns early when it is destroyed or staged.
CallsUnderWay::Call::Call(Call&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

void CallsUnderWay::Call::stage(const char* where) {
    if (owner_ == nullptr) return;
    std::lock_guard lock(owner_->mutex_);
    // Only the pointer is stored, so the text must outlive the entry, as a string literal does.
    if (const auto found = owner_->calls_.find(id_); found != owner_->calls_.end()) found->second.stage = where;
}

CallsUnderWay::Stream::~Stream() {
    std::lock_guard lock(owner_->mutex_);
    // Streams are counted per document: after two opens the first close leaves 1, the second
    // reaches 0 and drops the key, so a snapshot lists no document at 0.
    if (const auto found = owner_->streams_.find(document_); found != owner_->streams_.end() && --found->second == 0) {
        owner_->streams_.erase(found);
    }
}

CallsUnderWay::Call CallsUnderWay::begin(const std::string& document, const std::string& command, const Json& args) {
    std::lock_guard lock(mutex_);
    // Ids only grow and the map is ordered by id, which puts the oldest call first in a snapshot.
    const std::uint64_t id = next_id_++;
    calls_.emplace(id, Entry{document, command, args, "queued", std::chrono::steady_clock::now()});
    return Call{this, id};
}

std::shared_ptr<CallsUnderWay::Stream> CallsUnderWay::open_stream(const std::string& document) {
    std::lock_guard lock(mutex_);
    ++streams_[document];
    return std::shared_ptr<Stream>(new Stream(this, document));
}

Json CallsUnderWay::snapshot() const {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    Json calls = Json::array();
    for (const auto& [_, entry] : calls_) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.since).count();
        calls.push_back(Json{{"document", entry.document},
                             {"command", entry.command},
                             {"args", entry.args},
                             {"stage", entry.stage},
                             {"waited_ms", waited}});
    }
    Json streams = Json::object();
    for (const auto& [document, open] : streams_) streams[document] = open;
    return Json{{"calls", calls}, {"streams", streams}};
}

}  // namespace sonmerith::uibridge
