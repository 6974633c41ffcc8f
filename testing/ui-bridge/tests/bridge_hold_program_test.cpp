// The hold routes on the real bridge: a held call never reaches the program (nor its UI thread,
// which goes on answering other calls) until it is released, and a bridge told to quit while a
// call is held ends instead of waiting on it. Built where the bridge is (the plain build).

#ifdef SONMERITH_UI_BRIDGE_PROGRAM

#include "bridge_child.hpp"

#include "sonmerith/shell/json.hpp"

#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using sonmerith::shell::Json;
using sonmerith::uibridge::test::BridgeChild;
using namespace std::chrono_literals;

class BridgeHoldIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = bridge_.port();
        ASSERT_GT(port_, 0) << bridge_.output();
    }

    std::pair<int, Json> request(const std::string& method, const std::string& path, const Json& body = Json()) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60s);
        const auto res = method == "GET" ? client.Get(path) : client.Post(path, body.dump(), "application/json");
        if (!res) return {0, Json()};
        return {res->status, Json::parse(res->body, nullptr, false)};
    }

    std::future<std::pair<int, Json>> invoke_later(const std::string& command) {
        return std::async(std::launch::async, [this, command] {
            return request("POST", "/__bridge/invoke",
                           Json{{"document", "test"}, {"command", command}, {"args", Json::object()}});
        });
    }

    void until_waiting(const std::string& command, int waiting) {
        const Json expected{{"held", Json::array({Json{{"command", command}, {"waiting", waiting}}})}};
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (request("GET", "/__bridge/hold").second != expected) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the call never waited";
            std::this_thread::sleep_for(10ms);
        }
    }

    // A page's call numbered `seq`, sent on a thread of its own.
    std::future<std::pair<int, Json>> page_call_later(const std::string& command, int seq) {
        return std::async(std::launch::async, [this, command, seq] {
            return request("POST", "/__bridge/invoke",
                           Json{{"document", "page"}, {"seq", seq}, {"command", command}, {"args", Json::object()}});
        });
    }

    // Until the bridge has `command` under way at `stage`.
    void until_under_way(const std::string& command, const std::string& stage) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const Json pending = request("GET", "/__bridge/pending").second;
            for (const auto& call : pending["calls"]) {
                if (call["command"] == command && call["stage"] == stage) return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << command << " never reached " << stage;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::vector<std::string> logged() {
        std::vector<std::string> out;
        for (const auto& call : request("GET", "/__bridge/invocations").second) out.push_back(call["command"]);
        return out;
    }

    BridgeChild bridge_;
    int port_ = 0;
};

TEST_F(BridgeHoldIntegration, AHeldCallReachesTheProgramOnlyOnceReleased) {
    ASSERT_EQ(request("POST", "/__bridge/hold", Json{{"command", "systemwide_status"}}).first, 200);
    auto held = invoke_later("systemwide_status");
    until_waiting("systemwide_status", 1);
    // The program's UI thread goes on answering other calls meanwhile.
    const auto other = request(
        "POST", "/__bridge/invoke",
        Json{{"document", "test"}, {"command", "systemwide_get_current_default_output"}, {"args", Json::object()}});
    EXPECT_EQ(other, (std::pair{200, Json{{"ok", true}, {"value", "builtin.out"}}}));
    EXPECT_EQ(logged(), std::vector<std::string>{"systemwide_get_current_default_output"});

    EXPECT_EQ(request("POST", "/__bridge/release", Json{{"command", "systemwide_status"}}),
              (std::pair{200, Json{{"ok", true}, {"released", 1}}}));
    const auto [status, answer] = held.get();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(logged(), (std::vector<std::string>{"systemwide_get_current_default_output", "systemwide_status"}));
}

// As the desktop shell takes a page's messages: in the order the page made its calls, whatever
// order their requests come in; a held one lets the next go, and a lost one, or one made before
// the page started leaving, is not waited for.
TEST_F(BridgeHoldIntegration, APagesCallsStartInTheOrderItMadeThem) {
    // The page's second call comes first and waits for the first. Its command is held as well, so
    // that once it may start it waits where the test sees it, and reaches the program (and the
    // log, which records calls as they are answered) only after the first one's answer.
    ASSERT_EQ(request("POST", "/__bridge/hold", Json{{"command", "systemwide_status"}}).first, 200);
    auto second = page_call_later("systemwide_status", 2);
    until_under_way("systemwide_status", "queued");
    EXPECT_EQ(request("GET", "/__bridge/hold").second,
              (Json{{"held", Json::array({Json{{"command", "systemwide_status"}, {"waiting", 0}}})}}));
    const auto first = request("POST", "/__bridge/invoke",
                               Json{{"document", "page"},
                                    {"seq", 1},
                                    {"command", "systemwide_get_current_default_output"},
                                    {"args", Json::object()}});
    EXPECT_EQ(first, (std::pair{200, Json{{"ok", true}, {"value", "builtin.out"}}}));
    until_waiting("systemwide_status", 1);
    EXPECT_EQ(logged(), std::vector<std::string>{"systemwide_get_current_default_output"});
    EXPECT_EQ(request("POST", "/__bridge/release", Json{{"command", "systemwide_status"}}).first, 200);
    EXPECT_EQ(second.get().first, 200);
    EXPECT_EQ(logged(), (std::vector<std::string>{"systemwide_get_current_default_output", "systemwide_status"}));

    ASSERT_EQ(request("POST", "/__bridge/hold", Json{{"command", "systemwide_driver_status"}}).first, 200);
    auto held = page_call_later("systemwide_driver_status", 3);
    until_waiting("systemwide_driver_status", 1);
    EXPECT_EQ(page_call_later("systemwide_status", 4).get().first, 200);
    auto after_lost = page_call_later("systemwide_get_current_default_output", 6);
    until_under_way("systemwide_get_current_default_output", "queued");
    EXPECT_EQ(request("POST", "/__bridge/lost", Json{{"document", "page"}, {"seq", 5}}).first, 200);
    EXPECT_EQ(after_lost.get().first, 200);
    // A page that leaves: what it made before may never come.
    auto after_leaving = page_call_later("systemwide_status", 9);
    until_under_way("systemwide_status", "queued");
    EXPECT_EQ(request("POST", "/__bridge/leaving", Json{{"document", "page"}, {"through", 8}}).first, 200);
    EXPECT_EQ(after_leaving.get().first, 200);
    EXPECT_EQ(request("POST", "/__bridge/release", Json{{"command", "systemwide_driver_status"}}).first, 200);
    EXPECT_EQ(held.get().first, 200);
    EXPECT_EQ(logged(), (std::vector<std::string>{"systemwide_get_current_default_output", "systemwide_status",
                                                  "systemwide_status", "systemwide_get_current_default_output",
                                                  "systemwide_status", "systemwide_driver_status"}));
}

TEST_F(BridgeHoldIntegration, QuittingWithAHeldCallEndsTheBridge) {
    ASSERT_EQ(request("POST", "/__bridge/hold", Json{{"command", "systemwide_status"}}).first, 200);
    auto held = invoke_later("systemwide_status");
    until_waiting("systemwide_status", 1);
    EXPECT_EQ(request("POST", "/__bridge/quit").first, 200);
    EXPECT_EQ(bridge_.exit_code(30s), std::optional<int>(0)) << bridge_.output();
    // The held call was let through rather than left hanging.
    EXPECT_EQ(held.get().first, 200);
}

}  // namespace

#endif
