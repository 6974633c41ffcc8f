// The pieces of the entry and the supervision that need no running program.

#include "sonmerith/app/console.hpp"
#include "sonmerith/app/nonce.hpp"
#include "sonmerith/app/program.hpp"
#include "sonmerith/testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>

namespace sonmerith::app::test {
namespace {

using sonmerith::testing::ScopedEnv;

struct SwitchCase {
    std::string name;
    // nullopt stands for a variable that is not set, which is a different case from an empty one.
    std::optional<std::string> before;
    std::string after;
    friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
};

class SystemwideSwitch : public ::testing::TestWithParam<SwitchCase> {};

// The result is read back through getenv, because the switch is settled in the process's own
// environment.
TEST_P(SystemwideSwitch, IsLeftAloneWhenTextAndBecomesOnOtherwise) {
    ScopedEnv flag("SONMERITH_SYSTEMWIDE", GetParam().before);
    ASSERT_TRUE(settle_systemwide_switch().has_value());
    const char* now = std::getenv("SONMERITH_SYSTEMWIDE");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(std::string(now), GetParam().after);
}

// An empty value counts as text and stays empty. The bytes ff fe are not valid UTF-8, so that
// value is replaced by "1" just as an unset one is.
INSTANTIATE_TEST_SUITE_P(, SystemwideSwitch,
                         ::testing::Values(SwitchCase{"Zero", "0", "0"}, SwitchCase{"False", "false", "false"},
                                           SwitchCase{"OtherText", "maybe", "maybe"}, SwitchCase{"Empty", "", ""},
                                           SwitchCase{"Unset", std::nullopt, "1"},
                                           SwitchCase{"NotText", std::string("\xff\xfe"), "1"}),
                         [](const auto& test_case) { return test_case.param.name; });

TEST(SidecarNonce, Is32LowercaseHexDigitsNewEveryTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto nonce = make_nonce();
        ASSERT_TRUE(nonce.has_value());
        EXPECT_TRUE(std::regex_match(*nonce, std::regex("[0-9a-f]{32}"))) << *nonce;
        seen.insert(*nonce);
    }
    // The set drops duplicates, so 64 entries after 64 rounds mean that no nonce came twice.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ConsoleText, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(lenient_text("plain"), "plain");
    EXPECT_EQ(lenient_text("caf\xc3\xa9"), "caf\xc3\xa9");
    // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would
    // be read as one escape.
    EXPECT_EQ(lenient_text("a\xff"
                           "b"),
              "a\uFFFD"
              "b");
    EXPECT_EQ(lenient_text("\xc3"), "\uFFFD");               // cut short
    // ed a0 80 would encode U+D800, which UTF-8 forbids, and each of its three bytes is replaced
    // separately.
    EXPECT_EQ(lenient_text("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
    // Whole seconds print without a fraction, so 75000 ms is "75" and not "75.0".
    EXPECT_EQ(seconds_text(std::chrono::milliseconds(75'000)), "75");
    EXPECT_EQ(seconds_text(std::chrono::milliseconds(500)), "0.5");
}

}  // namespace
}  // namespace sonmerith::app::test
