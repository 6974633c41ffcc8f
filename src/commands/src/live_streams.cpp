#include "sonmerith/commands/live_streams.hpp"

#include "sonmerith/audio/session.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <optional>

namespace sonmerith::commands {
namespace {

constexpr std::size_t kKinds = 3;

struct Ledger {
    std::mutex mutex;
    std::array<std::deque<std::uint32_t>, kKinds> handles;  // oldest first, per kind
};

Ledger& ledger() {
    static Ledger* const instance = new Ledger();  // streams end with the process, like the sessions
    return *instance;
}

std::size_t index_of(StreamKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

void note_stream_started(StreamKind kind, std::uint32_t handle) {
    std::optional<std::uint32_t> oldest;
    {
        std::lock_guard lock(ledger().mutex);
        auto& handles = ledger().handles[index_of(kind)];
        handles.push_back(handle);
        if (handles.size() > kLiveStreamsPerKind) {
            oldest = handles.front();
            handles.pop_front();
        }
    }
    // Outside the lock: a stop waits for the stream's thread. A stop that got there first
    // leaves nothing to end, which is fine.
    if (oldest) (void)audio::stop_mic_meter(*oldest);
}

void note_stream_stopped(std::uint32_t handle) {
    std::lock_guard lock(ledger().mutex);
    for (auto& handles : ledger().handles) {
        if (const auto found = std::ranges::find(handles, handle); found != handles.end()) {
            handles.erase(found);
            return;
        }
    }
}

std::size_t live_streams(StreamKind kind) {
    std::lock_guard lock(ledger().mutex);
    return ledger().handles[index_of(kind)].size();
}

}  // namespace sonmerith::commands
