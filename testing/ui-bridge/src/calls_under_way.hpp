#pragma once

// What the bridge is still doing, for a browser case that waits in vain to name why: every call
// from its arrival to its answer (held back, or with the program), and every open event stream.
//
// Threads: any member from any HTTP worker.

#include "sonmerith/shell/json.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sonmerith::uibridge {

using shell::Json;

class CallsUnderWay {
public:
    // One call's place in the record, from `begin` until it is destroyed (its answer is set).
    class Call {
    public:
        ~Call();
        Call(Call&& other) noexcept;
        Call& operator=(Call&&) = delete;
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // Where the call is: "queued" behind an earlier call of its page (at first), "held" by a
        // test, "program" once it is with the program.
        void stage(const char* where);

    private:
        friend class CallsUnderWay;
        Call(CallsUnderWay* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        CallsUnderWay* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // An event stream's place, from its opening until its connection ends.
    class Stream {
    public:
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

    private:
        friend class CallsUnderWay;
        Stream(CallsUnderWay* owner, std::string document) : owner_(owner), document_(std::move(document)) {}
        CallsUnderWay* owner_;
        std::string document_;
    };

    [[nodiscard]] Call begin(const std::string& document, const std::string& command, const Json& args);
    [[nodiscard]] std::shared_ptr<Stream> open_stream(const std::string& document);

    // {"calls": [{"document","command","args","stage","waited_ms"}] oldest first, "streams":
    // {document: open streams}}.
    Json snapshot() const;

private:
    struct Entry {
        std::string document;
        std::string command;
        Json args;
        const char* stage = "queued";
        std::chrono::steady_clock::time_point since;
    };

    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, Entry> calls_;
    std::map<std::string, int> streams_;
};

}  // namespace sonmerith::uibridge
