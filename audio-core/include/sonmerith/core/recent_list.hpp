#pragma once

// A short most-recent-first list (profile ids, outputs). The cap is stored with the list: a
// list read with another cap keeps it, and one read with more items than its cap keeps them
// all until the next push.
//
// JSON: {"cap": n, "items": [...]}, both keys required when read; or [cap, items].

#include "sonmerith/core/json_read.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sonmerith::core {

template <typename T>
struct RecentList {
    std::uint64_t cap = 0;
    std::vector<T> items;  // most recent first

    // Moves an equal item (the first one) or adds a new one to the front, then keeps the
    // first `cap` items.
    void push(T item) {
        if (auto equal = std::find(items.begin(), items.end(), item); equal != items.end()) items.erase(equal);
        items.insert(items.begin(), std::move(item));
        if (items.size() > cap) items.resize(static_cast<std::size_t>(cap));
    }

    friend bool operator==(const RecentList&, const RecentList&) = default;
};

template <typename T>
JsonValue to_json(const RecentList<T>& list) {
    JsonValue json = JsonValue::object();
    json["cap"] = list.cap;
    json["items"] = json_value_of(list.items);
    return json;
}

template <typename T>
JsonStatus read_json(const JsonValue& json, RecentList<T>& out) {
    RecordReader record(json, "RecentList", 2);
    record.required("cap", out.cap).required("items", out.items);
    return record.finish();
}

}  // namespace sonmerith::core
