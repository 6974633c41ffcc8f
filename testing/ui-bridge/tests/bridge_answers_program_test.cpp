// The real bridge's answers go out as they are, whatever encodings the client accepts: a
// browser accepts brotli, and compressing a position capture's answer (megabytes of samples)
// took the bridge far longer than the capture itself. Built where the bridge is (the plain
// build).

#ifdef SONMERITH_UI_BRIDGE_PROGRAM

#include "bridge_child.hpp"

#include "sonmerith/shell/json.hpp"

#include <httplib.h>

#include <chrono>
#include <string>

namespace {

using sonmerith::shell::Json;
using sonmerith::uibridge::test::BridgeChild;
using namespace std::chrono_literals;

TEST(BridgeAnswersIntegration, GoOutUncompressedToAClientThatAcceptsCompression) {
    BridgeChild bridge;
    const int port = bridge.port();
    ASSERT_GT(port, 0) << bridge.output();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60s);
    client.set_decompress(false);
    const httplib::Headers accepts{{"Accept-Encoding", "br, gzip, deflate"}};
    struct Route {
        const char* method;
        const char* path;
        Json body;
    };
    const Route routes[] = {
        {"POST", "/__bridge/invoke",
         Json{{"document", "test"}, {"command", "systemwide_get_current_default_output"}, {"args", Json::object()}}},
        {"GET", "/__bridge/invocations", Json()},
        {"GET", "/__bridge/shell", Json()},
        {"GET", "/__bridge/tray", Json()},
        {"POST", "/__bridge/rig", Json{{"action", "running"}, {"uid", "usb"}}},
    };
    for (const Route& route : routes) {
        const auto res = std::string(route.method) == "GET"
                             ? client.Get(route.path, accepts)
                             : client.Post(route.path, accepts, route.body.dump(), "application/json");
        ASSERT_TRUE(res) << route.path;
        EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << route.path;
        EXPECT_EQ(res->get_header_value("Content-Type").rfind("application/json", 0), 0u) << route.path;
        EXPECT_FALSE(Json::parse(res->body, nullptr, false).is_discarded()) << route.path << ": " << res->body;
    }
    // What the program answered, as the page reads it.
    const auto answer = client.Post("/__bridge/invoke", accepts, routes[0].body.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(Json::parse(answer->body), (Json{{"ok", true}, {"value", "builtin.out"}}));
}

}  // namespace

#endif
