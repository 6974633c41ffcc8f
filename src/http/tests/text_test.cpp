#include "sonmerith/http/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonmerith::http {
namespace {

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachIllFormedPartByOneReplacementCharacter) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::string r = "\uFFFD";
    for (const auto& c : std::vector<Case>{
             {"", ""},
             {"{\"build\": 7}", "{\"build\": 7}"},
             {"\u00e9\u20ac\U0001F50A\u2014", "\u00e9\u20ac\U0001F50A\u2014"},  // 2, 3 and 4-byte forms
             {std::string("a\0b", 3), std::string("a\0b", 3)},
             {"a\xFF"
              "b",
              "a" + r + "b"},                  // a byte that never starts a sequence
             {"\x80\x80", r + r},                           // stray continuation bytes
             {"\xC0\xAF", r + r},                           // overlong two-byte form
             {"\xE0\x80\xAF", r + r + r},                   // overlong three-byte form
             {"\xED\xA0\x80", r + r + r},                   // a surrogate
             {"\xF4\x90\x80\x80", r + r + r + r},           // above U+10FFFF
             {"\xE2\x82"
              "x",
              r + "x"},                     // cut short: one replacement
             {"\xF0\x9F\x94", r},                           // cut short by the end
             {"\xE2\x82\xE2\x82\xAC", r + "\u20ac"},        // resumes at the byte that broke it
         }) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << ::testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace sonmerith::http
