/*
 * Tracks for each document the unbroken run of started calls and sets apart those that started
 * past a gap; waiting threads of all documents share one condition variable.
 */
#include "call_order.hpp"

namespace sonmerith::uibridge {

void CallOrder::wait_turn(const std::string& document, std::uint64_t number) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return documents_[document].started_through + 1 >= number; });
}

void CallOrder::started(const std::string& document, std::uint64_t number) {
    {
        std::lock_guard lock(mutex_);
        mark(documents_[document], number);
    }
    // Wakes all waiters, since a single one woken might belong to another document or a later
    // number.
    changed_.notify_all();
}

void CallOrder::lost(const std::string& document, std::uint64_t number) { started(document, number); }

void CallOrder::leaving(const std::string& document, std::uint64_t through) {
    {
        std::lock_guard lock(mutex_);
        Document& d = documents_[document];
        if (through > d.started_through) {
            d.started_through = through;
            // Numbers the run now covers must go, or the smallest of them would stop close_up for
            // good.
            d.started_later.erase(d.started_later.begin(), d.started_later.upper_bound(through));
            close_up(d);
        }
    }
    changed_.notify_all();
}

void CallOrder::mark(Document& document, std::uint64_t number) {
    if (number <= document.started_through) return;
    document.started_later.insert(number);
    close_up(document);
}

void CallOrder::close_up(Document& document) {
    // With the run at 2 and {4, 5} set apart, marking 3 takes the run to 5.
    while (!document.started_later.empty() && *document.started_later.begin() == document.started_through + 1) {
        ++document.started_through;
        document.started_later.erase(document.started_later.begin());
    }
}

}  // namespace sonmerith::uibridge
