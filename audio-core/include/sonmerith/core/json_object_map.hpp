#pragma once

// The members of a JSON object: kept in the order they were added (records are written with
// their keys in declaration order) and found by key through a hash index, so that adding or
// finding a member takes constant time on average and reading an object of n keys costs time
// in proportion to n, not n². Plugged into nlohmann::basic_json as its object type
// (json_value.hpp); the interface is what basic_json asks of one, in the shape of std::map.
//
// Objects of a few members, by far the most common, are searched in order and carry no index.
// Growing an object moves its values, never copies them. Removing a member costs time in
// proportion to the object's size.
// Objects compare member by member in order, as the order is part of what they hold.

#include "sonmerith/core/json_key_hash.hpp"

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace sonmerith::core {

// The third parameter is the key order basic_json hands std::map; members here keep theirs.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap {
    static_assert(std::convertible_to<const Key&, std::string_view>, "keys are text");

public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using allocator_type = Allocator;
    using Container = std::vector<value_type, Allocator>;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    using pointer = typename Container::pointer;
    using const_pointer = typename Container::const_pointer;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using reverse_iterator = typename Container::reverse_iterator;
    using const_reverse_iterator = typename Container::const_reverse_iterator;
    // Transparent, so that basic_json looks members up by any text (a string_view, a literal)
    // without making a key of it.
    using key_compare = std::equal_to<>;

    JsonObjectMap() = default;
    explicit JsonObjectMap(const Allocator& allocator) : members_(allocator) {}
    template <std::input_iterator It>
    JsonObjectMap(It first, It last, const Allocator& allocator = Allocator()) : members_(allocator) {
        insert(first, last);
    }
    JsonObjectMap(std::initializer_list<value_type> members, const Allocator& allocator = Allocator())
        : members_(allocator) {
        insert(members.begin(), members.end());
    }

    allocator_type get_allocator() const noexcept { return members_.get_allocator(); }

    iterator begin() noexcept { return members_.begin(); }
    const_iterator begin() const noexcept { return members_.begin(); }
    const_iterator cbegin() const noexcept { return members_.cbegin(); }
    iterator end() noexcept { return members_.end(); }
    const_iterator end() const noexcept { return members_.end(); }
    const_iterator cend() const noexcept { return members_.cend(); }
    reverse_iterator rbegin() noexcept { return members_.rbegin(); }
    const_reverse_iterator rbegin() const noexcept { return members_.rbegin(); }
    reverse_iterator rend() noexcept { return members_.rend(); }
    const_reverse_iterator rend() const noexcept { return members_.rend(); }

    bool empty() const noexcept { return members_.empty(); }
    size_type size() const noexcept { return members_.size(); }
    size_type max_size() const noexcept { return std::min(members_.max_size(), kMostMembers); }

    void clear() noexcept {
        members_.clear();
        slots_.clear();
    }

    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    iterator find(const K& key) {
        return members_.begin() + static_cast<difference_type>(position_of(key));
    }
    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    const_iterator find(const K& key) const {
        return members_.begin() + static_cast<difference_type>(position_of(key));
    }
    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    size_type count(const K& key) const {
        return position_of(key) < size() ? 1 : 0;
    }
    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    bool contains(const K& key) const {
        return position_of(key) < size();
    }

    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    T& at(const K& key) {
        const size_type position = position_of(key);
        if (position == size()) throw std::out_of_range("key not found");
        return members_[position].second;
    }
    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    const T& at(const K& key) const {
        const size_type position = position_of(key);
        if (position == size()) throw std::out_of_range("key not found");
        return members_[position].second;
    }

    // A missing member is added with a default value, at the end.
    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    T& operator[](K&& key) {
        return emplace(std::forward<K>(key)).first->second;
    }
    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    const T& operator[](const K& key) const {
        return at(key);
    }

    // Adds a member made of `key` and `args` at the end, unless one with that key is there
    // already: then nothing is made and that one is given back, as std::map does.
    template <class K, class... Args>
        requires std::convertible_to<const K&, std::string_view>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
        if (const size_type position = position_of(key); position < size()) {
            return {begin() + static_cast<difference_type>(position), false};
        }
        if (members_.size() == members_.capacity()) {
            // The new member first, as `key` or `args` may be parts of a member about to move.
            value_type member(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
            grow();
            members_.emplace_back(member.first, std::move(member.second));
        } else {
            members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                  std::forward_as_tuple(std::forward<Args>(args)...));
        }
        index_last();
        return {std::prev(end()), true};
    }
    template <class K, class... Args>
        requires std::convertible_to<const K&, std::string_view>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        return emplace(std::forward<K>(key), std::forward<Args>(args)...);
    }

    std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
    std::pair<iterator, bool> insert(value_type&& member) { return emplace(member.first, std::move(member.second)); }
    template <std::input_iterator It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }

    iterator erase(const_iterator position) { return erase(position, std::next(position)); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = static_cast<size_type>(first - cbegin());
        const auto to = static_cast<size_type>(last - cbegin());
        if (from == to) return begin() + static_cast<difference_type>(from);
        // The keys are constant, so the members that stay are rebuilt rather than shifted.
        Container kept(members_.get_allocator());
        kept.reserve(members_.capacity());
        for (size_type i = 0; i < members_.size(); ++i) {
            if (i < from || i >= to) kept.emplace_back(members_[i].first, std::move(members_[i].second));
        }
        members_.swap(kept);
        reindex(from, to - from);
        return begin() + static_cast<difference_type>(from);
    }
    template <class K>
        requires std::convertible_to<const K&, std::string_view>
    size_type erase(const K& key) {
        const size_type position = position_of(key);
        if (position == size()) return 0;
        erase(cbegin() + static_cast<difference_type>(position));
        return 1;
    }

    void swap(JsonObjectMap& other) noexcept {
        members_.swap(other.members_);
        slots_.swap(other.slots_);
    }
    friend void swap(JsonObjectMap& a, JsonObjectMap& b) noexcept { a.swap(b); }

    friend bool operator==(const JsonObjectMap& a, const JsonObjectMap& b) { return a.members_ == b.members_; }
    friend auto operator<=>(const JsonObjectMap& a, const JsonObjectMap& b) { return a.members_ <=> b.members_; }

private:
    // Up to this many members an object is searched in order and has no index.
    static constexpr size_type kUnindexed = 8;
    // A slot holds the key's 32-bit hash tag above the member's position + 1; 0 is free. The
    // tag also picks the slot, so the index is rebuilt without hashing a key again.
    static constexpr std::uint64_t kPositionBits = 0xFFFF'FFFFULL;
    // So that a table at most half full still has slots a 32-bit tag can pick.
    static constexpr size_type kMostMembers = size_type{1} << 31;

    static std::string_view text(const Key& key) { return std::string_view(key); }
    static std::uint32_t tag_of(std::string_view key) { return static_cast<std::uint32_t>(json_key_hash(key) >> 32); }

    // The member's position, or size() when there is none with that key.
    template <class K>
    size_type position_of(const K& key) const {
        const std::string_view wanted(key);
        if (slots_.empty()) {
            for (size_type i = 0; i < members_.size(); ++i) {
                if (text(members_[i].first) == wanted) return i;
            }
            return members_.size();
        }
        const std::uint32_t tag = tag_of(wanted);
        const size_type mask = slots_.size() - 1;
        for (size_type slot = tag & mask;; slot = (slot + 1) & mask) {
            const std::uint64_t held = slots_[slot];
            if (held == 0) return members_.size();
            if (held >> 32 == tag) {
                const auto position = static_cast<size_type>(held & kPositionBits) - 1;
                if (text(members_[position].first) == wanted) return position;
            }
        }
    }

    // Room for twice as many members: the keys are copied into the new storage and the values
    // moved (a pair with a constant key would be copied whole by the vector's own growth).
    void grow() {
        if (members_.size() >= kMostMembers) throw std::length_error("JSON object too large");
        Container larger(members_.get_allocator());
        larger.reserve(std::max<size_type>(1, 2 * members_.capacity()));
        for (auto& member : members_) larger.emplace_back(member.first, std::move(member.second));
        members_.swap(larger);
    }

    // The index after the last member was added: kept at most half full, so that a search
    // meets a free slot after a probe or two.
    void index_last() {
        if (slots_.empty()) {
            if (members_.size() > kUnindexed) reindex();
            return;
        }
        place(tag_of(text(members_.back().first)), members_.size() - 1);
        if (2 * members_.size() > slots_.size()) reindex();
    }

    // A fresh index for the members, from the slots of the old one (whose members from
    // `erased_from` on lost `erased` places), or from the keys when there was none. An object
    // without slots is searched in order, which is always right: should the index's memory
    // not be had, the object stays correct.
    void reindex(size_type erased_from = 0, size_type erased = 0) {
        std::vector<std::uint64_t> old;
        old.swap(slots_);
        if (members_.size() <= kUnindexed) return;
        size_type count = 4 * kUnindexed;
        while (count < 2 * members_.size()) count *= 2;
        slots_.assign(count, 0);
        if (old.empty()) {
            for (size_type i = 0; i < members_.size(); ++i) place(tag_of(text(members_[i].first)), i);
            return;
        }
        for (const std::uint64_t held : old) {
            if (held == 0) continue;
            auto position = static_cast<size_type>(held & kPositionBits) - 1;
            if (position >= erased_from && position - erased_from < erased) continue;
            if (position >= erased_from) position -= erased;
            place(static_cast<std::uint32_t>(held >> 32), position);
        }
    }

    void place(std::uint32_t tag, size_type position) {
        const size_type mask = slots_.size() - 1;
        size_type slot = tag & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = (std::uint64_t{tag} << 32) | (position + 1);
    }

    Container members_;
    // Open addressing with linear probing; empty while the object is searched in order.
    std::vector<std::uint64_t> slots_;
};

}  // namespace sonmerith::core
