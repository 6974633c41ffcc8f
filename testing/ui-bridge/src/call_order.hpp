#pragma once

// The order a page's calls start in. The desktop shell takes a page's messages one after the
// other, so the native side starts the page's calls in the order the page made them (they may
// end in any order). Over HTTP each call is a request of its own, and two the page sent one
// after the other can reach the bridge the other way round: a page that sends a change and its
// undo, or the steps that hand the correction back as it leaves, would then leave the native
// side other than the page knows it. The page numbers its calls (1, 2, …, per document) and a
// call starts only once every earlier one of its document has started.
//
// An earlier call that never reaches the bridge is not waited for: one the page reports lost
// (its request failed), or one the page made before it started leaving (a browser drops the
// requests of a document it takes away unless they were marked to outlive it, as the page marks
// those it makes from then on, so these may never come).
//
// Threads: any member from any HTTP worker.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace sonmerith::uibridge {

class CallOrder {
public:
    // Waits until every call of `document` numbered below `number` has started or cannot come.
    void wait_turn(const std::string& document, std::uint64_t number);
    // The call has started: it is with the program, or waiting where a test holds it back.
    void started(const std::string& document, std::uint64_t number);
    // The page could not send this call: later ones do not wait for it.
    void lost(const std::string& document, std::uint64_t number);
    // The page is leaving, having made its calls up to `through`: later ones do not wait for
    // those.
    void leaving(const std::string& document, std::uint64_t through);

private:
    struct Document {
        std::uint64_t started_through = 0;  // every call up to this one has started
        std::set<std::uint64_t> started_later;
    };

    // With the lock held: `number` has started; the run of started calls grows.
    static void mark(Document& document, std::uint64_t number);
    static void close_up(Document& document);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Document> documents_;
};

}  // namespace sonmerith::uibridge
