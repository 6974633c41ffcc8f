// The relay between browser documents and one headless shell page: what a command sends on a
// document's channel and what its listeners hear reach that document's stream once each, in
// order, whichever thread sends; the page keeps no history for anyone to copy.

#include "page_relay.hpp"

#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::uibridge {
namespace {

using namespace std::chrono_literals;
using shell::headless::HeadlessShell;
using shell::headless::Page;

shell::AppConfig relay_config() {
    shell::AppConfig config;
    config.product_name = "Sonmerith";
    config.version = "1.0.0";
    config.identifier = "sonmerith.relay-test";
    shell::WindowSpec main;
    main.label = "main";
    main.title = "Test";
    main.page = "index.html";
    config.windows = {main};
    std::vector<shell::GrantRow> rows;
    for (const char* operation : {"event.listen", "event.unlisten"}) {
        rows.push_back({operation, shell::PageOrigin::AppPages, {*shell::LabelPattern::parse("main")}});
    }
    config.grant = shell::Grant(std::move(rows));
    return config;
}

class PageRelayConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        shell::ShellHooks hooks;
        // "count" sends {"n": 0 … count − 1} on its channel from a thread of the blocking pool,
        // then answers.
        hooks.invoke = [this](shell::Invocation call) -> std::optional<shell::Invocation> {
            auto channel = shell::channel_argument(call, "on_event");
            if (!channel) {
                call.responder.reject(shell::Json(channel.error()));
                return std::nullopt;
            }
            const int count = call.args.value("count", 0);
            tasks_.spawn_blocking(
                [channel = *channel, count] {
                    for (int n = 0; n < count; ++n) {
                        if (!channel.send(shell::Json{{"n", n}})) return false;
                    }
                    return true;
                },
                [call = std::make_shared<shell::Invocation>(std::move(call))](runtime::TaskResult<bool> sent) {
                    call->responder.resolve(shell::Json(sent.value_or(false)));
                });
            return std::nullopt;
        };
        shell_.start(std::move(hooks));
        page_ = shell_.driver().open_page();
        relay_ = std::make_unique<PageRelay>(page_);
    }

    // Reads `document`'s stream from `from` until `count` items have come.
    std::vector<shell::Json> read(const std::string& document, std::size_t count, std::size_t from = 0) {
        std::vector<shell::Json> items;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (items.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (const auto& text : relay_->items_from(document, from + items.size(), 1s)) {
                items.push_back(shell::Json::parse(*text));
            }
        }
        return items;
    }

    shell::Json count_on(const std::string& document, std::uint64_t channel, int count) {
        return relay_->invoke(document, "count",
                              shell::Json{{"on_event", shell::Json{{"sonmerith_channel", channel}}}, {"count", count}});
    }

    runtime::Runtime tasks_;
    HeadlessShell shell_{relay_config(), {"sonmerith"}};
    std::shared_ptr<Page> page_;
    std::unique_ptr<PageRelay> relay_;
};

TEST_F(PageRelayConcurrency, EachMessageReachesItsDocumentsStreamOnceInOrderAndThePageKeepsNone) {
    constexpr int count = 2000;
    // Two documents at once, each counting on a channel it numbers 7.
    auto other = std::async(std::launch::async, [this] { return count_on("other", 7, count); });
    EXPECT_EQ(count_on("doc", 7, count), (shell::Json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(other.get(), (shell::Json{{"ok", true}, {"value", true}}));

    for (const std::string document : {"doc", "other"}) {
        const auto items = read(document, count);
        ASSERT_EQ(items.size(), static_cast<std::size_t>(count)) << document;
        for (int n = 0; n < count; ++n) {
            ASSERT_EQ(items[static_cast<std::size_t>(n)],
                      (shell::Json{{"kind", "channel"}, {"id", 7}, {"payload", shell::Json{{"n", n}}}}))
                << document << " item " << n;
        }
        // Nothing more, and a stream that starts later reads the same items from the start.
        EXPECT_TRUE(relay_->items_from(document, count, 0ms).empty()) << document;
        EXPECT_EQ(read(document, count), items) << document;
    }
    EXPECT_TRUE(relay_->items_from("nobody", 0, 0ms).empty());

    // The shell page handed every message over and kept none of them.
    for (const auto& call : relay_->invocations()) {
        const auto shell_channel = call["args"]["on_event"]["sonmerith_channel"].get<std::uint64_t>();
        EXPECT_TRUE(page_->channel_messages(shell_channel).empty()) << call.dump();
    }
}

TEST_F(PageRelayConcurrency, EventsReachTheListeningDocumentUnderItsOwnListenerId) {
    const auto listened = relay_->invoke("doc", "event.listen", shell::Json{{"event", "progress"}});
    ASSERT_EQ(listened["ok"], true) << listened.dump();
    const auto id = listened["value"].get<std::uint64_t>();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(shell_.emit("progress", shell::Json(i)).has_value());
    const auto items = read("doc", 3);
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[static_cast<std::size_t>(i)],
                  (shell::Json{{"kind", "event"}, {"id", id}, {"name", "progress"}, {"payload", i}}));
    }
    EXPECT_TRUE(relay_->items_from("other", 0, 0ms).empty());
    EXPECT_TRUE(page_->events(id).empty());
}

}  // namespace
}  // namespace sonmerith::uibridge
