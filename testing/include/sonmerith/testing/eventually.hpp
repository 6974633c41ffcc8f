#pragma once

// Waiting in real time for what other threads or processes reach on their own, when no event
// announces it: the answer is looked at again every millisecond until it holds. The limit only
// ends a wait that would otherwise never end; it is generous, as a sanitized build on two busy
// cores is slow to get anywhere, and a wait that ends early costs nothing.

#include <chrono>
#include <thread>

namespace sonmerith::testing {

// True once `done()` holds; false when it still does not after `limit`.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace sonmerith::testing
