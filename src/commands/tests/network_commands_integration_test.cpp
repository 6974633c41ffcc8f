// catalog_refresh and fetch_update_manifest through the table, as the page invokes them, against
// a real HTTPS server on loopback whose certificate authority the commands are told to trust.

#include "sonmerith/commands/catalog_commands.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/commands/network_settings.hpp"
#include "sonmerith/commands/update_commands.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"
#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/https_server.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sonmerith::commands::test {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Checks what the manifest and catalog commands answer when their requests go to a local HTTPS
// server, or to one that has gone. A test writes files under `site`, or sets a route that answers
// in their place, and then invokes a command. The first invoke builds the runtime, shell and page
// and hands over the network settings, so those must be changed before it. Tests then compare the
// answer with the server's request lines and, for the catalog, with the snapshot stored under a
// temporary home.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Truncation matters where a test writes the same path twice: a shorter second body must not
    // keep the tail of the first.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using sonmerith::testing::read_file;

// The SHA-256 of `bytes` by the sha256sum tool, an oracle independent of the catalog client's.
std::string sha256sum_of(std::string_view bytes) {
    // The "-" makes the tool read standard input, where the bytes are sent, so no temporary file
    // is needed.
    auto result = sonmerith::testing::run_process({sonmerith::testing::require_tool("sha256sum").string(), "-"},
                                                  std::string(bytes));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The tool prints the digest, then blanks and the input's name. A SHA-256 in hexadecimal is 64
    // characters, so the cut drops the rest.
    return result.out.substr(0, 64);
}

// Writes whatever it is given without checking it against a snapshot, which lets a test promise a
// hash that does not fit.
std::string index_json(std::string_view version, std::string_view path, std::string_view sha256, std::uint64_t bytes) {
    return Json{{"schema_version", 1},
                {"latest", {{"version", version}, {"path", path}, {"sha256", sha256}, {"bytes", bytes}}}}
        .dump();
}

// The two commands behind the headless shell, with their network settings pointed at one HTTPS
// server on loopback, and a home directory of their own.
class NetworkCommandsIntegration : public ::testing::Test {
protected:
    NetworkCommandsIntegration() {
        network.mirror_url = server.base_url();
        network.manifest_url = server.base_url() + "/latest.json";
        // The server's certificate is signed by an authority the system does not know. Tests that
        // want a refused connection reset this one setting.
        network.extra_ca_file = server.ca_file();
    }
    ~NetworkCommandsIntegration() override {
        // The shell goes before the runtime its handler's context was built over.
        shell_.reset();
        runtime_.reset();
    }

    shell::Answer invoke(const std::string& command, Json args = Json::object()) {
        // Built on the first call, not in the constructor, so that a test can first adjust
        // `network`. Later calls reuse the same shell and page, which lets a test invoke twice
        // against one running program.
        if (!shell_) {
            runtime_ = std::make_unique<runtime::Runtime>();
            shell_ = std::make_unique<shell::headless::HeadlessShell>(shell::AppConfig{},
                                                                      std::vector<std::string>{"sonmerith"});
            auto context = std::make_shared<CommandContext>(
                CommandContext{*runtime_, shell_->state(), [this] { throw_if_told(); }});
            // The settings are handed over here, once; a test that changes `network` after its
            // first invoke would see no effect.
            context->network = network;
            shell::ShellHooks hooks;
            hooks.invoke = make_invoke_handler(context);
            shell_->start(std::move(hooks));
            page_ = shell_->driver().open_page("main");
        }
        auto answer = page_->invoke(command, std::move(args));
        EXPECT_TRUE(answer) << command << " was not answered";
        return answer ? *answer : shell::Answer{false, Json("no answer")};
    }
    // The next body on the pool throws `text` before it runs.
    void fail_next_body(std::string text) {
        // The test's thread writes the text while a pool thread may be reading it, hence the lock
        // here and in throw_if_told.
        std::lock_guard lock(fail_mutex_);
        fail_next_ = std::move(text);
    }
    void route(std::string_view path, std::string_view settings) {
        // Doubled braces are fmt's way to print one. The path "/latest.json" with settings
        // {"status": 404} gives {"routes": {"/latest.json": {"status": 404}}}; `settings` must
        // therefore be JSON already.
        server.set_routes(fmt::format(R"({{"routes": {{"{}": {}}}}})", path, settings));
    }

    // The order of these members matters: the server is built from the site's path, and the HOME
    // override and catalog_dir from `home`. Destruction runs backwards, so the server is gone
    // before its directory and HOME is restored before the temporary home is removed.
    sonmerith::testing::TempDir site{"sonmerith-site"};
    sonmerith::testing::HttpsServer server{site.path()};
    sonmerith::testing::TempDir home{"sonmerith-home"};
    sonmerith::testing::ScopedEnv home_env{"HOME", home.path().string()};
    // Where the tests look for the stored catalog; it lies under the temporary HOME, so a refresh
    // never touches the real one.
    std::filesystem::path catalog_dir = home / "Library" / "Application Support" / "Sonmerith" / "catalog";
    NetworkSettings network;

private:
    void throw_if_told() {
        std::optional<std::string> failure;
        {
            std::lock_guard lock(fail_mutex_);
            // Taking the text empties the slot, so one call to fail_next_body fails one body. The
            // throw comes after the lock is released.
            failure = std::exchange(fail_next_, std::nullopt);
        }
        if (failure) throw std::runtime_error(*failure);
    }

    std::mutex fail_mutex_;
    std::optional<std::string> fail_next_;
    std::unique_ptr<runtime::Runtime> runtime_;
    std::unique_ptr<shell::headless::HeadlessShell> shell_;
    std::shared_ptr<shell::headless::Page> page_;
};

// ---- fetch_update_manifest ----------------------------------------------------------------------

TEST(UpdateManifestAddress, IsLatestJsonOnTheUpdateHostOverHttps) {
    EXPECT_EQ(update_manifest_url(), "https://sonmerith.example/latest.json");
    // Compares the built-in settings with the function as well as the literal, so the two cannot
    // drift apart. No extra authority may be trusted by default.
    EXPECT_EQ(NetworkSettings::built_in().manifest_url, update_manifest_url());
    EXPECT_EQ(NetworkSettings::built_in().manifest_timeout, 8s);
    EXPECT_EQ(NetworkSettings::built_in().extra_ca_file, std::nullopt);
}

TEST_F(NetworkCommandsIntegration, ManifestIsAnsweredAsTheTextReceivedWithoutParsing) {
    struct Case {
        std::string body;
        std::string answered;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"build": 412, "notes": "Faster \u2014 and calmer"})",
              R"({"build": 412, "notes": "Faster \u2014 and calmer"})"},
             {"", ""},
             {"<html>not a manifest</html>", "<html>not a manifest</html>"},
             {"{\"build\": 1, \"x\": \"\xFF\xC3\"}", "{\"build\": 1, \"x\": \"\uFFFD\uFFFD\"}"},
         }) {
        write_file(site / "latest.json", c.body);

        shell::Answer answer = invoke("fetch_update_manifest");

        EXPECT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(answer.value, Json(c.answered));
    }
    // One request for each of the four bodies: an earlier answer is not reused.
    EXPECT_THAT(server.request_lines(),
                ElementsAre("GET /latest.json", "GET /latest.json", "GET /latest.json", "GET /latest.json"));
}

TEST_F(NetworkCommandsIntegration, ManifestOfExactlyTenMebibytesIsAnsweredAndOneByteMoreIsRefused) {
    write_file(site / "latest.json", std::string(kManifestBodyCap, 'm'));
    shell::Answer at_cap = invoke("fetch_update_manifest");
    // Both calls are made before anything is checked, so the file can be rewritten in between; the
    // first answer is already held in at_cap.
    write_file(site / "latest.json", std::string(kManifestBodyCap + 1, 'm'));
    shell::Answer over_cap = invoke("fetch_update_manifest");

    ASSERT_TRUE(at_cap.ok) << at_cap.value.dump().substr(0, 200);
    // The cap is written out as 10 × 1024 × 1024 = 10485760, so a changed constant fails here even
    // though the file's size follows the constant.
    EXPECT_EQ(at_cap.value.get<std::string>().size(), 10485760u);
    EXPECT_FALSE(over_cap.ok);
    EXPECT_EQ(over_cap.value, Json("response too big for into_string"));
}

TEST_F(NetworkCommandsIntegration, ManifestFailuresAreTheClientsTextsWithoutAPrefix) {
    // The route answers in place of a file; none is written in this test.
    route("/latest.json", R"({"status": 404, "body": "<h1>Not here</h1>"})");
    shell::Answer missing = invoke("fetch_update_manifest");

    EXPECT_FALSE(missing.ok);
    // The text is the address, a colon and the status, with no kind or message object around it.
    EXPECT_EQ(missing.value, Json(server.base_url() + "/latest.json: status code 404"));
}

TEST_F(NetworkCommandsIntegration, ASlowManifestSiteFailsAtTheTimeOut) {
    // Has to come before the first invoke, which hands the settings over.
    network.manifest_timeout = 300ms;  // the program waits 8 s
    // Five seconds is far beyond the 300 ms allowed, so a slow machine cannot turn this into a
    // success.
    route("/latest.json", R"({"delay_s": 5, "body": "{}", "status": 200})");

    shell::Answer slow = invoke("fetch_update_manifest");

    EXPECT_FALSE(slow.ok);
    EXPECT_EQ(slow.value, Json(server.base_url() + "/latest.json: timed out after 300 ms"));
}

TEST_F(NetworkCommandsIntegration, AManifestSiteWithACertificateNotTrustedIsRefused) {
    // The server and its file are in order; only the trust in its authority is taken away.
    network.extra_ca_file.reset();
    write_file(site / "latest.json", "{}");

    shell::Answer refused = invoke("fetch_update_manifest");

    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.value.get<std::string>(), StartsWith(server.base_url() + "/latest.json: "));
    // The TLS handshake fails before any HTTP is sent, so the server records no request.
    EXPECT_THAT(server.request_lines(), IsEmpty());
}

TEST_F(NetworkCommandsIntegration, AManifestBodyThatFailsToRunAnswersTheRuntimesDescriptionAlone) {
    write_file(site / "latest.json", "{}");
    fail_next_body("the pool is gone");

    shell::Answer failed = invoke("fetch_update_manifest");

    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, Json("the pool is gone"));
    // The failure is thrown ahead of the body, so the good manifest on the site is never asked
    // for.
    EXPECT_THAT(server.request_lines(), IsEmpty());
}

// ---- catalog_refresh ----------------------------------------------------------------------------

class CatalogRefreshCommandIntegration : public NetworkCommandsIntegration {
protected:
    // Puts a snapshot with a brand line and one product line per piece of art, and an index
    // promising it, on the mirror; `art_on_mirror` of the art are served.
    std::string publish(const std::string& version, const std::vector<std::string>& art, std::size_t art_on_mirror) {
        // The brand line has no art, so the art counts in an answer come from the product lines
        // alone.
        std::string snapshot = R"({"type": "brand", "data": {"name": "Acme"}})"
                               "\n";
        for (std::size_t i = 0; i < art.size(); ++i) {
            snapshot +=
                Json{{"type", "product"}, {"data", {{"name", fmt::format("model {}", i)}, {"line_art_svg", art[i]}}}}
                    .dump() +
                "\n";
            // Art from index art_on_mirror onwards is named in the snapshot but has no file. With
            // two pieces and art_on_mirror 1, the first can be fetched and the second cannot.
            if (i < art_on_mirror) write_file(site / "catalog" / art[i], "<svg/>");
        }
        const std::string path = "snapshots/" + version + ".jsonl";
        write_file(site / "catalog" / path, snapshot);
        // Hash and size are taken from the very text just written, so the index holds true unless
        // a test overwrites it.
        write_file(site / "catalog" / "index.json", index_json(version, path, sha256sum_of(snapshot), snapshot.size()));
        return snapshot;
    }
    static std::string art_path(std::string_view contents) {
        const std::string digest = sha256sum_of(contents);
        // A digest that begins "abcd" gives assets/ab/cd/abcd….svg: two directory levels from the
        // first four characters, then the whole digest as the name.
        return fmt::format("assets/{}/{}/{}.svg", digest.substr(0, 2), digest.substr(2, 2), digest);
    }
};

TEST_F(CatalogRefreshCommandIntegration, AnUpdateAnswersFiveKeysInOrderEvenWithNoArt) {
    const std::string snapshot = publish("2024-06-01", {}, 0);

    // A null hint must read like one left out; other tests here leave it out.
    shell::Answer answer = invoke("catalog_refresh", Json{{"installed_hint", nullptr}});

    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // The dumped text is compared, not the value, so the order of the keys counts. Both art counts
    // must appear even at zero.
    EXPECT_EQ(answer.value.dump(),
              fmt::format(R"({{"status":"updated","version":"2024-06-01","snapshot_bytes":{},"assets_fetched":0,)"
                          R"("assets_failed":0}})",
                          snapshot.size()));
    // What is stored must equal the published text byte for byte.
    EXPECT_EQ(read_file(catalog_dir / "opra_snapshot.jsonl"), snapshot);
}

TEST_F(CatalogRefreshCommandIntegration, AnUpdateCountsTheArtFetchedAndTheArtThatFailed) {
    // Two products name art but only the first has a file on the mirror. The missing piece is
    // counted and does not fail the refresh.
    const std::string snapshot = publish("2024-07-01", {art_path("kept"), art_path("lost")}, 1);

    shell::Answer answer = invoke("catalog_refresh");

    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (Json{{"status", "updated"},
                                  {"version", "2024-07-01"},
                                  {"snapshot_bytes", snapshot.size()},
                                  {"assets_fetched", 1},
                                  {"assets_failed", 1}}));
}

TEST_F(CatalogRefreshCommandIntegration, ACurrentCatalogAnswersExactlyTwoKeys) {
    publish("2024-06-01", {}, 0);
    ASSERT_TRUE(invoke("catalog_refresh").ok);
    // Forgets the requests of the first refresh, so that the check at the end sees only the
    // second.
    server.clear_request_lines();

    // The old hint would call for an update if it were believed; the version of the stored
    // snapshot takes precedence.
    shell::Answer again = invoke("catalog_refresh", Json{{"installed_hint", "1999-01-01"}});

    ASSERT_TRUE(again.ok) << again.value.dump();
    EXPECT_EQ(again.value.dump(), R"({"status":"up_to_date","version":"2024-06-01"})");
    // Only the index is asked for: the version in it is enough to tell that there is nothing to
    // download.
    EXPECT_THAT(server.request_lines(), ElementsAre("GET /catalog/index.json"));
}

TEST_F(CatalogRefreshCommandIntegration, TheHintStandsForTheInstalledVersionWhileNoSnapshotIsStored) {
    publish("2024-06-01", {}, 0);

    // With nothing stored, the hint alone matches the index's version, so the answer is
    // "up_to_date" and no snapshot is written.
    shell::Answer answer = invoke("catalog_refresh", Json{{"installed_hint", "2024-06-01"}});

    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), R"({"status":"up_to_date","version":"2024-06-01"})");
    EXPECT_FALSE(std::filesystem::exists(catalog_dir / "opra_snapshot.jsonl"));
}

TEST_F(CatalogRefreshCommandIntegration, AHintThatIsNotTextIsRefusedBeforeAnythingIsAsked) {
    publish("2024-06-01", {}, 0);

    // The number has the same digits as a date, but it is not converted to text: it is refused
    // while the arguments are read, before any request.
    shell::Answer answer = invoke("catalog_refresh", Json{{"installed_hint", 20240601}});

    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.value.dump(), ::testing::HasSubstr("installed_hint"));
    EXPECT_THAT(server.request_lines(), IsEmpty());
}

TEST_F(CatalogRefreshCommandIntegration, AHashMismatchIsAVerifyFailureWithTheClientsMessage) {
    const std::string snapshot = publish("2024-06-01", {}, 0);
    // A real digest, but of other bytes. The size in the index stays right, so the hash is the
    // only thing that can fail.
    const std::string promised = sha256sum_of("something else");
    write_file(site / "catalog" / "index.json",
               index_json("2024-06-01", "snapshots/2024-06-01.jsonl", promised, snapshot.size()));

    shell::Answer answer = invoke("catalog_refresh");

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, (Json{{"kind", "verify"},
                                  {"message", fmt::format("the downloaded snapshot hashes to {}, not the promised {}",
                                                          sha256sum_of(snapshot), promised)}}));
    // The snapshot was downloaded in full, yet nothing may be left where a later refresh would
    // take it for the installed one.
    EXPECT_FALSE(std::filesystem::exists(catalog_dir / "opra_snapshot.jsonl"));
}

TEST_F(CatalogRefreshCommandIntegration, AMirrorWhoseCertificateIsNotTrustedIsATransportFailure) {
    publish("2024-06-01", {}, 0);
    // Cleared after publishing and before the first invoke, so a complete catalog is there and
    // only trust is lacking.
    network.extra_ca_file.reset();

    shell::Answer answer = invoke("catalog_refresh");

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["kind"], "transport");
    // Only the opening is compared, as the reason in the parentheses comes from the layers below.
    EXPECT_THAT(answer.value["message"].get<std::string>(), StartsWith("could not reach the catalog mirror ("));
    EXPECT_THAT(server.request_lines(), IsEmpty());
}

TEST_F(CatalogRefreshCommandIntegration, AnUnreachableMirrorIsATransportFailure) {
    {
        // This server lives only to the end of the block. Its address is kept, so the command
        // calls a port on loopback where the server has stopped listening.
        sonmerith::testing::TempDir gone_root;
        sonmerith::testing::HttpsServer gone{gone_root.path()};
        network.mirror_url = gone.base_url();
    }

    shell::Answer answer = invoke("catalog_refresh");

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["kind"], "transport");
    EXPECT_THAT(answer.value["message"].get<std::string>(), StartsWith("could not reach the catalog mirror ("));
    // Just "kind" and "message": no further key comes with a transport failure.
    EXPECT_EQ(answer.value.size(), 2u);
}

TEST_F(CatalogRefreshCommandIntegration, ABodyThatFailsToRunIsAnInternalFailure) {
    publish("2024-06-01", {}, 0);
    fail_next_body("worker lost");

    shell::Answer answer = invoke("catalog_refresh");

    EXPECT_FALSE(answer.ok);
    // The same kind of failure that the manifest command answers as bare text is here an object
    // with kind "internal" and a sentence ahead of the thrown text.
    EXPECT_EQ(answer.value.dump(),
              R"({"kind":"internal","message":"the catalog refresh task failed to run: worker lost"})");
    EXPECT_THAT(server.request_lines(), IsEmpty());
}

}  // namespace
}  // namespace sonmerith::commands::test
