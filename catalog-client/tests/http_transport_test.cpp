/*
 * Runs the real HTTP transport against a local HTTPS server that serves files from a temporary
 * directory. A test publishes files or sets routes, calls get(), then checks the body or the error
 * text. Where it matters, it also checks the request lines the server recorded, which show what
 * was really sent: a followed redirect would appear there as a second line.
 */
#include "sonmerith/catalog/http_transport.hpp"
#include "sonmerith/testing/https_server.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include "catalog_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace sonmerith::catalog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class HttpTransportIntegration : public ::testing::Test {
protected:
    // Passing the server's own CA is what lets the TLS handshake succeed; the certificate test
    // below leaves it out.
    HttpTransport transport(std::chrono::milliseconds overall = 30s) {
        return HttpTransport::with_timeouts(server.base_url(), 5s, overall, server.ca_pem());
    }
    void publish(const std::string& relative, std::string_view bytes) {
        test::write_file(root / "catalog" / relative, bytes);
    }

    testing::TempDir root;
    // Must stay below root: members are built in declaration order and the server takes its path
    // from root. Destruction runs the other way, so the server goes before its directory.
    testing::HttpsServer server{root.path()};
};

TEST_F(HttpTransportIntegration, JoinsBaseAndPathWithExactlyOneSlashAroundCatalog) {
    publish("index.json", R"({"schema_version": 1})");
    // Three slashes after the base and two before the path must still give a single slash on
    // either side of "catalog" in the request line.
    auto client = HttpTransport::with_timeouts(server.base_url() + "///", 5s, 30s, server.ca_pem());

    auto body = client.get("//index.json");

    ASSERT_TRUE(body) << display(body.error());
    EXPECT_EQ(*body, R"({"schema_version": 1})");
    EXPECT_THAT(server.request_lines(), ElementsAre("GET /catalog/index.json"));
}

TEST_F(HttpTransportIntegration, RefusesStatusesOtherThan200WithoutFollowingOrReading) {
    struct Case {
        int status;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {301, "GET index.json: HTTP 301 (redirects are refused, not followed)"},
             {302, "GET index.json: HTTP 302 (redirects are refused, not followed)"},
             {204, "GET index.json: HTTP 204 (redirects are refused, not followed)"},
             {404, "GET index.json: HTTP 404"},
             {500, "GET index.json: HTTP 500"},
         }) {
        // The redirect target really exists, so a client that followed the Location header would
        // get a body and leave a second request line. 204 is neither 200 nor an error status, and
        // it shares the redirect text.
        publish("elsewhere.json", "{}");
        server.set_routes(fmt::format(
            R"({{"routes": {{"/catalog/index.json": {{"status": {}, "body": "moved",
                 "headers": {{"Location": "{}/catalog/elsewhere.json"}}}}}}}})",
            c.status, server.base_url()));
        server.clear_request_lines();
        auto client = transport();

        auto body = client.get("index.json");

        ASSERT_FALSE(body) << c.status;
        EXPECT_EQ(display(body.error()), c.expected);
        EXPECT_THAT(server.request_lines(), ElementsAre("GET /catalog/index.json")) << c.status;
    }
}

TEST_F(HttpTransportIntegration, NamesAMissingFileByThePathAsGiven) {
    // The leading slash is dropped when the URL is joined but stays in the error text.
    auto body = transport().get("/snapshots/missing.jsonl");
    ASSERT_FALSE(body);
    EXPECT_EQ(display(body.error()), "GET /snapshots/missing.jsonl: HTTP 404");
}

TEST_F(HttpTransportIntegration, AcceptsABodyOfExactlyTheCapAndRefusesOneByteMore) {
    // The cap is inclusive: 8388608 bytes pass and 8388609 are refused.
    const std::string at_cap(HttpTransport::kBodyCap, 'x');
    publish("at_cap.bin", at_cap);
    publish("over_cap.bin", at_cap + "y");
    auto client = transport();

    auto accepted = client.get("at_cap.bin");
    ASSERT_TRUE(accepted) << display(accepted.error());
    EXPECT_EQ(accepted->size(), HttpTransport::kBodyCap);

    auto refused = client.get("over_cap.bin");
    ASSERT_FALSE(refused);
    EXPECT_EQ(display(refused.error()), "GET over_cap.bin: body exceeds 8388608 bytes");
}

TEST_F(HttpTransportIntegration, VerifiesTheServerAgainstTheTrustedAuthorities) {
    publish("index.json", "{}");
    auto untrusting = HttpTransport::with_timeouts(server.base_url(), 5s, 30s);

    auto body = untrusting.get("index.json");

    ASSERT_FALSE(body);
    // The prefix and one word are checked, which keeps the test independent of the full wording of
    // the TLS error.
    EXPECT_THAT(display(body.error()), StartsWith("GET index.json: "));
    EXPECT_THAT(display(body.error()), HasSubstr("certificate"));
    EXPECT_THAT(server.request_lines(), IsEmpty()) << "no request goes to an unverified server";
}

}  // namespace
}  // namespace sonmerith::catalog
