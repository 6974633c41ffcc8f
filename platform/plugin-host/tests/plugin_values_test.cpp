// The reference-counted values that cross the plug-in boundary.

#include "sonmerith/pluginhost/plugin_values.h"
#include "sonmerith/pluginhost/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sonmerith::pluginhost {
namespace {

TEST(PlugInValues, TextsKeepTheirBytesAndCompareByKindAndContent) {
    Value a = Value::string("sonmerith.audio");
    // Only the first 15 bytes are taken, which cuts the literal down to "sonmerith.audio", equal
    // to the text of a.
    Value b = Value::adopt(splug_string_create_with_length("sonmerith.audio-extra", 15));
    Value upper = Value::string("SONMERITH.AUDIO");
    Value url = Value::adopt(splug_url_create_for_path("/tmp/Icon.icns"));
    EXPECT_TRUE(splug_text_equal(a.get(), b.get()));
    EXPECT_FALSE(splug_text_equal(a.get(), upper.get()));
    EXPECT_EQ(url.kind(), SPLUG_VALUE_URL);
    // The path's own leading slash becomes the third one after the scheme.
    EXPECT_EQ(url.text(), "file:///tmp/Icon.icns");
    EXPECT_FALSE(splug_text_equal(url.get(), Value::string("file:///tmp/Icon.icns").get())) << "a URL is not a string";
    // An embedded NUL is content: the stored length decides where a text ends, not the first zero
    // byte.
    EXPECT_EQ(Value::string(std::string("a\0b", 3)).text(), std::string("a\0b", 3));
    EXPECT_EQ(splug_string_create(nullptr), nullptr);
    EXPECT_EQ(splug_text(Value::integer(1).get()), nullptr);
}

TEST(PlugInValues, NumbersReadAsInt32SaturateTruncateAndMapNaNToZero) {
    struct Case {
        Value number;
        std::int32_t expected;
    };
    // Both 2^40 cases lie outside the 32-bit range and clamp to its nearer end, while 0.9 and -2.7
    // lose their fraction toward zero, giving 0 and -2.
    const Case cases[] = {
        {Value::integer(0), 0},
        {Value::integer(-7), -7},
        {Value::integer(std::int64_t{1} << 40), std::numeric_limits<std::int32_t>::max()},
        {Value::integer(-(std::int64_t{1} << 40)), std::numeric_limits<std::int32_t>::min()},
        {Value::real(0.9), 0},
        {Value::real(-2.7), -2},
        {Value::real(1e20), std::numeric_limits<std::int32_t>::max()},
        {Value::real(-std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::min()},
        {Value::real(std::nan("")), 0},
    };
    for (const Case& c : cases) {
        // No case expects 12345, so a read that succeeds without writing its result is caught.
        std::int32_t got = 12345;
        EXPECT_TRUE(splug_number_get_int32(c.number.get(), &got));
        EXPECT_EQ(got, c.expected);
    }
    std::int32_t untouched = 5;
    // A boolean keeps its 0 or 1 in the integer field that numbers use too, so only the kind check
    // refuses it here.
    EXPECT_FALSE(splug_number_get_int32(Value::boolean(true).get(), &untouched));
    EXPECT_FALSE(splug_number_get_int32(nullptr, &untouched));
    // Failed reads leave the caller's variable as it was.
    EXPECT_EQ(untouched, 5);
    double real = 0;
    EXPECT_TRUE(splug_number_get_real(Value::integer(3).get(), &real));
    EXPECT_EQ(real, 3.0);
    // Starts as true so that reading false visibly changes it.
    bool flag = true;
    EXPECT_TRUE(splug_boolean_get(Value::boolean(false).get(), &flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(splug_boolean_get(Value::integer(1).get(), &flag));
}

TEST(PlugInValues, ReferenceCountsAndImmortalConstants) {
    // This constant lives in static storage, not on the heap, so releasing it must never reach a
    // free.
    static const splug_value constant = SPLUG_CONSTANT_STRING("fixed");
    EXPECT_EQ(splug_retain_count(&constant), SPLUG_VALUE_IMMORTAL);
    splug_release(splug_retain(&constant));
    // A release without a matching retain; on a counted value it would use up a reference, here
    // the count stays put.
    splug_release(&constant);
    EXPECT_EQ(splug_retain_count(&constant), SPLUG_VALUE_IMMORTAL);
    EXPECT_EQ(std::string(splug_text(&constant)), "fixed");
    EXPECT_EQ(splug_retain_count(splug_boolean(true)), SPLUG_VALUE_IMMORTAL);

    Value owned = Value::string("counted");
    EXPECT_EQ(splug_retain_count(owned.get()), 1U);
    {
        Value copy = owned;
        EXPECT_EQ(splug_retain_count(owned.get()), 2U);
        // Moving hands over the reference that copy held, so the count stays at 2, and leaving the
        // scope gives back just one.
        Value moved = std::move(copy);
        EXPECT_EQ(splug_retain_count(owned.get()), 2U);
    }
    EXPECT_EQ(splug_retain_count(owned.get()), 1U);
    splug_release(nullptr);
    EXPECT_EQ(splug_retain(nullptr), nullptr);
}

}  // namespace
}  // namespace sonmerith::pluginhost
