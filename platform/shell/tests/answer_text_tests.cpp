// Answers given as JSON text: a link that only takes values receives the value the text holds.

#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/invoke.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace sonmerith::shell {
namespace {

// Overrides only the answer that takes a value, so JSON text has to be parsed before it can land
// in `answers`. The map is keyed by call id: a later answer to the same call would replace the
// earlier one.
class ValueOnlyLink final : public PageLink {
public:
    void answer(std::uint64_t call_id, Answer answer) override { answers[call_id] = std::move(answer); }
    std::expected<void, ShellError> channel_message(std::uint64_t, Json) override { return {}; }
    void event(std::uint64_t, std::string_view, const Json&) override {}
    std::map<std::uint64_t, Answer> answers;
};

TEST(AnswerText, ReachesAValueOnlyLinkAsTheValueItHolds) {
    auto link = std::make_shared<ValueOnlyLink>();
    Responder(link, 1, "capture_position").resolve_text(R"({"samples":[0.5,null,-1.0],"sr":48000})");
    ASSERT_TRUE(link->answers.contains(1));
    EXPECT_TRUE(link->answers[1].ok);
    EXPECT_EQ(link->answers[1].value, Json::parse(R"({"samples":[0.5,null,-1.0],"sr":48000})"));
    EXPECT_EQ(link->answers[1].value.begin().key(), "samples") << "keys keep their order";
}

// The text breaks off inside an array. Turning it into a failed answer uses up the one answer of
// the responder, so the later resolve(1) must be dropped: the stored value is still the error
// text, not 1.
TEST(AnswerText, AnswersOnceAndNeverAsValidWhenTheTextIsNotJson) {
    auto link = std::make_shared<ValueOnlyLink>();
    Responder responder(link, 2, "capture_position");
    responder.resolve_text("{\"samples\":[");
    responder.resolve(Json(1));
    ASSERT_EQ(link->answers.size(), 1u);
    EXPECT_FALSE(link->answers[2].ok);
    EXPECT_EQ(link->answers[2].value, "the answer was not valid JSON");
}

}  // namespace
}  // namespace sonmerith::shell
