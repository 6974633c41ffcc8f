// What a page sends, read as the desktop shell reads it: the command and its arguments taken
// over, arguments nested past the bound refused with the key named, anything else malformed.

#include "sonmerith/shell/page_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonmerith::shell {
namespace {

// {"command":"probe","args":{"flat":1,"deep":[[…1…]]}} with `depth` levels of brackets.
std::string message_nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
    std::string text = R"({"command":"probe","args":{"flat":1,"deep":)";
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text + "}}";
}

const std::string too_deep_text = "command `probe`: argument `deep` is invalid: nested deeper than 512 levels";

TEST(PageMessage, ArgumentsUpToTheBoundPassAndDeeperOnesAreRefusedWithTheirKey) {
    struct Case {
        std::size_t depth;
        std::string_view open, close;
        bool passes;
    };
    for (const Case& c : {Case{0, "", "", true}, Case{1, "[", "]", true}, Case{512, "[", "]", true},
                          Case{513, "[", "]", false}, Case{50000, "[", "]", false}, Case{512, R"({"a":)", "}", true},
                          Case{513, R"({"a":)", "}", false}, Case{50000, R"({"a":)", "}", false}}) {
        auto read = read_page_message(message_nested(c.depth, c.open, c.close));
        ASSERT_TRUE(read) << c.depth;
        EXPECT_EQ(read->command, "probe");
        EXPECT_EQ(read->args["flat"], 1) << c.depth;
        if (c.passes) {
            EXPECT_EQ(read->refusal, std::nullopt) << c.depth << " " << c.open;
            // Within the bound every later walk is safe, writing the arguments out included.
            EXPECT_FALSE(read->args.dump().empty());
        } else {
            EXPECT_EQ(read->refusal, too_deep_text) << c.depth << " " << c.open;
        }
    }
}

TEST(PageMessage, TheFirstTooDeepArgumentIsNamedAndEmptyContainersCountAsALevel) {
    const std::string five_hundred_thirteen_empty = std::string(512, '[') + "[]" + std::string(512, ']');
    auto read = read_page_message(R"({"command":"probe","args":{"ok":[[]],"first":)" + five_hundred_thirteen_empty +
                                  R"(,"second":)" + five_hundred_thirteen_empty + "}}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refusal, "command `probe`: argument `first` is invalid: nested deeper than 512 levels");
}

TEST(PageMessage, WhatIsNotAnInvocationIsMalformedAndOtherKeysAreLeftBehind) {
    const std::vector<std::string> texts = {"",
                                            "not json",
                                            "[]",
                                            "\"probe\"",
                                            R"({"args":{}})",
                                            R"({"command":1})",
                                            R"({"command":null,"args":{}})",
                                            std::string(50000, '[')};
    for (const std::string& text : texts) {
        auto read = read_page_message(text);
        ASSERT_FALSE(read) << text.substr(0, 40);
        EXPECT_EQ(read.error(), "malformed invocation");
    }
    // Arguments that are not an object are none; deep nesting elsewhere in the message is read
    // and dropped without a walk.
    auto read = read_page_message(R"({"command":"probe","args":[1],"extra":)" + std::string(50000, '[') +
                                  std::string(50000, ']') + "}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->args, Json::object());
    EXPECT_EQ(read->refusal, std::nullopt);
}

}  // namespace
}  // namespace sonmerith::shell
