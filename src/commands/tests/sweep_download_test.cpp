// The sweep download against a sidecar that sends too much, and with proxy variables set.

#include "sonmerith/commands/sweep_download.hpp"
#include "sonmerith/testing/https_server.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

namespace sonmerith::commands {
namespace {

using sonmerith::testing::HttpsServer;
using sonmerith::testing::ScopedEnv;
using sonmerith::testing::TempDir;

// The sidecar's sweep endpoint as a file of `bytes` bytes.
void serve_sweep_of(const std::filesystem::path& root, std::uint64_t bytes) {
    // The path below the root mirrors the URL path that the server is asked for, without the
    // query.
    const auto path = root / "api" / "v1" / "capture" / "sweep";
    std::filesystem::create_directories(path.parent_path());
    // Truncating lets a second call replace the body while the server keeps running.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'w');
}

TEST(SweepDownloadIntegration, ASweepOfTheCapIsTakenAndOneByteMoreFailsWithTheClientsText) {
    TempDir root{"sonmerith-sweeps"};
    HttpsServer server(root.path(), HttpsServer::Scheme::Http);
    const std::string address = sweep_url(server.base_url(), 25, 20, 22000);

    // Both fetches use one server and one address, so the single extra byte is the only difference
    // between them. The cap itself is still accepted.
    serve_sweep_of(root.path(), kSweepBodyCap);
    const auto at_cap = fetch_sweep(address);
    serve_sweep_of(root.path(), kSweepBodyCap + 1);
    const auto over_cap = fetch_sweep(address);

    ASSERT_TRUE(at_cap) << at_cap.error().detail();
    EXPECT_EQ(at_cap->size(), kSweepBodyCap);
    ASSERT_FALSE(over_cap);
    EXPECT_EQ(over_cap.error(),
              core::AudioError::device("fetch sweep (" + address + "): response too big for into_string"));
}

TEST(SweepDownloadIntegration, GoesDirectToTheSidecarWhateverTheProxyVariablesSay) {
    TempDir proxy_root{"sonmerith-proxy"};
    HttpsServer proxy(proxy_root.path(), HttpsServer::Scheme::Http);
    // A list builds each entry in place and never moves it, and the entries must live until the
    // fetch is done.
    std::list<ScopedEnv> env;
    // Both spellings are set because HTTP clients differ in which one they read.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.emplace_back(name, proxy.base_url());
    }
    // An inherited exception for the local host could make even a client that obeys proxies go
    // direct, and the test would pass for the wrong reason.
    for (const char* name : {"no_proxy", "NO_PROXY"}) env.emplace_back(name, std::nullopt);
    TempDir root{"sonmerith-sweeps"};
    HttpsServer sidecar(root.path(), HttpsServer::Scheme::Http);
    serve_sweep_of(root.path(), 1000);

    // The duration is a float, and the URL must carry it as 0.3, not with the extra digits that
    // widening to double would show.
    const auto sweep = fetch_sweep(sweep_url(sidecar.base_url(), 0.3f, 100, 22000));

    ASSERT_TRUE(sweep) << sweep.error().detail();
    EXPECT_EQ(sweep->size(), 1000u);
    EXPECT_EQ(sidecar.request_lines(),
              std::vector<std::string>{"GET /api/v1/capture/sweep?duration_s=0.3&start_hz=100&end_hz=22000"});
    // The proxy is a running server, so a request sent its way would be recorded here.
    EXPECT_TRUE(proxy.request_lines().empty()) << ::testing::PrintToString(proxy.request_lines());
}

}  // namespace
}  // namespace sonmerith::commands
