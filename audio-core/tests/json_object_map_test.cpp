#include "sonmerith/core/json_object_map.hpp"
#include "sonmerith/core/json_key_hash.hpp"
#include "sonmerith/core/json_value.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::core {
namespace {

// Keys in an order that is neither sorted nor reversed, so that only the order of insertion
// explains the order of iteration.
std::vector<std::string> scrambled_keys(std::size_t count) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(fmt::format("key-{}", (i * 7919) % (count + 1)));
    return keys;
}

std::vector<std::string> keys_of(const JsonValue& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Every key is found with its own value, and keys that were never added are not.
void expect_all_found(const JsonValue& object, const std::vector<std::string>& keys) {
    ASSERT_EQ(object.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view key = keys[i];
        ASSERT_TRUE(object.contains(key)) << key;
        ASSERT_EQ(object.find(key).key(), key);
        ASSERT_EQ(object.at(key), object.find(key).value()) << key;
    }
    for (const std::string_view missing : {"", "key", "key-", "absent", "KEY-1"}) {
        EXPECT_FALSE(object.contains(missing)) << missing;
        EXPECT_EQ(object.find(missing), object.end()) << missing;
        EXPECT_EQ(object.count(missing), 0u) << missing;
    }
}

// SipHash-1-3 with a zero key as CPython 3.11 hashes bytes with PYTHONHASHSEED=0
// (`hash(b"…") & (2**64 - 1)`), across the tail lengths; SipHash-2-4 as its authors' paper
// gives it for the key 00…0f and the 15 bytes 00…0e.
TEST(JsonKeyHash, MatchesTheReferenceValues) {
    struct Case {
        std::string_view text;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"a", 0x407448d2b89b1813},
        {"1234567", 0xa33d651594fdae81},
        {"12345678", 0x3489982430560a87},
        {"key hash fifteen", 0xef5e254948d3f230},
        {"a longer key of thirty one byte", 0x9fddf6f985b5c969},
        {"json key hash", 9955162890380660811u},
    };
    for (const Case& c : cases) EXPECT_EQ((siphash<1, 3>({0, 0}, c.text)), c.hash) << c.text;

    std::string fifteen;
    for (char byte = 0; byte < 15; ++byte) fifteen += byte;
    EXPECT_EQ((siphash<2, 4>({0x0706050403020100, 0x0f0e0d0c0b0a0908}, fifteen)), 0xa129ca6149be45e5u);

    // The objects' hash is keyed with the process's own secret.
    EXPECT_NE(json_key_hash("a"), (siphash<1, 3>({0, 0}, "a")));
    EXPECT_EQ(json_key_hash("a"), json_key_hash(std::string("a")));
}

TEST(JsonObjectMap, KeepsTheOrderOfInsertionAndFindsEveryMemberAtEverySize) {
    // Around the size at which an object starts its index, and well beyond.
    for (const std::size_t count : {0u, 1u, 8u, 9u, 10u, 33u, 1000u, 20000u}) {
        SCOPED_TRACE(count);
        const std::vector<std::string> keys = scrambled_keys(count);
        JsonValue object = JsonValue::object();
        for (std::size_t i = 0; i < count; ++i) object[keys[i]] = i;
        EXPECT_EQ(keys_of(object), keys);
        expect_all_found(object, keys);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(object[keys[i]], i);

        // A key given again keeps its place; the value is the new one.
        if (count > 0) {
            auto [member, added] = object.get_ref<JsonValue::object_t&>().emplace(keys.back(), "ignored");
            EXPECT_FALSE(added);
            EXPECT_EQ(member->second, count - 1);
            object[keys.front()] = "again";
            EXPECT_EQ(keys_of(object), keys);
            EXPECT_EQ(object.begin().value(), "again");
        }

        // A copy has its own index.
        const JsonValue copy = object;
        object.clear();
        expect_all_found(copy, keys);
        EXPECT_TRUE(object.empty());
    }
}

TEST(JsonObjectMap, RemovingMembersKeepsTheOthersInOrderAndFindable) {
    struct Case {
        std::size_t count;
        std::size_t from, to;  // the positions removed
    };
    const Case cases[] = {
        {5, 0, 1},    {5, 4, 5},    {9, 3, 4},     {9, 0, 9},      {12, 2, 6},
        {12, 11, 12}, {100, 0, 50}, {100, 40, 41}, {100, 99, 100}, {2000, 10, 1990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} members, [{}, {}) removed", c.count, c.from, c.to));
        std::vector<std::string> keys = scrambled_keys(c.count);
        JsonValue object = JsonValue::object();
        for (std::size_t i = 0; i < c.count; ++i) object[keys[i]] = i;

        if (c.to - c.from == 1) {
            EXPECT_EQ(object.erase(keys[c.from]), 1u);
            EXPECT_EQ(object.erase(keys[c.from]), 0u);
        } else {
            object.erase(std::next(object.begin(), static_cast<std::ptrdiff_t>(c.from)),
                         std::next(object.begin(), static_cast<std::ptrdiff_t>(c.to)));
        }
        const std::vector<std::string> removed(keys.begin() + static_cast<std::ptrdiff_t>(c.from),
                                               keys.begin() + static_cast<std::ptrdiff_t>(c.to));
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(c.from),
                   keys.begin() + static_cast<std::ptrdiff_t>(c.to));
        EXPECT_EQ(keys_of(object), keys);
        expect_all_found(object, keys);
        for (const std::string& key : removed) ASSERT_FALSE(object.contains(key)) << key;

        // A removed key comes back at the end.
        object[removed.front()] = "back";
        keys.push_back(removed.front());
        EXPECT_EQ(keys_of(object), keys);
        expect_all_found(object, keys);
    }
}

TEST(JsonObjectMap, ObjectsAreEqualOnlyWithTheirMembersInTheSameOrder) {
    const JsonValue ab = JsonValue::parse(R"({"a":1,"b":[2,{"c":3}]})");
    EXPECT_EQ(ab, JsonValue::parse(R"({"a":1,"b":[2,{"c":3}]})"));
    EXPECT_NE(ab, JsonValue::parse(R"({"b":[2,{"c":3}],"a":1})"));
    EXPECT_NE(ab, JsonValue::parse(R"({"a":1,"b":[2,{"c":4}]})"));
    EXPECT_LT(JsonValue::parse(R"({"a":1})"), JsonValue::parse(R"({"a":2})"));
}

// A value that counts its copies.
struct Counted {
    static inline int copies = 0;
    int value = 0;
    Counted() = default;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& other) : value(other.value) { ++copies; }
    Counted(Counted&& other) noexcept = default;
    Counted& operator=(const Counted& other) {
        value = other.value;
        ++copies;
        return *this;
    }
    Counted& operator=(Counted&&) noexcept = default;
    friend bool operator==(const Counted&, const Counted&) = default;
};

// A member's value may be a whole document: an object growing, or losing a member, moves the
// values it holds and never copies them.
TEST(JsonObjectMap, GrowingAndRemovingMoveTheValuesNeverCopyThem) {
    JsonObjectMap<std::string, Counted> members;
    Counted::copies = 0;
    for (int i = 0; i < 5000; ++i) members.emplace(fmt::format("m{}", i), i);
    members.erase(members.begin() + 10);
    members.erase("m4000");
    EXPECT_EQ(Counted::copies, 0);
    ASSERT_EQ(members.size(), 4998u);
    EXPECT_EQ(members.at("m11").value, 11);
    EXPECT_EQ(members.find("m10"), members.end());
    EXPECT_EQ(members.begin()[10].first, "m11");
}

}  // namespace
}  // namespace sonmerith::core
