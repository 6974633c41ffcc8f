/*
 * Fixes which byte strings count as UTF-8 and how env_text reads a variable: unset or malformed
 * text gives no value, while an empty variable gives an empty string.
 */
#include "sonmerith/core/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace sonmerith::core {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesMalformed) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // A hex escape takes in every hex digit after it, so the space following \x94 is needed to
    // keep the "e" of "em" out of it.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xE2\x80\x94 em dash", true},
        {"\xF0\x9F\x8E\xA7", true},          // U+1F3A7
        {"\xC0\xAF", false},                 // overlong '/'
        {"\xED\xA0\x80", false},             // surrogate
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xE2\x80", false},                 // truncated
        {"\x80", false},                     // lone continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// The environment belongs to the whole process, so the variable is unset at the end as well.
TEST(EnvText, UnsetAndInvalidTextReadAsAbsent) {
    ::unsetenv("SONMERITH_TEST_ENV");
    EXPECT_FALSE(env_text("SONMERITH_TEST_ENV").has_value());
    ::setenv("SONMERITH_TEST_ENV", "1", 1);
    EXPECT_EQ(env_text("SONMERITH_TEST_ENV"), "1");
    ::setenv("SONMERITH_TEST_ENV", "", 1);
    EXPECT_EQ(env_text("SONMERITH_TEST_ENV"), "");
    ::setenv("SONMERITH_TEST_ENV", "\xFF", 1);
    EXPECT_FALSE(env_text("SONMERITH_TEST_ENV").has_value());
    ::unsetenv("SONMERITH_TEST_ENV");
}

}  // namespace
}  // namespace sonmerith::core
