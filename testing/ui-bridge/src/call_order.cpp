#include "call_order.hpp"

namespace sonmerith::uibridge {

void CallOrder::wait_turn(const std::string& document, std::uint64_t number) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        const Document& d = documents_[document];
        return d.started_through + 1 >= number || (d.had_stream && d.streams == 0);
    });
}

void CallOrder::started(const std::string& document, std::uint64_t number) {
    {
        std::lock_guard lock(mutex_);
        mark(documents_[document], number);
    }
    changed_.notify_all();
}

void CallOrder::lost(const std::string& document, std::uint64_t number) { started(document, number); }

std::shared_ptr<void> CallOrder::stream_open(const std::string& document) {
    {
        std::lock_guard lock(mutex_);
        Document& d = documents_[document];
        ++d.streams;
        d.had_stream = true;
    }
    return std::shared_ptr<void>(nullptr, [this, document](void*) {
        {
            std::lock_guard lock(mutex_);
            --documents_[document].streams;
        }
        changed_.notify_all();
    });
}

void CallOrder::mark(Document& document, std::uint64_t number) {
    if (number <= document.started_through) return;
    document.started_later.insert(number);
    while (!document.started_later.empty() && *document.started_later.begin() == document.started_through + 1) {
        ++document.started_through;
        document.started_later.erase(document.started_later.begin());
    }
}

}  // namespace sonmerith::uibridge
