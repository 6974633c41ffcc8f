#pragma once

// One output stream of a child, cut into lines at LF (child_runner.hpp states the contract).
// Only the bytes that arrived are searched, and the unfinished tail never holds more than
// kMaxLineBytes: a tail that reaches it goes out at once as a piece, and a LF that comes right
// after that piece only ends it.

#include "sonmerith/shell/child_runner.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace sonmerith::shell {

class LineSplitter {
public:
    // Hands `emit` every line (or piece) that these bytes complete, in order.
    template <typename Emit>
    void feed(const char* data, std::size_t size, Emit&& emit) {
        const char* at = data;
        const char* const end = data + size;
        if (at < end && std::exchange(just_cut_, false) && *at == '\n') ++at;
        while (at < end) {
            const std::size_t span = std::min(kMaxLineBytes - pending_.size(), static_cast<std::size_t>(end - at));
            const auto* lf = static_cast<const char*>(std::memchr(at, '\n', span));
            if (lf != nullptr) {
                pending_.append(at, static_cast<std::size_t>(lf - at));
                emit(take_pending());
                at = lf + 1;
                continue;
            }
            pending_.append(at, span);
            at += span;
            if (pending_.size() == kMaxLineBytes) {
                emit(take_pending());
                if (at == end) {
                    just_cut_ = true;
                } else if (*at == '\n') {
                    ++at;
                }
            }
        }
    }

    // The end of the stream: an unterminated tail is the last line.
    template <typename Emit>
    void finish(Emit&& emit) {
        if (!pending_.empty()) emit(take_pending());
        just_cut_ = false;
    }

private:
    // A copy, so that the tail keeps its storage for the next line.
    std::string take_pending() {
        std::string taken(pending_);
        pending_.clear();
        return taken;
    }

    std::string pending_;
    bool just_cut_ = false;  // the last bytes fed ended a piece cut at the bound
};

}  // namespace sonmerith::shell
