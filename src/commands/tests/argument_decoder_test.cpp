// Reading command arguments: strict widths, null as absent for optional values and as missing
// for required ones, the first bad argument in the row's order reported alone.

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/shell/errors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sonmerith::commands::test {
namespace {

using shell::Json;

Json args(std::string_view text) { return Json::parse(text); }

// One required value of type T under key "v": what it decodes to, or the reason it failed.
template <typename T>
std::expected<T, std::string> required_one(std::string_view text) {
    const Json json = args(text);
    T value{};
    ArgumentDecoder decoder(json);
    decoder.required("v", value);
    // Checking the key here means that each refusal in the tests below also proves that the right
    // argument was named.
    if (decoder.failure()) {
        EXPECT_EQ(decoder.failure()->key, "v");
        return std::unexpected(decoder.failure()->reason);
    }
    return value;
}

TEST(ArgumentDecoder, IntegersRefuseFloatLiteralsAndValuesOutsideTheirWidth) {
    EXPECT_EQ(required_one<std::int32_t>(R"({"v": 5})"), 5);
    EXPECT_EQ(required_one<std::int32_t>(R"({"v": -7})"), -7);
    // The spelling of the literal decides, not its value: 5.0 and 1e2 are whole numbers, yet both
    // are floating point in JSON and so are refused.
    EXPECT_EQ(required_one<std::int32_t>(R"({"v": 5.0})"),
              std::unexpected(std::string("invalid type: floating point `5.0`, expected i32")));
    EXPECT_FALSE(required_one<std::int32_t>(R"({"v": 1e2})"));
    // One past the largest signed 32-bit value, 2147483647, so it is refused and not wrapped to a
    // negative number.
    EXPECT_FALSE(required_one<std::int32_t>(R"({"v": 2147483648})"));
    EXPECT_FALSE(required_one<std::int32_t>(R"({"v": "5"})"));
    // The largest value 32 unsigned bits can hold is still accepted; below, -1 is refused for its
    // value, not its type.
    EXPECT_EQ(required_one<std::uint32_t>(R"({"v": 4294967295})"), 4294967295U);
    EXPECT_EQ(required_one<std::uint32_t>(R"({"v": -1})"),
              std::unexpected(std::string("invalid value: integer `-1`, expected u32")));
}

TEST(ArgumentDecoder, FloatsThatDoNotFitTheirWidthAreRefused) {
    EXPECT_EQ(required_one<float>(R"({"v": -12.5})"), -12.5f);
    EXPECT_EQ(required_one<float>(R"({"v": 3})"), 3.0f) << "an integer literal is a number like any other";
    // The largest float is about 3.4e38, so 1e39 would turn into infinity. The same literal fits a
    // double, as checked further down.
    const auto too_large = required_one<float>(R"({"v": 1e39})");
    ASSERT_FALSE(too_large);
    // Only the start and the end of the reason are pinned, which leaves the spelling of the number
    // between them open.
    EXPECT_TRUE(too_large.error().starts_with("invalid value: floating point `")) << too_large.error();
    EXPECT_TRUE(too_large.error().ends_with("`, expected f32")) << too_large.error();
    EXPECT_EQ(required_one<double>(R"({"v": 1e39})"), 1e39);
    EXPECT_FALSE(required_one<double>(R"({"v": "4.5"})"));
}

TEST(ArgumentDecoder, BooleansAreJsonBooleans) {
    EXPECT_EQ(required_one<bool>(R"({"v": true})"), true);
    EXPECT_EQ(required_one<bool>(R"({"v": "true"})"),
              std::unexpected(std::string("invalid type: string \"true\", expected a boolean")));
    EXPECT_FALSE(required_one<bool>(R"({"v": 1})"));
}

TEST(ArgumentDecoder, AnOutputIsAnObjectOrAThreeElementArray) {
    const core::OutputSel usb{"usb", 2, 3};
    EXPECT_EQ(required_one<core::OutputSel>(R"({"v": {"device_uid": "usb", "ch_l": 2, "ch_r": 3}})"), usb);
    // The array form goes by position: the device uid, then the left and the right channel.
    EXPECT_EQ(required_one<core::OutputSel>(R"({"v": ["usb", 2, 3]})"), usb);
    // A missing part is not filled in with a default, in the array form or in the object form
    // below.
    EXPECT_FALSE(required_one<core::OutputSel>(R"({"v": ["usb", 2]})"));
    EXPECT_FALSE(required_one<core::OutputSel>(R"({"v": {"device_uid": "usb", "ch_l": 2}})"));
}

TEST(ArgumentDecoder, RequiredArgumentsRefuseAbsenceAndNull) {
    // An absent key and an explicit null must give the same reason, so a caller cannot tell them
    // apart.
    for (const char* text : {R"({})", R"({"v": null})"}) {
        EXPECT_EQ(required_one<std::string>(text), std::unexpected(std::string(shell::missing_argument_reason)))
            << text;
    }
}

TEST(ArgumentDecoder, OptionalArgumentsTakeNullAsAbsent) {
    for (const char* text : {R"({})", R"({"v": null})"}) {
        const Json json = args(text);
        // Starting from 9 shows that the decoder clears the value; one that merely skipped an
        // absent key would leave the 9 behind.
        std::optional<std::uint32_t> value = 9;
        ArgumentDecoder decoder(json);
        decoder.optional("v", value);
        EXPECT_FALSE(decoder.failure()) << text;
        EXPECT_FALSE(value.has_value()) << text;
    }
    // Optional covers absence, not a wrong value: a key that is present but does not fit is still
    // a failure.
    const Json bad = args(R"({"v": -1})");
    std::optional<std::uint32_t> value;
    ArgumentDecoder decoder(bad);
    decoder.optional("v", value);
    ASSERT_TRUE(decoder.failure());
    EXPECT_EQ(decoder.failure()->key, "v");
}

TEST(ArgumentDecoder, OnlyTheFirstBadArgumentInTheRowsOrderIsReported) {
    // Both a and b are bad, a float for an integer and a string for a boolean, and c comes first
    // in the text. The report names a because the chain below asks for it first.
    const Json json = args(R"({"c": "x", "a": 1.5, "b": "y", "extra": [1, 2]})");
    std::int32_t a = 0;
    bool b = false;
    std::string c;
    ArgumentDecoder decoder(json);
    decoder.required("a", a).required("b", b).required("c", c);
    ASSERT_TRUE(decoder.failure());
    EXPECT_EQ(decoder.failure()->key, "a");
    // c holds a valid string in the input, so its staying empty shows that reading stopped at a.
    EXPECT_EQ(c, "") << "arguments after the first bad one are not read";

    const Json good = args(R"({"c": "x", "a": 1, "b": true, "extra": [1, 2]})");
    ArgumentDecoder accepting(good);
    accepting.required("a", a).required("b", b).required("c", c);
    EXPECT_FALSE(accepting.failure()) << "keys the command does not take are ignored";
    EXPECT_EQ(c, "x");
}

TEST(ArgumentDecoder, UnsignedLevelsSaturateIntoTheExecutorsSignedWidth) {
    EXPECT_EQ(saturated_level(0), 0);
    EXPECT_EQ(saturated_level(7), 7);
    // The largest signed value passes unchanged, and one more is held at that limit. A plain
    // conversion of 2147483648 to 32 signed bits would come out as -2147483648.
    EXPECT_EQ(saturated_level(2147483647U), 2147483647);
    EXPECT_EQ(saturated_level(2147483648U), 2147483647);
    EXPECT_EQ(saturated_level(4294967295U), 2147483647);
}

}  // namespace
}  // namespace sonmerith::commands::test
