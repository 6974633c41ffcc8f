// catalog_refresh and fetch_update_manifest through the harness program, pointed by its options
// at a real HTTPS server on loopback with a certificate authority made for the test.

#include "harness_process.hpp"

#include "sonmerith/testing/https_server.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::testing::test {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::StartsWith;

// Creates missing parent directories and replaces earlier contents. The stream closes at the end
// of the statement, so the server finds a complete file when the next command is sent.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Takes the digest from the system's tool, so the expected value does not depend on the program's
// own hashing. The tool prints 64 hex digits followed by the input's name, hence the cut.
std::string sha256sum_of(std::string_view bytes) {
    auto result = run_process({require_tool("sha256sum").string(), "-"}, std::string(bytes));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out.substr(0, 64);
}

// The test server serves files from `site`, while the harness keeps its state under `dir`. A test
// changes what the harness receives by writing files with publish or write_file, or by overriding
// a path with route.
class NetworkCommandsHarnessIntegration : public ::testing::Test {
protected:
    NetworkCommandsHarnessIntegration() {
        std::ofstream(dir / "rig.json") << Json{{"devices", Json::array({Json{{"uid", "builtin.out"},
                                                                              {"name", "Built-in Output"},
                                                                              {"outputs", {2}},
                                                                              {"transport", "built_in"}}})},
                                                {"default_output", "builtin.out"}}
                                               .dump();
    }

    std::map<std::string, std::string> env() const {
        return {{"SONMERITH_SIM_AUDIO", (dir / "rig.json").string()}, {"HOME", (dir / "home").string()}};
    }
    // The harness pointed at the test server; without the test's authority when `trusting` is
    // false.
    std::unique_ptr<HarnessProcess> start(bool trusting = true, std::string mirror = {}) const {
        // An empty mirror means the test server. The manifest URL stays on the test server in
        // either case, so `mirror` redirects the catalog alone.
        std::vector<std::string> args{"--mirror-url", mirror.empty() ? server.base_url() : mirror, "--manifest-url",
                                      server.base_url() + "/latest.json"};
        if (trusting) args.insert(args.end(), {"--extra-ca", server.ca_file().string()});
        return std::make_unique<HarnessProcess>(SONMERITH_COMMAND_HARNESS, env(), args);
    }
    // Sends one line and answers the line that answers it (by id or harness action).
    static Json ask(HarnessProcess& harness, const Json& line) {
        harness.write_line(line.dump());
        while (auto out = harness.read_line()) {
            if (!out->starts_with("{")) continue;
            Json parsed = Json::parse(*out);
            // A line without the key yields null, which matches no id or action that was sent.
            // Lines that do not match are dropped, so anything needed later must be asked for in
            // order.
            if ((line.contains("id") && parsed.value("id", Json()) == line["id"]) ||
                (line.contains("harness") && parsed.value("harness", Json()) == line["harness"])) {
                return parsed;
            }
        }
        ADD_FAILURE() << "no answer to " << line.dump();
        return Json::object();
    }
    static Json call(HarnessProcess& harness, int id, const std::string& command, Json args = Json::object()) {
        return ask(harness, Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}});
    }
    // Doubled braces are literal ones in the format string: the path "/latest.json" gives
    // {"routes": {"/latest.json": settings}}. The settings are inserted as they are and must be
    // valid JSON themselves.
    void route(std::string_view path, std::string_view settings) {
        server.set_routes(fmt::format(R"({{"routes": {{"{}": {}}}}})", path, settings));
    }
    // Writes the snapshot and then the index that points to it, and returns the snapshot so that
    // tests can compare its size and digest. Without `promised_digest` the index carries the true
    // digest; a given one is written unchecked, which is how a mismatch is produced.
    std::string publish(const std::string& version, std::string_view promised_digest = {}) {
        const std::string snapshot = R"({"type": "brand", "data": {"name": "Acme"}})"
                                     "\n";
        const std::string path = "snapshots/" + version + ".jsonl";
        write_file(site / "catalog" / path, snapshot);
        write_file(site / "catalog" / "index.json",
                   Json{{"schema_version", 1},
                        {"latest",
                         {{"version", version},
                          {"path", path},
                          {"sha256", promised_digest.empty() ? sha256sum_of(snapshot) : std::string(promised_digest)},
                          {"bytes", snapshot.size()}}}}
                       .dump());
        return snapshot;
    }

    TempDir dir{"sonmerith-harness-net"};
    TempDir site{"sonmerith-site"};
    // Declared after `site`, whose path it needs, and so also destroyed before that directory is
    // removed.
    HttpsServer server{site.path()};
};

TEST_F(NetworkCommandsHarnessIntegration, ManifestAnswersAndFailures) {
    auto harness = start();
    const std::string url = server.base_url() + "/latest.json";

    route("/latest.json", R"({"status": 404, "body": "gone"})");
    EXPECT_EQ(call(*harness, 1, "fetch_update_manifest"), (Json{{"id", 1}, {"err", url + ": status code 404"}}));
    // Drops the 404 override, so that the cases below are answered from the file in `site`.
    server.set_routes("{}");

    struct Case {
        std::string body;
        Json answer;
    };
    int id = 2;
    // The body is passed on without being parsed: an empty one and one that is not JSON both
    // succeed, and the stray byte E9, invalid as UTF-8, becomes U+FFFD. The last body is one byte
    // over 10 MiB (10 * 1024 * 1024 = 10485760) and is refused.
    for (const auto& c : std::vector<Case>{
             {"", Json{{"ok", ""}}},
             {"not json at all {", Json{{"ok", "not json at all {"}}},
             {"{\"notes\": \"caf\xE9\"}", Json{{"ok", "{\"notes\": \"caf\uFFFD\"}"}}},
             {std::string(10485761, ' '), Json{{"err", "response too big for into_string"}}},
         }) {
        write_file(site / "latest.json", c.body);
        // The id goes in first and update appends the rest, because ordered objects compare equal
        // only with their keys in the same order.
        Json expected{{"id", id}};
        expected.update(c.answer);
        EXPECT_EQ(call(*harness, id, "fetch_update_manifest"), expected) << c.body.substr(0, 40);
        ++id;
    }

    // Exactly 10485760 bytes still pass, which with the refused case above fixes the limit to the
    // byte.
    write_file(site / "latest.json", std::string(10485760, ' '));
    const Json at_cap = call(*harness, 10, "fetch_update_manifest");
    // Printing a short prefix keeps a failure from writing the whole 10 MiB body to the log.
    ASSERT_TRUE(at_cap.contains("ok")) << at_cap.dump().substr(0, 200);
    EXPECT_EQ(at_cap["ok"].get<std::string>().size(), 10485760u);

    EXPECT_EQ(ask(*harness, Json{{"harness", "fail_next_body"}, {"text", "no thread left"}}),
              (Json{{"harness", "fail_next_body"}, {"ok", true}}));
    EXPECT_EQ(call(*harness, 11, "fetch_update_manifest"), (Json{{"id", 11}, {"err", "no thread left"}}));
}

TEST_F(NetworkCommandsHarnessIntegration, CatalogRefreshAnswersAndFailures) {
    auto harness = start();
    const std::string snapshot = publish("2024-06-01");

    // Compares the printed text, so that the field order and spelling are checked along with the
    // values.
    EXPECT_EQ(call(*harness, 1, "catalog_refresh").dump(),
              fmt::format(R"({{"id":1,"ok":{{"status":"updated","version":"2024-06-01","snapshot_bytes":{},)"
                          R"("assets_fetched":0,"assets_failed":0}}}})",
                          snapshot.size()));
    // The same harness has just installed this version, so nothing is updated. A null hint is
    // accepted like one left out.
    EXPECT_EQ(call(*harness, 2, "catalog_refresh", Json{{"installed_hint", nullptr}}).dump(),
              R"({"id":2,"ok":{"status":"up_to_date","version":"2024-06-01"}})");

    // A new version is needed here: with the old one the harness would answer up_to_date and not
    // reach the digest check. The promised digest is a real one, but of other bytes.
    const std::string promised = sha256sum_of("another snapshot");
    const std::string newer = publish("2024-07-01", promised);
    EXPECT_EQ(call(*harness, 3, "catalog_refresh"),
              (Json{{"id", 3},
                    {"err",
                     {{"kind", "verify"},
                      {"message", fmt::format("the downloaded snapshot hashes to {}, not the promised {}",
                                              sha256sum_of(newer), promised)}}}}));

    ask(*harness, Json{{"harness", "fail_next_body"}, {"text", "no thread left"}});
    EXPECT_EQ(
        call(*harness, 4, "catalog_refresh").dump(),
        R"({"id":4,"err":{"kind":"internal","message":"the catalog refresh task failed to run: no thread left"}})");
}

TEST_F(NetworkCommandsHarnessIntegration, AnUntrustedCertificateOrNoMirrorIsATransportFailure) {
    publish("2024-06-01");
    std::string gone_url;
    {
        // Both objects end with this block, so the URL copied out of it belongs to a server that
        // no longer runs.
        TempDir gone_root;
        HttpsServer gone{gone_root.path()};
        gone_url = gone.base_url();
    }

    std::vector<std::unique_ptr<HarnessProcess>> harnesses;
    // The first harness reaches a running server without knowing its authority; the second knows
    // the authority but has no server to reach. Both must report the same kind of error.
    harnesses.push_back(start(false));
    harnesses.push_back(start(true, gone_url));
    for (const auto& harness : harnesses) {
        const Json answer = call(*harness, 1, "catalog_refresh");
        ASSERT_TRUE(answer.contains("err")) << answer.dump();
        EXPECT_EQ(answer["err"]["kind"], "transport");
        // Checks just the opening, since the reason in the parentheses depends on which of the two
        // failures occurred.
        EXPECT_THAT(answer["err"]["message"].get<std::string>(), StartsWith("could not reach the catalog mirror ("));
    }
    // The untrusted connection must break off before a request is sent: the running server has
    // seen none.
    EXPECT_THAT(server.request_lines(), ::testing::IsEmpty());
}

TEST_F(NetworkCommandsHarnessIntegration, AnUnknownOptionEndsTheHarnessAtOnce) {
    HarnessProcess harness(SONMERITH_COMMAND_HARNESS, env(), {"--mirror", "https://127.0.0.1:1"});
    // The input is still open at this point, so the exit with code 2 comes from the bad option and
    // not from the end of input. "--mirror" also shows that a shortened option name is not
    // accepted.
    EXPECT_EQ(harness.wait_exit(), 2);
    HarnessProcess missing_value(SONMERITH_COMMAND_HARNESS, env(), {"--extra-ca"});
    EXPECT_EQ(missing_value.wait_exit(), 2);
}

// The program's own time-out, in real time.
class NetworkCommandsHarnessSlow : public NetworkCommandsHarnessIntegration {};

TEST_F(NetworkCommandsHarnessSlow, ASlowManifestSiteFailsAfterEightSeconds) {
    // The delay is longer than the 8 s limit, so a harness without its time-out would answer with
    // the body "{}" after 12 s and fail the comparison.
    route("/latest.json", R"({"delay_s": 12, "status": 200, "body": "{}"})");
    auto harness = start();

    EXPECT_EQ(call(*harness, 1, "fetch_update_manifest"),
              (Json{{"id", 1}, {"err", server.base_url() + "/latest.json: timed out after 8000 ms"}}));
}

}  // namespace
}  // namespace sonmerith::testing::test
