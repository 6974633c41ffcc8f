/*
 * Checks how JSON text is written, how it is read into C++ types, and how it is parsed in the
 * first place. Sample and its read_json stand for a caller's own record: from_json_text parses the
 * text and hands the value to read_json, which fills the fields through a RecordReader. Failures
 * come back as values carrying a message, and most tests compare that message letter for letter,
 * so a changed wording breaks them. The parse tests at the end cover repeated keys, in small
 * objects and in one of 100000 members, and malformed text.
 */
#include "sonmerith/core/json_read.hpp"
#include "sonmerith/core/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::core {
namespace {

// A small record with one field of each reading kind, to exercise the toolkit.
struct Sample {
    // Has no default and is read as required, as is count.
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::string> note;
    // True rather than false, so a test can tell a field left out from one that was read as false.
    bool flag = true;
};

// The order of the calls is also the order of the elements when the record is given as an array:
// in ["y", 3, "n", false] the note is the third. The name and the 4 passed to the reader come back
// in the message "expected struct Sample with 4 elements", so the 4 has to follow the number of
// fields.
JsonStatus read_json(const JsonValue& json, Sample& out) {
    RecordReader record(json, "Sample", 4);
    record.required("name", out.name)
        .required("count", out.count)
        .defaulted("note", out.note)
        .defaulted("flag", out.flag);
    // The chained calls hand back the reader and not a status, so what went wrong in any of them
    // comes out only here.
    return record.finish();
}

// A text that reads without error gives "(read)", so a case that should have failed shows up as an
// ordinary mismatch and error() is not called on a success.
std::string read_error(std::string_view text) {
    auto sample = from_json_text<Sample>(text);
    return sample ? std::string("(read)") : sample.error().message;
}

// The keys are added as zeta before alpha, so sorted output would fail. Empty objects and arrays
// stay {} and [] on one line in the pretty style as well.
TEST(JsonWrite, KeepsInsertionOrderCompactAndPretty) {
    JsonValue json = JsonValue::object();
    json["zeta"] = 1;
    json["alpha"] = JsonValue::array({true, nullptr});
    json["empty_object"] = JsonValue::object();
    json["empty_array"] = JsonValue::array();
    json["nested"] = JsonValue::object({{"b", "x"}});
    EXPECT_EQ(json_text(json),
              R"({"zeta":1,"alpha":[true,null],"empty_object":{},"empty_array":[],"nested":{"b":"x"}})");
    EXPECT_EQ(json_text(json, JsonStyle::Pretty),
              "{\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null\n  ],\n  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n  \"nested\": {\n    \"b\": \"x\"\n  }\n}");
}

// The shortest digits depend on the width: 0.1f gives "0.1", although the same number widened to
// double first would need 0.10000000149011612. A whole float keeps its ".0", as in "-20.0", so
// that it reads back as a float and not as an integer. JSON has no NaN or infinity, hence null.
TEST(JsonWrite, FloatsAreShortestReadBackAsFloatsAndNullWhenNotFinite) {
    struct Case {
        JsonValue value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {json_float(0.1f), "0.1"},
        {json_float(16777216.0f), "16777216.0"},
        {json_float(-20.0), "-20.0"},
        {json_float(0.1), "0.1"},
        {json_float(1.0 / 3.0), "0.3333333333333333"},
        {json_float(1e300), "1e+300"},
        {json_float(std::nanf("")), "null"},
        {json_float(-std::numeric_limits<double>::infinity()), "null"},
        {JsonValue(std::numeric_limits<double>::quiet_NaN()), "null"},
        {JsonValue(std::int32_t{-7}), "-7"},
        {JsonValue(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.text);
}

TEST(JsonWrite, EscapesControlsAndKeepsNonAsciiAsIs) {
    EXPECT_EQ(json_text(JsonValue("q\"b\\n\n\t\x01\x7f/é→")), "\"q\\\"b\\\\n\\n\\t\\u0001\x7f/é→\"");
    // Invalid UTF-8 cannot be JSON text: the byte becomes U+FFFD.
    EXPECT_EQ(json_text(JsonValue(std::string("a\xff"
                                              "b"))),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

// In the object form the keys may come in any order and unknown ones such as "extra" are skipped.
// A null note reads as no value, and the absent flag keeps its initial true.
TEST(JsonRead, RecordFromObjectOrArray) {
    const auto from_object = from_json_text<Sample>(R"({"count": 2, "extra": [1], "name": "x", "note": null})");
    ASSERT_TRUE(from_object) << from_object.error().message;
    EXPECT_EQ(from_object->name, "x");
    EXPECT_EQ(from_object->count, 2u);
    EXPECT_EQ(from_object->note, std::nullopt);
    EXPECT_TRUE(from_object->flag);

    const auto from_array = from_json_text<Sample>(R"(["y", 3, "n", false])");
    ASSERT_TRUE(from_array) << from_array.error().message;
    EXPECT_EQ(from_array->note, "n");
    EXPECT_FALSE(from_array->flag);

    // Trailing defaulted fields may be left out of the array.
    const auto short_array = from_json_text<Sample>(R"(["y", 3])");
    ASSERT_TRUE(short_array);
    EXPECT_TRUE(short_array->flag);
}

// A wrong kind of value is an "invalid type", a number of the right kind but out of range an
// "invalid value". So 5.0 fails by type for a u32 although it is whole, and 4294967296, one above
// the largest u32, fails by value.
TEST(JsonRead, ErrorTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"count": 1})", "missing field `name`"},
        {R"({"name": "x"})", "missing field `count`"},
        {R"(["x"])", "invalid length 1, expected struct Sample with 4 elements"},
        {R"(["x", 1, null, true, 5])", "invalid length 5, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample"},
        {R"(7)", "invalid type: integer `7`, expected struct Sample"},
        {R"(null)", "invalid type: null, expected struct Sample"},
        {R"({"name": 5, "count": 1})", "invalid type: integer `5`, expected a string"},
        {R"({"name": "x", "count": 5.0})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"name": "x", "count": 2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"name": "x", "count": "5"})", "invalid type: string \"5\", expected u32"},
        {R"({"name": "x", "count": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name": "x", "count": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name": "x", "count": true})", "invalid type: boolean `true`, expected u32"},
        {R"({"name": "x", "count": []})", "invalid type: sequence, expected u32"},
        {R"({"name": "x", "count": {}})", "invalid type: map, expected u32"},
        {R"({"name": "x", "count": 1, "flag": null})", "invalid type: null, expected a boolean"},
        // A value that fails to read is reported before a missing key.
        {R"({"count": "a"})", "invalid type: string \"a\", expected u32"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

// Takes each width at its limit or one past it: 2147483648 is one more than an i32 holds. An
// integer is accepted where a float is wanted, but a number in quotes is not.
TEST(JsonRead, IntegerWidthsAndFloats) {
    EXPECT_EQ(from_json_text<std::uint32_t>("4294967295").value(), 4294967295u);
    EXPECT_EQ(from_json_text<std::int32_t>("-2147483648").value(), INT32_MIN);
    EXPECT_EQ(from_json_text<std::int32_t>("2147483648").error().message,
              "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(from_json_text<std::uint16_t>("65536").error().message, "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(from_json_text<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
    EXPECT_EQ(from_json_text<double>("5").value(), 5.0);
    EXPECT_EQ(from_json_text<float>("0.1").value(), 0.1f);
    EXPECT_EQ(from_json_text<double>("\"5\"").error().message, "invalid type: string \"5\", expected f64");
}

TEST(JsonRead, ListsMapsAndOptionals) {
    EXPECT_EQ(from_json_text<std::vector<std::uint32_t>>("[1,2]").value(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(from_json_text<std::vector<std::uint32_t>>("{}").error().message,
              "invalid type: map, expected a sequence");
    EXPECT_EQ(from_json_text<std::vector<std::uint32_t>>("[1,-2]").error().message,
              "invalid value: integer `-2`, expected u32");
    // The extra parentheses keep the comma in std::map<std::string, int> from splitting the
    // macro's arguments.
    EXPECT_EQ((from_json_text<std::map<std::string, int>>(R"({"b":1,"a":2})").value()),
              (std::map<std::string, int>{{"a", 2}, {"b", 1}}));
    EXPECT_EQ((from_json_text<std::map<std::string, int>>("[]").error().message),
              "invalid type: sequence, expected a map");
    EXPECT_EQ(from_json_text<std::optional<std::string>>("null").value(), std::nullopt);
}

// A variant is written either as its bare name or as a map whose only key is the name and whose
// value is null. The answer is the position in the list of names, so "headphone" gives 1. Names
// match by exact case.
TEST(JsonRead, UnitVariantForms) {
    // Static, so that the lambda below can use the array without capturing it.
    static constexpr std::string_view names[] = {"room", "headphone"};
    const auto read = [](const char* text) { return read_unit_variant(parse_json(text).value(), names); };
    EXPECT_EQ(read(R"("headphone")").value(), 1u);
    EXPECT_EQ(read(R"({"room": null})").value(), 0u);
    EXPECT_EQ(read(R"("Room")").error().message, "unknown variant `Room`, expected `room` or `headphone`");
    EXPECT_EQ(read(R"({"x": null})").error().message, "unknown variant `x`, expected `room` or `headphone`");
    EXPECT_EQ(read(R"({"room": 1})").error().message, "invalid type: integer `1`, expected unit");
    EXPECT_EQ(read(R"({"room": null, "headphone": null})").error().message,
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read("3").error().message, "invalid type: integer `3`, expected string or map");

    static constexpr std::string_view three[] = {"a", "b", "c"};
    // Two names are joined by "or"; three are given as a list after "one of".
    EXPECT_EQ(unknown_variant("d", three).message, "unknown variant `d`, expected one of `a`, `b`, `c`");
}

TEST(JsonParse, DuplicateKeysRefusedOnlyWhereAsked) {
    const char* text = R"({"a": {"k": 1, "k": 2}, "b": [{"x": 1}, {"x": 2}]})";
    const auto last_wins = parse_json(text);
    ASSERT_TRUE(last_wins);
    EXPECT_EQ((*last_wins)["a"]["k"], 2);

    // The repeated key sits inside "a", so the refusal has to reach below the top level.
    EXPECT_EQ(parse_json(text, DuplicateKeys::Refuse).error().message, "duplicate field `k`");
    // Equal keys in different objects are not duplicates.
    EXPECT_TRUE(parse_json(R"({"x": {"x": 1}, "y": [{"x": 1}, {"x": 1}]})", DuplicateKeys::Refuse));
}

// An object of many keys, as a hostile catalog index may be: read whole in the order given,
// written back byte for byte, and refused at a key given twice, however far apart the two are
// and however deep the object.
TEST(JsonParse, ALargeObjectKeepsItsKeyOrderAndAKeyGivenTwiceIsStillRefused) {
    constexpr int kKeys = 100000;
    std::string members;
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i) {
        // 7919 shares no factor with 100000, so the products modulo kKeys run through k0, k7919,
        // k15838 and so on without repeating: every key is distinct. The largest product, 99999 *
        // 7919 = 791892081, still fits an int.
        keys.push_back("k" + std::to_string((i * 7919) % kKeys));
        // Each member's value is its own position in the text, which the loop over the parsed
        // object relies on.
        members += (i > 0 ? "," : "") + ("\"" + keys.back() + "\":" + std::to_string(i));
    }
    const std::string text = "{" + members + "}";

    const auto parsed = parse_json(text, DuplicateKeys::Refuse);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kKeys));
    std::size_t position = 0;
    for (auto it = parsed->begin(); it != parsed->end(); ++it, ++position) {
        ASSERT_EQ(it.key(), keys[position]);
        ASSERT_EQ(it.value(), position);
    }
    EXPECT_EQ(json_text(*parsed), text);
    EXPECT_EQ(parsed->at(keys[kKeys / 2]), kKeys / 2);

    // The first key again at the very end, at the top and inside a member.
    const std::string again = "{" + members + ",\"" + keys.front() + "\":-1}";
    // The big object is the second member here, so the repeated key lies one level down.
    const std::string nested = R"({"outer":1,"inner":)" + again + "}";
    for (const std::string* doubled : {&again, &nested}) {
        EXPECT_EQ(parse_json(*doubled, DuplicateKeys::Refuse).error().message,
                  "duplicate field `" + keys.front() + "`");
        // Where the last one wins, the key keeps its first place and takes the last value.
        const auto last_wins = parse_json(*doubled);
        ASSERT_TRUE(last_wins);
        // The loop runs over pointers so that comparing addresses tells which text is being read
        // and where its big object is.
        const JsonValue& object = doubled == &again ? *last_wins : (*last_wins)["inner"];
        ASSERT_EQ(object.size(), static_cast<std::size_t>(kKeys));
        EXPECT_EQ(object.begin().key(), keys.front());
        EXPECT_EQ(object.begin().value(), -1);
    }
}

// Covers an unclosed object, empty text, a trailing comma, text after the value, a bare NaN and a
// byte that is not UTF-8. The JSON library starts its own messages with "[json.exception", and
// that prefix must not reach the caller.
TEST(JsonParse, MalformedTextFailsWithAMessage) {
    for (const char* text : {"{", "", "[1,]", "{\"a\":1} x", "NaN", "\"\xff\""}) {
        const auto parsed = parse_json(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_FALSE(parsed.error().message.empty());
        EXPECT_FALSE(parsed.error().message.starts_with("[json.exception")) << parsed.error().message;
    }
}

}  // namespace
}  // namespace sonmerith::core
