// The hold routes on a real HTTP server on 127.0.0.1, with a stand-in for the bridge's invoke
// route that goes through the hold as the bridge's does, and a quit route that ends serving as
// the bridge's does.

#include "hold_routes.hpp"
#include "command_hold.hpp"

#include "sonmerith/shell/json.hpp"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sonmerith::shell::Json;
using sonmerith::uibridge::CommandHold;
using namespace std::chrono_literals;

// Each test gets a server on a port of its own, served from listening_, while requests come from
// the test's thread or from calls_. Handlers run on the server's threads, so ran_ is guarded by
// mutex_. A held call keeps its handler blocked until a release or the end of serving, which is
// why tests wait for the reported count before they act.
class BridgeHoldConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        sonmerith::uibridge::mount_hold_routes(server_, hold_);
        server_.Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) {
            const Json body = Json::parse(req.body);
            // Blocks here while the command is held. The turn lives until the handler returns, so
            // the call enters ran_ during its turn and ran_ shows the order in which released
            // calls ran.
            const auto turn = hold_.wait_turn(body["command"].get<std::string>());
            const std::string call = body["command"].get<std::string>() + "#" + std::to_string(body["n"].get<int>());
            {
                std::lock_guard lock(mutex_);
                ran_.push_back(call);
            }
            res.set_content(Json{{"ran", call}}.dump(), "application/json");
        });
        server_.Post("/quit", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
            // The handler has to return before its answer can go out, so the stopping happens on
            // another thread, which TearDown joins.
            quitter_ = std::thread([this] { sonmerith::uibridge::stop_serving(server_, hold_); });
        });
        // Binding first makes the port known before listen_after_bind, which blocks until the
        // server stops, goes to a thread of its own.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listening_ = std::async(std::launch::async, [this] { server_.listen_after_bind(); });
        until([this] { return server_.is_running(); }, "the server to listen");
    }

    // After a test that quit, the server has already stopped and only the waiting and joining are
    // left. Calls nobody collected are waited for here, before the members their threads use are
    // destroyed.
    void TearDown() override {
        if (server_.is_running()) sonmerith::uibridge::stop_serving(server_, hold_);
        // A server stuck on a held call would never come back: fail instead of hanging.
        EXPECT_EQ(listening_.wait_for(20s), std::future_status::ready) << "the server did not stop";
        if (quitter_.joinable()) quitter_.join();
        for (auto& call : calls_) call.get();
    }

    // {status, body} of one request (status 0: no answer).
    std::pair<int, Json> post(const std::string& path, const std::string& body) {
        // One client per request: concurrent calls share no connection, so a held one cannot delay
        // the others.
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30s);
        const auto res = client.Post(path, body, "application/json");
        if (!res) return {0, Json()};
        // With exceptions off, an answer that is not JSON becomes a discarded value, which fails
        // the caller's comparison instead of throwing.
        return {res->status, Json::parse(res->body, nullptr, false)};
    }

    Json held() {
        httplib::Client client("127.0.0.1", port_);
        const auto res = client.Get("/__bridge/hold");
        // No answer gives null, which equals no expected listing, so a polling caller tries again.
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }

    // Starts a call in the background; its answer comes from `answers()`.
    void call(const std::string& command, int n) {
        calls_.push_back(std::async(std::launch::async, [this, command, n] {
            return post("/invoke", Json{{"command", command}, {"n", n}}.dump());
        }));
    }

    // Waits (without judging time) until `expected` holds.
    void until(const std::function<bool()>& expected, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!expected()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited in vain for " << what;
            std::this_thread::sleep_for(5ms);
        }
    }

    bool waiting(const std::string& command, int n) {
        // Compares the whole listing, so it is true only when this command is the sole one held:
        // for set_level and 2 there must be exactly one entry, with the count 2.
        return held() == Json{{"held", Json::array({Json{{"command", command}, {"waiting", n}}})}};
    }

    std::vector<std::string> ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }

    // Blocks until every call has its answer and returns them in the order the calls were made,
    // not the order they ran. A future gives its result once, so the list is cleared; TearDown
    // would otherwise ask again.
    std::vector<Json> answers() {
        std::vector<Json> out;
        for (auto& call : calls_) {
            auto [status, body] = call.get();
            EXPECT_EQ(status, 200);
            out.push_back(body["ran"]);
        }
        calls_.clear();
        return out;
    }

    // Declared before the server and so destroyed after it, because the server's handlers refer to
    // it.
    CommandHold hold_;
    httplib::Server server_;
    int port_ = 0;
    std::future<void> listening_;
    std::thread quitter_;
    std::vector<std::future<std::pair<int, Json>>> calls_;
    std::mutex mutex_;
    std::vector<std::string> ran_;
};

TEST_F(BridgeHoldConcurrency, HeldCallsWaitWhileOthersGoOnAndRunInTheirOrderOnRelease) {
    EXPECT_EQ(post("/__bridge/hold", R"({"command":"set_level"})"), (std::pair{200, Json{{"ok", true}}}));
    // Each call is seen waiting before the next is made, so their order is known.
    for (int n = 1; n <= 3; ++n) {
        call("set_level", n);
        until([&] { return waiting("set_level", n); }, "the call to wait");
    }
    // Other commands, and the routes themselves, answer while those wait.
    EXPECT_EQ(post("/invoke", R"({"command":"status","n":1})"), (std::pair{200, Json{{"ran", "status#1"}}}));
    EXPECT_EQ(ran(), (std::vector<std::string>{"status#1"}));

    EXPECT_EQ(post("/__bridge/release", R"({"command":"set_level"})"),
              (std::pair{200, Json{{"ok", true}, {"released", 3}}}));
    EXPECT_EQ(answers(), (std::vector<Json>{"set_level#1", "set_level#2", "set_level#3"}));
    // answers() follows the order of calling whatever happened on the server; this log is what
    // shows the order of running.
    EXPECT_EQ(ran(), (std::vector<std::string>{"status#1", "set_level#1", "set_level#2", "set_level#3"}));
    EXPECT_EQ(held(), (Json{{"held", Json::array()}}));

    // Released, the command passes at once; held again, it waits again.
    EXPECT_EQ(post("/invoke", R"({"command":"set_level","n":4})"), (std::pair{200, Json{{"ran", "set_level#4"}}}));
    EXPECT_EQ(post("/__bridge/hold", R"({"command":"set_level"})").first, 200);
    call("set_level", 5);
    // The count is 1 again, not 4: the three released calls are no longer part of it.
    until([&] { return waiting("set_level", 1); }, "the call to wait");
    EXPECT_EQ(ran().back(), "set_level#4");
    EXPECT_EQ(post("/__bridge/release", R"({"command":"set_level"})").second["released"], 1);
    EXPECT_EQ(answers(), (std::vector<Json>{"set_level#5"}));
}

TEST_F(BridgeHoldConcurrency, RefusesWhatCannotBeDoneWithAClearText) {
    ASSERT_EQ(post("/__bridge/hold", R"({"command":"set_level"})").first, 200);
    struct Case {
        const char* path;
        const char* body;
        int status;
        const char* error;
    };
    // 409 is for a well-formed request that the current state rules out, 400 for a body without a
    // usable command: not JSON, the key absent, a number, an empty string.
    const Case cases[] = {
        {"/__bridge/hold", R"({"command":"set_level"})", 409, "set_level is already held"},
        {"/__bridge/release", R"({"command":"status"})", 409, "status is not held"},
        {"/__bridge/hold", "not json", 400, "the body must be {\"command\": name}"},
        {"/__bridge/hold", R"({"name":"set_level"})", 400, "the body must be {\"command\": name}"},
        {"/__bridge/release", R"({"command":7})", 400, "the body must be {\"command\": name}"},
        {"/__bridge/release", R"({"command":""})", 400, "the body must be {\"command\": name}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post(c.path, c.body), (std::pair{c.status, Json{{"ok", false}, {"error", c.error}}}))
            << c.path << " " << c.body;
    }
    // The refusals changed nothing: still held once, and one release lets it go.
    EXPECT_EQ(held(), (Json{{"held", Json::array({Json{{"command", "set_level"}, {"waiting", 0}}})}}));
    // A release ends the hold even with no call waiting, so it succeeds with 0 here and the next
    // one is refused.
    EXPECT_EQ(post("/__bridge/release", R"({"command":"set_level"})"),
              (std::pair{200, Json{{"ok", true}, {"released", 0}}}));
    EXPECT_EQ(post("/__bridge/release", R"({"command":"set_level"})"),
              (std::pair{409, Json{{"ok", false}, {"error", "set_level is not held"}}}));
}

TEST_F(BridgeHoldConcurrency, QuittingWithHeldCallsLetsThemFinishAndStops) {
    ASSERT_EQ(post("/__bridge/hold", R"({"command":"set_level"})").first, 200);
    ASSERT_EQ(post("/__bridge/hold", R"({"command":"select"})").first, 200);
    call("set_level", 1);
    call("set_level", 2);
    // Arrays compare in order: select is listed first although it was held second, and it appears
    // even with no call waiting.
    const Json both_wait{{"held", Json::array({Json{{"command", "select"}, {"waiting", 0}},
                                               Json{{"command", "set_level"}, {"waiting", 2}}})}};
    until([&] { return held() == both_wait; }, "both calls to wait");
    EXPECT_EQ(post("/quit", "{}").first, 200);
    // Fatal, because answers() would block on calls that are still held.
    ASSERT_EQ(listening_.wait_for(20s), std::future_status::ready) << "the server waited on held calls";
    EXPECT_EQ(answers(), (std::vector<Json>{"set_level#1", "set_level#2"}));
    // Nothing can be held once quitting has begun.
    EXPECT_EQ(hold_.hold("select"),
              std::unexpected(std::string("the bridge is quitting: nothing can be held any more")));
    EXPECT_TRUE(hold_.held().empty());
}

}  // namespace
