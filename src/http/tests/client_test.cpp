/*
 * Runs the client against HTTP and HTTPS test servers on loopback and checks both what it returns
 * and what the servers saw. A case usually writes a file or sets a route, makes a request, then
 * compares the answer or HttpError with fixed expectations. The servers' recorded request lines
 * prove what an answer alone cannot: that no redirect was followed, that nothing was sent to an
 * unverified peer, or that a proxy was passed by. The cases at the end need no shared fixture and
 * cover plain HTTP, refused schemes, a closed port, the error texts and concurrent calls.
 */
#include "sonmerith/http/client.hpp"
#include "sonmerith/testing/https_server.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::http {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// request can ask for the file. A file already there is replaced.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Far beyond any answer of the loopback server, even under a sanitizer on a busy two-core
// machine (six TLS exchanges at once took over 5 s there); the time-out cases set their own.
const Limits kAmple{60s, std::nullopt};

// Each case gets its own directory, server and client, so recorded request lines never carry over
// from another case.
class HttpClientIntegration : public ::testing::Test {
protected:
    std::string url(std::string_view path) const { return server.base_url() + std::string(path); }
    // Doubled braces are fmt's escape for one literal brace, and `settings` goes in as raw JSON:
    // path /x with {"stall": true} gives {"routes": {"/x": {"stall": true}}}.
    void route(std::string_view path, std::string_view settings) {
        server.set_routes(fmt::format(R"({{"routes": {{"{}": {}}}}})", path, settings));
    }

    // The order of these members matters: the server is built from root's path and the client from
    // the server's authority file. Destruction runs the other way, so the directory outlives the
    // server that uses it.
    sonmerith::testing::TempDir root;
    sonmerith::testing::HttpsServer server{root.path()};
    Client client{server.ca_file()};
};

TEST_F(HttpClientIntegration, GetAnswersTheBodyByteForByte) {
    std::string every_byte;
    // The counter is an int because an 8-bit one would wrap before reaching 256 and never end the
    // loop. The values include NUL and bytes that are not valid UTF-8, so a body cut at a
    // terminator or converted as text would differ.
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    write_file(root / "blob.bin", every_byte);

    auto answer = client.get(url("/blob.bin"), kAmple);

    // The streamed message is evaluated only when the assertion fails, which is also the only time
    // error() may be called on the result.
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, bytes_of(every_byte));
    EXPECT_THAT(server.request_lines(), ElementsAre("GET /blob.bin"));
}

TEST_F(HttpClientIntegration, StatusesOf400AndAboveAreErrorsNamingAddressAndNumber) {
    for (const int status : {400, 403, 404, 418, 500, 503}) {
        // A non-empty error page makes take_body return 0, which curl reports as a failed write.
        // The kind is still Status, not Transport, because perform looks at the status before it
        // looks at curl's code.
        route("/latest.json", fmt::format(R"({{"status": {}, "body": "an error page"}})", status));

        auto answer = client.get(url("/latest.json"), kAmple);

        ASSERT_FALSE(answer) << status;
        EXPECT_EQ(answer.error().kind(), HttpError::Kind::Status);
        EXPECT_EQ(answer.error().status_code(), status);
        EXPECT_EQ(answer.error().text(), fmt::format("{}: status code {}", url("/latest.json"), status));
    }
}

TEST_F(HttpClientIntegration, StatusesBelow400AreAnswers) {
    for (const int status : {200, 201, 204, 299}) {
        // A 204 answer has no body in HTTP, so the route gives it an empty one and the text
        // expected below is empty too.
        route("/x", fmt::format(R"({{"status": {}, "body": "{}"}})", status, status == 204 ? "" : "fine"));

        auto answer = client.get(url("/x"), kAmple);

        ASSERT_TRUE(answer) << status << ": " << answer.error().text();
        EXPECT_EQ(answer->status, status);
        EXPECT_EQ(answer->text(), status == 204 ? "" : "fine");
    }
}

TEST_F(HttpClientIntegration, ARedirectIsAnsweredAsItCameAndNotFollowed) {
    // The target exists, so a client that followed the redirect would succeed with this text and
    // leave a second request line.
    write_file(root / "elsewhere.json", "the target");
    route("/latest.json", fmt::format(R"({{"status": 302, "body": "moved", "headers": {{"Location": "{}"}}}})",
                                      url("/elsewhere.json")));

    auto answer = client.get(url("/latest.json"), kAmple);

    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->text(), "moved");
    EXPECT_THAT(server.request_lines(), ElementsAre("GET /latest.json"));
}

TEST_F(HttpClientIntegration, ABodyOfExactlyTheCapIsTakenAndOneByteMoreIsRefused) {
    constexpr std::uint64_t kCap = 4096;
    // take_body refuses only when stored plus incoming bytes exceed the cap: a total of 4096
    // passes, 4097 does not. Should curl refuse the larger file by its announced length instead,
    // perform maps that code to TooBig as well.
    write_file(root / "at-cap", std::string(kCap, 'a'));
    write_file(root / "over-cap", std::string(kCap + 1, 'a'));
    const Limits capped{60s, kCap};

    auto at_cap = client.get(url("/at-cap"), capped);
    auto over_cap = client.get(url("/over-cap"), capped);

    ASSERT_TRUE(at_cap) << at_cap.error().text();
    EXPECT_EQ(at_cap->body.size(), kCap);
    ASSERT_FALSE(over_cap);
    EXPECT_EQ(over_cap.error().kind(), HttpError::Kind::TooBig);
    EXPECT_EQ(over_cap.error().text(), "response too big for into_string");
}

TEST_F(HttpClientIntegration, TheCapHoldsForABodyOfUnannouncedLength) {
    constexpr std::uint64_t kCap = 100;
    // Without an announced length there is nothing to refuse up front, so the bytes must be
    // counted as they arrive: 100 of 100 is taken, 101 is not.
    route("/at-cap", fmt::format(R"({{"status": 200, "body": "{}", "no_length": true}})", std::string(kCap, 'b')));
    auto at_cap = client.get(url("/at-cap"), {60s, kCap});
    route("/over-cap",
          fmt::format(R"({{"status": 200, "body": "{}", "no_length": true}})", std::string(kCap + 1, 'b')));
    auto over_cap = client.get(url("/over-cap"), {60s, kCap});

    ASSERT_TRUE(at_cap) << at_cap.error().text();
    EXPECT_EQ(at_cap->text(), std::string(kCap, 'b'));
    ASSERT_FALSE(over_cap);
    EXPECT_EQ(over_cap.error().text(), "response too big for into_string");
}

TEST_F(HttpClientIntegration, TheTransferStopsOnceTheCapIsPassedWithoutWaitingForTheRest) {
    // 400 bytes at 50 ms each would take 20 s; the answer comes once the eleventh has arrived,
    // long before the time-out.
    route("/slow-and-long", fmt::format(R"({{"status": 200, "body": "{}", "no_length": true, "trickle_s": 0.05}})",
                                        std::string(400, 'c')));

    // The 10 s time-out is shorter than the 20 s the full body needs, so a client that read on to
    // the end would report TimedOut instead. The eleventh byte is due after roughly half a second.
    auto answer = client.get(url("/slow-and-long"), {10s, 10});

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), HttpError::Kind::TooBig);
}

TEST_F(HttpClientIntegration, AServerThatNeverAnswersFailsAtTheTimeOut) {
    route("/latest.json", R"({"stall": true})");

    auto answer = client.get(url("/latest.json"), {300ms, std::nullopt});

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), HttpError::Kind::TimedOut);
    // The number in the text is the limit handed to curl. positive_ms clamps it to at least 1,
    // which leaves 300 as it is.
    EXPECT_EQ(answer.error().text(), url("/latest.json") + ": timed out after 300 ms");
}

TEST_F(HttpClientIntegration, TheTimeOutCoversTheWholeBodyNotOnlyTheGapsBetweenBytes) {
    // Every byte comes within 60 ms, yet the whole body takes over a second.
    route("/dribble", fmt::format(R"({{"status": 200, "body": "{}", "trickle_s": 0.06}})", std::string(20, 'd')));

    // Twenty bytes at 60 ms take about 1.2 s. A 500 ms limit on idle time alone would never fire
    // here; only one on the whole exchange does.
    auto answer = client.get(url("/dribble"), {500ms, std::nullopt});

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), HttpError::Kind::TimedOut);
}

TEST_F(HttpClientIntegration, ACertificateFromAnAuthorityNotTrustedIsRefused) {
    write_file(root / "latest.json", "{}");
    sonmerith::testing::TempDir other{"sonmerith-other-ca"};
    const auto other_ca = sonmerith::testing::make_test_certificates(other.path());

    // The second client loads its authority file without trouble, so its refusal comes from
    // verifying the server's chain, not from reading the file. The temporaries in the braced list
    // live until the loop ends, so the reference stays valid.
    for (const Client& untrusting : {Client(), Client(other_ca.ca_certificate)}) {
        auto answer = untrusting.get(url("/latest.json"), kAmple);

        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), HttpError::Kind::Transport);
        EXPECT_THAT(answer.error().text(), StartsWith(url("/latest.json") + ": "));
    }
    // Verification fails during the TLS handshake, before any HTTP request is sent.
    EXPECT_THAT(server.request_lines(), IsEmpty());
}

TEST_F(HttpClientIntegration, AnExtraAuthorityFileThatCannotBeReadRefusesHttps) {
    write_file(root / "latest.json", "{}");
    write_file(root / "not-a-certificate.pem", "hello");

    // One path does not exist and the other holds no PEM certificate. In both cases
    // add_extra_authority returns an error to curl, which ends the transfer rather than going on
    // with the system's store alone.
    for (const Client& broken : {Client(root / "missing.pem"), Client(root / "not-a-certificate.pem")}) {
        auto answer = broken.get(url("/latest.json"), kAmple);

        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), HttpError::Kind::Transport);
    }
    EXPECT_THAT(server.request_lines(), IsEmpty());
}

TEST_F(HttpClientIntegration, PostSendsTheJsonBodyWithItsContentType) {
    // The echo route answers with a JSON object describing the request it received, which the
    // checks below take apart.
    route("/api/v1/presence/last-active", R"({"echo": true})");
    const std::string sent = R"({"profile":"room \u2014 left","intensity":7})";

    auto answer = client.post_json(url("/api/v1/presence/last-active"), sent, kAmple);

    ASSERT_TRUE(answer) << answer.error().text();
    const auto received = nlohmann::json::parse(answer->text());
    EXPECT_EQ(received["method"], "POST");
    EXPECT_EQ(received["content_type"], "application/json");
    EXPECT_EQ(received["body"], sent);
    EXPECT_THAT(server.request_lines(), ElementsAre("POST /api/v1/presence/last-active"));
}

TEST_F(HttpClientIntegration, PostFailsLikeGetOnAnErrorStatus) {
    // get and post_json share perform, which reads the status after the transfer, so the route
    // needs no error page for this to fail.
    route("/api/v1/presence/last-active", R"({"status": 422})");

    auto answer = client.post_json(url("/api/v1/presence/last-active"), "{}", kAmple);

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), url("/api/v1/presence/last-active") + ": status code 422");
}

TEST_F(HttpClientIntegration, AnAnswerOverTheCapKeepsItsStatus) {
    // A caller that wants only the status still learns it when the body was too big.
    constexpr std::uint64_t kCap = 16;
    // The 302 belongs here because an unfollowed redirect is an ordinary answer whose body is
    // capped like any other. Each body is 17 bytes against a cap of 16.
    for (const int status : {200, 202, 302}) {
        route("/big", fmt::format(R"({{"status": {}, "body": "{}"}})", status, std::string(kCap + 1, 'e')));

        auto answer = client.get(url("/big"), {60s, kCap});

        ASSERT_FALSE(answer) << status;
        EXPECT_EQ(answer.error().kind(), HttpError::Kind::TooBig);
        EXPECT_EQ(answer.error().text(), "response too big for into_string");
        EXPECT_EQ(answer.error().status_code(), status);
    }
}

// Every spelling of the proxy variables, pointing at a recording server on loopback, and no
// exception list: only the client itself can keep its loopback requests away from the proxy.
class HttpClientProxyIntegration : public ::testing::Test {
protected:
    // The body runs after all members are built, so the proxy's address is known and the servers
    // already exist when the variables are set.
    HttpClientProxyIntegration() {
        const std::string proxy_address = proxy.base_url();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            env.emplace_back(name, proxy_address);
        }
        // An exception list inherited from the machine running the tests could cover localhost and
        // hide a client that does use the proxy.
        for (const char* name : {"no_proxy", "NO_PROXY"}) env.emplace_back(name, std::nullopt);
        write_file(target_root / "x", "direct");
    }

    sonmerith::testing::TempDir proxy_root{"sonmerith-proxy"};
    sonmerith::testing::HttpsServer proxy{proxy_root.path(), sonmerith::testing::HttpsServer::Scheme::Http};
    // A list builds each ScopedEnv in place and never relocates it, while a growing vector would
    // need to move or copy its elements. Declared after the proxy, the list is destroyed before
    // it.
    std::list<sonmerith::testing::ScopedEnv> env;
    sonmerith::testing::TempDir target_root{"sonmerith-target"};
    // Both targets serve the same directory, so the one file written in the constructor answers
    // over HTTP and HTTPS.
    sonmerith::testing::HttpsServer plain{target_root.path(), sonmerith::testing::HttpsServer::Scheme::Http};
    sonmerith::testing::HttpsServer secure{target_root.path()};
};

TEST_F(HttpClientProxyIntegration, LoopbackAddressesAreAskedDirectly) {
    const std::string port = std::to_string(plain.port());
    const Client trusting{secure.ca_file()};
    for (const std::string& address :
         {plain.base_url() + "/x", "http://localhost:" + port + "/x", "http://LocalHost:" + port + "/x",
          "http://127.1:" + port + "/x", "http://[::ffff:127.0.0.1]:" + port + "/x", secure.base_url() + "/x"}) {
        auto get = trusting.get(address, kAmple);
        auto post = trusting.post_json(address, "{}", kAmple);

        ASSERT_TRUE(get) << address << ": " << get.error().text();
        EXPECT_EQ(get->text(), "direct") << address;
        ASSERT_TRUE(post) << address << ": " << post.error().text();
        EXPECT_EQ(post->text(), "direct") << address;
    }
    EXPECT_THAT(proxy.request_lines(), IsEmpty());
    // Five of the six addresses lead to the plain server and one to the secure one, each asked by
    // a GET and a POST: 5 x 2 = 10 and 1 x 2 = 2.
    EXPECT_EQ(plain.request_lines().size(), 10u);
    EXPECT_EQ(secure.request_lines().size(), 2u);
}

TEST_F(HttpClientProxyIntegration, NoLoopbackAddressReachesTheProxyEvenWhenNothingAnswersThere) {
    const std::string port = std::to_string(plain.port());
    for (const std::string& address : {"http://127.0.0.2:" + port + "/x", "http://127.255.255.254:" + port + "/x",
                                       "http://[::1]:" + port + "/x", "https://[::1]:" + port + "/x"}) {
        (void)Client().get(address, kAmple);
        (void)Client().post_json(address, "{}", kAmple);
    }
    EXPECT_THAT(proxy.request_lines(), IsEmpty());
}

TEST_F(HttpClientProxyIntegration, OtherAddressesStillGoThroughTheProxy) {
    // Names that only look like loopback are other hosts: the proxy answers them (404, it
    // holds no such file).
    for (const std::string& address :
         {std::string("http://sonmerith.invalid/x"), std::string("http://127.0.0.1.sonmerith.invalid/x"),
          std::string("http://localhost.sonmerith.invalid/x"), std::string("http://127.0.0.1@sonmerith.invalid/x")}) {
        auto answer = Client().get(address, kAmple);

        ASSERT_FALSE(answer) << address;
        EXPECT_EQ(answer.error().kind(), HttpError::Kind::Status) << address << ": " << answer.error().text();
        EXPECT_EQ(answer.error().status_code(), 404) << address;
    }
    EXPECT_EQ(proxy.request_lines().size(), 4u);
    // A proxied plain HTTP request names the full address in its request line, where a direct one
    // has only the path, as in "GET /blob.bin".
    EXPECT_THAT(proxy.request_lines(), Each(StartsWith("GET http://")));
}

TEST(HttpClientPlainIntegration, SpeaksPlainHttpToo) {
    sonmerith::testing::TempDir root;
    sonmerith::testing::HttpsServer server{root.path(), sonmerith::testing::HttpsServer::Scheme::Http};
    write_file(root / "health", "ok");

    auto answer = Client().get(server.base_url() + "/health", kAmple);

    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->text(), "ok");
    // Confirms that the server really ran without TLS, so the success above was not an HTTPS
    // exchange.
    EXPECT_THAT(server.base_url(), StartsWith("http://"));
}

TEST(HttpClient, RefusesAddressesThatAreNotHttpOrHttps) {
    sonmerith::testing::TempDir root;
    write_file(root / "secret", "local file");

    for (const std::string& address : {"file://" + (root / "secret").string(), std::string("ftp://127.0.0.1/x")}) {
        auto answer = Client().get(address, kAmple);

        ASSERT_FALSE(answer) << address;
        // curl refuses the scheme without any HTTP exchange, so the status stays 0 and perform
        // falls through to its last error case.
        EXPECT_EQ(answer.error().kind(), HttpError::Kind::Transport);
        EXPECT_THAT(answer.error().text(), StartsWith(address + ": "));
    }
}

TEST(HttpClient, NothingListeningIsATransportError) {
    // A port just freed by a server that has stopped.
    std::string address;
    {
        // The inner block ends the server's life before the request is made; only the address,
        // kept in the outer string, survives it.
        sonmerith::testing::TempDir root;
        sonmerith::testing::HttpsServer gone{root.path(), sonmerith::testing::HttpsServer::Scheme::Http};
        address = gone.base_url() + "/latest.json";
    }

    auto answer = Client().get(address, kAmple);

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), HttpError::Kind::Transport);
    EXPECT_THAT(answer.error().text(), StartsWith(address + ": "));
}

// These need no network: each factory is called directly and its whole text compared.
TEST(HttpErrorTexts, AreTheFixedTexts) {
    EXPECT_EQ(HttpError::status("https://h/latest.json", 404).text(), "https://h/latest.json: status code 404");
    EXPECT_EQ(HttpError::too_big().text(), "response too big for into_string");
    EXPECT_EQ(HttpError::timed_out("http://h/x", 8000).text(), "http://h/x: timed out after 8000 ms");
    EXPECT_EQ(HttpError::transport("http://h/x", "Connection refused").text(), "http://h/x: Connection refused");
    EXPECT_EQ(HttpError::unavailable("http://h/x").text(), "http://h/x: the HTTP client could not start a request");
}

// Several threads, each with its own transfer, through one client.
TEST(HttpClientConcurrency, CallsFromSeveralThreadsAtOnceEachGetTheirOwnAnswer) {
    sonmerith::testing::TempDir root;
    sonmerith::testing::HttpsServer server{root.path()};
    constexpr int kThreads = 6;
    for (int i = 0; i < kThreads; ++i) write_file(root / fmt::format("file-{}", i), fmt::format("body {}", i));
    const Client client{server.ca_file()};

    // Sized before any thread starts, so the vector never reallocates and each thread writes only
    // its own element, with no lock needed.
    std::vector<std::string> answers(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it while threads run.
        // The rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            auto answer = client.get(fmt::format("{}/file-{}", server.base_url(), i), kAmple);
            // A failure is stored as its text, so the comparison on the main thread shows the
            // reason.
            answers[static_cast<std::size_t>(i)] = answer ? answer->text() : answer.error().text();
        });
    }
    // Joining first makes every write to the answers visible to the checks that follow.
    for (std::thread& thread : threads) thread.join();

    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)], fmt::format("body {}", i));
}

}  // namespace
}  // namespace sonmerith::http
