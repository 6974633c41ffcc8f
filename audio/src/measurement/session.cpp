#include "sonmerith/audio/session.hpp"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace sonmerith::audio {
namespace {

std::atomic<std::uint32_t> next_handle{1};

struct Registry {
    std::mutex mutex;
    std::map<std::uint32_t, Session> sessions;
};

Registry& registry() {
    static Registry* const instance = new Registry();  // never destroyed: sessions end with the process
    return *instance;
}

}  // namespace

Session::~Session() {
    if (stop) stop->store(true);
    for (AudioUnit& unit : units) unit.stop();
    if (thread && thread->joinable()) thread->join();
    // The units are disposed of by their own destructors, after the thread has ended.
}

std::expected<void, core::AudioError> start_worker(Session& session, std::function<void()> body) {
    try {
        session.thread.emplace([body = std::move(body)] {
            try {
                body();
            } catch (...) {
                // The thread ends; the stop joins it like one that finished.
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected(core::AudioError::device(std::string("audio task failed to run: ") + e.what()));
    }
    return {};
}

std::uint32_t register_session(Session session) {
    const std::uint32_t handle = next_handle.fetch_add(1);
    decltype(Registry::sessions)::node_type replaced;  // only after the counter wrapped
    {
        std::lock_guard lock(registry().mutex);
        auto& sessions = registry().sessions;
        replaced = sessions.extract(handle);
        sessions.emplace(handle, std::move(session));
    }
    return handle;  // a replaced session ends here, outside the lock
}

std::expected<void, core::AudioError> stop_handle(std::uint32_t handle) {
    decltype(Registry::sessions)::node_type entry;
    {
        std::lock_guard lock(registry().mutex);
        entry = registry().sessions.extract(handle);
    }
    if (entry.empty()) {
        return std::unexpected(core::AudioError::device_not_found("playback handle " + std::to_string(handle)));
    }
    entry = {};  // sets the flag, stops the units, joins the thread, disposes of the units
    return {};
}

}  // namespace sonmerith::audio
