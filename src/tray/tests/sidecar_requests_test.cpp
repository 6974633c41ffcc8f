// The tray's requests to the sidecar against peers that are not what they should be: proxy
// variables in the environment, and a sidecar whose answers never end.

#include "sidecar_requests.hpp"
#include "sonmerith/testing/https_server.hpp"
#include "sonmerith/tray/last_active_sync.hpp"
#include "tray_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <list>

namespace sonmerith::tray::test {
namespace {

namespace fs = std::filesystem;

// Every spelling of the proxy variables, pointing at a recording server on loopback.
class ProxyEverywhere {
public:
    ProxyEverywhere() {
        // Both spellings are set because HTTP clients differ in which one they read.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            env_.emplace_back(name, server_.base_url());
        }
        // An exemption inherited from the environment could cover loopback, and then even a client
        // that obeys proxies would pass.
        for (const char* name : {"no_proxy", "NO_PROXY"}) env_.emplace_back(name, std::nullopt);
    }
    std::vector<std::string> requests() const { return server_.request_lines(); }

private:
    sonmerith::testing::TempDir root_{"sonmerith-proxy"};
    sonmerith::testing::HttpsServer server_{root_.path(), sonmerith::testing::HttpsServer::Scheme::Http};
    // Declared last and so destroyed first: the variables are restored while the server they point
    // at still exists. A list never relocates its elements, so the guards need not be movable.
    std::list<sonmerith::testing::ScopedEnv> env_;
};

class SidecarRequestsIntegration : public TrayTest {
protected:
    void SetUp() override { start_tray(false); }
};

TEST_F(SidecarRequestsIntegration, ThePresencePollAndTheLastActivePostGoDirectWhateverTheProxyVariablesSay) {
    ProxyEverywhere proxy;
    ScriptedSidecar sidecar;
    sidecar.presence(R"({"app":{"active_profile":"room.sonmerith"},"plugins":[{"active_profile":"desk.sonmerith"}]})");
    sidecar_ready(sidecar.base_url());

    // The application reports room and the only plug-in desk, so the value also proves that the
    // scripted sidecar's answer was the one read.
    EXPECT_EQ(read_plugin_mismatch(*context()), MismatchReading(Mismatch{"Desk"}));
    sync_last_active(*context(), "room", 7);

    const auto requests = sidecar.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/api/v1/presence");
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["path"], "/api/v1/presence/last-active");
    // Compared as text, so the key order counts too; the profile id room is sent with its file
    // extension.
    EXPECT_EQ(requests[1]["body"], R"({"intensity":7,"profile":"room.sonmerith"})");
    // The file is the fallback for a failed post, and this one was accepted.
    EXPECT_FALSE(fs::exists(data_dir / "runtime" / "last_active.json"));
    EXPECT_TRUE(proxy.requests().empty()) << ::testing::PrintToString(proxy.requests());
}

// A sidecar on loopback that answers every request with `status` and a body of `offered`
// bytes without a length (it ends only with the connection), and counts what it could send
// before the client hung up.
class EndlessAnswer {
public:
    EndlessAnswer(int status, std::size_t offered) : status_(status), offered_(offered) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, which lets the kernel choose a free one; getsockname below reads it
        // back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // GoogleTest's fatal assertions cannot be used in a constructor, so this records the
            // failure and returns. No thread is started then, which is why the destructor asks
            // whether it is joinable.
            ADD_FAILURE() << "no loopback listener: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes the thread blocked in accept4. The descriptor is closed
    // only after the join, so its number cannot be reused while the thread still works with it.
    ~EndlessAnswer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    // The serving thread holds a pointer to this object, which must therefore stay where it was
    // built.
    EndlessAnswer(const EndlessAnswer&) = delete;
    EndlessAnswer& operator=(const EndlessAnswer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Body bytes taken by the connection before the client closed it (or all that were offered).
    std::size_t sent() const { return sent_.load(); }
    int connections() const { return connections_.load(); }

private:
    // Serves one connection at a time; further ones wait in the listen backlog.
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;  // the listener was shut down
            // Counted before anything is read, so a connection that breaks off early is included.
            ++connections_;
            answer(connection);
            ::close(connection);
        }
    }

    // The request is read to its end before answering, because closing a socket with unread input
    // resets the connection and could cost the client the answer.
    void answer(int connection) {
        // The request: headers, then as many body bytes as announced.
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t announced = 0;
        if (const auto at = request.find("Content-Length: "); at != std::string::npos) {
            // The number starts 16 characters in, the length of the header name with its colon and
            // space, and stoul stops at the line end. Without the header, no body is awaited.
            announced = std::stoul(request.substr(at + 16));
        }
        const std::size_t head = request.find("\r\n\r\n") + 4;
        // Part of the body may have arrived together with the headers, so counting starts from
        // what is already there.
        for (std::size_t have = request.size() - head; have < announced;) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            have += static_cast<std::size_t>(got);
        }
        const std::string header = "HTTP/1.1 " + std::to_string(status_) +
                                   " Answer\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
        // With MSG_NOSIGNAL a client that has hung up causes an error return here, not a SIGPIPE
        // that would end the test process.
        if (::send(connection, header.data(), header.size(), MSG_NOSIGNAL) < 0) return;
        const std::string block(64 * 1024, 'x');
        std::size_t sent = 0;
        // The last block is shortened to what remains, so the total never exceeds the offer.
        while (sent < offered_) {
            const ssize_t wrote =
                ::send(connection, block.data(), std::min(block.size(), offered_ - sent), MSG_NOSIGNAL);
            if (wrote <= 0) break;  // the client hung up
            sent += static_cast<std::size_t>(wrote);
        }
        sent_ = sent;
    }

    int status_;
    std::size_t offered_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the serving thread writes these counters while the test thread reads them.
    std::atomic<std::size_t> sent_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(SidecarRequestsIntegration, AnEndlessAnswerToTheLastActivePostIsCutOffAndOnlyItsStatusCounts) {
    // 256 MiB, eight times the 32 MiB bound checked below, so a client that read everything would
    // clearly exceed it.
    constexpr std::size_t kOffered = std::size_t{256} << 20;
    struct Case {
        const char* name;
        int status;
        bool file_written;
    };
    for (const Case& c : {Case{"a 2xx ends the sync", 200, false}, Case{"a 3xx ends it too", 302, false},
                          Case{"an error status falls back to the file", 500, true}}) {
        // Removes what an earlier case may have written, so that the file's existence speaks for
        // this case alone.
        fs::remove_all(data_dir / "runtime");
        EndlessAnswer sidecar(c.status, kOffered);
        sidecar_ready(sidecar.base_url());

        sync_last_active(*context(), "room", 7);

        // Exactly one connection means that the post is not repeated, whichever status comes back.
        EXPECT_EQ(sidecar.connections(), 1) << c.name;
        EXPECT_EQ(fs::exists(data_dir / "runtime" / "last_active.json"), c.file_written) << c.name;
        EXPECT_TRUE(err.lines().empty()) << c.name;
        if (c.status < 400) {
            // The kernel's socket buffers take some megabytes; the client took at most its cap.
            EXPECT_LT(sidecar.sent(), std::size_t{32} << 20) << c.name;
        }
    }
}

TEST_F(SidecarRequestsIntegration, TheLastActivePostKeepsNoneOfAnOversizedBody) {
    EndlessAnswer sidecar(200, std::size_t{64} << 20);

    // Calls the request function directly, because sync_last_active does not hand the answer to
    // its caller.
    const auto answer = sidecar_post_json(sidecar.base_url() + "/api/v1/presence/last-active", "{}", 1500ms);

    // Cutting the body off must still count as an answer with its status, not as an error.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    // The server did send body bytes, so an empty string shows they were dropped. A failure prints
    // the size, not megabytes of text.
    EXPECT_TRUE(answer->body.empty()) << answer->body.size() << " bytes kept";
}

}  // namespace
}  // namespace sonmerith::tray::test
