// The program's network settings reach the commands it serves: the page's update check and
// catalog refresh go where ProgramOptions says and trust whom it says.

#include "program_fixture.hpp"

#include "sonmerith/commands/network_settings.hpp"
#include "sonmerith/testing/https_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonmerith::app::test {
namespace {

using sonmerith::testing::HttpsServer;

// Checks the default network options on their own, then runs the program against a local HTTPS
// server that serves files from a temporary folder. The integration tests set the fixture's
// network member before start(), which copies it into ProgramOptions, so a later change would not
// reach the program. The page's invoke then carries the command in and its answer back.
TEST(ProgramNetworkSettings, TheProgramKeepsTheBuiltInSettings) {
    const ProgramOptions options;
    const auto built_in = commands::NetworkSettings::built_in();
    EXPECT_EQ(options.network.manifest_url, commands::update_manifest_url());
    EXPECT_EQ(options.network.mirror_url, built_in.mirror_url);
    EXPECT_EQ(options.network.extra_ca_file, std::nullopt);
    EXPECT_EQ(options.network.manifest_timeout, built_in.manifest_timeout);
}

class ProgramNetworkIntegration : public ProgramTest {
protected:
    // Declared before the server, which takes its path: members are built in this order and
    // destroyed in reverse.
    TempDir site{"sonmerith-app-site"};
    HttpsServer server{site.path()};
};

TEST_F(ProgramNetworkIntegration, TheUpdateCheckGoesToTheGivenAddressAndTrustsTheGivenAuthority) {
    std::ofstream(site / "latest.json", std::ios::binary) << R"({"version":"9.9.9"})";
    network.manifest_url = server.base_url() + "/latest.json";
    network.extra_ca_file = server.ca_file();
    start();
    const auto answer = page()->invoke("fetch_update_manifest");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->value.dump();
    // Json built from a string does not parse it, so the expected answer is the manifest's raw
    // text, not an object with a version field.
    EXPECT_EQ(answer->value, Json(R"({"version":"9.9.9"})"));
    EXPECT_EQ(server.request_lines(), std::vector<std::string>{"GET /latest.json"});
}

TEST_F(ProgramNetworkIntegration, WithoutTheAuthorityTheServerIsNotTrusted) {
    // The file exists, so a missing manifest cannot be what makes the command fail.
    std::ofstream(site / "latest.json", std::ios::binary) << "{}";
    network.manifest_url = server.base_url() + "/latest.json";
    start();
    const auto answer = page()->invoke("fetch_update_manifest");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    ASSERT_TRUE(answer->value.is_string()) << answer->value.dump();
    EXPECT_TRUE(answer->value.get<std::string>().starts_with(network.manifest_url + ": "))
        << answer->value.get<std::string>();
}

}  // namespace
}  // namespace sonmerith::app::test
