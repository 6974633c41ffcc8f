/*
 * Runs whole catalog refreshes from a local HTTPS mirror into a temporary directory. A test
 * publishes a version, may spoil the mirror or block a file name, refreshes, and then compares the
 * outcome, the requests the mirror saw and the full contents of the catalog directory. Together
 * these pin the order of a refresh: index, snapshot download and checks, snapshot write, meta
 * write, then the missing images. A failure up to the snapshot write must leave the directory as
 * it was, whereas failing images are merely counted and logged.
 */
#include "sonmerith/catalog/client_meta.hpp"
#include "sonmerith/catalog/http_transport.hpp"
#include "sonmerith/catalog/refresh.hpp"
#include "sonmerith/testing/https_server.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include "catalog_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace sonmerith::catalog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using State = std::map<std::string, std::string>;

// A mirror served over HTTPS from a directory, and a catalog directory to refresh.
class CatalogRefreshIntegration : public ::testing::Test {
protected:
    // What a test needs later to predict requests, sizes and installed files, without asking the
    // client for them.
    struct Published {
        std::string version;
        std::string path;
        std::string snapshot;
        std::string digest;  // by sha256sum
    };

    // Puts a snapshot naming `art` (and the images themselves, unless `art_on_mirror` is false)
    // and an index pointing at it on the mirror.
    Published publish(const std::string& version, const std::vector<std::string>& art, bool art_on_mirror = true) {
        Published p{version, "snapshots/" + version + ".jsonl", "", ""};
        p.snapshot = R"({"type": "brand", "data": {"name": "Acme"}})"
                     "\n";
        // Two images go to one product, so {a, b, c} gives "model 0" with a and b, and "model 2"
        // with c and an empty second path.
        for (std::size_t i = 0; i < art.size(); i += 2) {
            p.snapshot +=
                test::product_line(fmt::format("model {}", i), art[i], i + 1 < art.size() ? art[i + 1] : "") + "\n";
        }
        for (const auto& a : art) {
            if (art_on_mirror) mirror_file(a, image_bytes(a));
        }
        // Taken once the snapshot is complete, because the index must promise the digest and
        // length of exactly these bytes. Publishing again replaces index.json, but an earlier
        // version's snapshot stays on the mirror under its own name.
        p.digest = test::sha256sum_of(p.snapshot);
        mirror_file(p.path, p.snapshot);
        mirror_file("index.json", test::index_json(version, p.path, p.digest, p.snapshot.size()));
        return p;
    }
    void mirror_file(const std::string& relative, std::string_view bytes) {
        test::write_file(mirror_root / "catalog" / relative, bytes);
    }
    // The bytes depend on the path, so an image stored under the wrong name would show in the
    // directory comparison.
    static std::string image_bytes(const std::string& path) { return "image of " + path; }

    // Builds a new transport for every call, so what one refresh passes to the next lies in the
    // catalog directory; the log also keeps its notes.
    std::expected<RefreshOutcome, RefreshError> refresh(std::chrono::milliseconds overall = 30s) {
        auto transport = HttpTransport::with_timeouts(server.base_url(), 5s, overall, server.ca_pem());
        return refresh_catalog_logged(transport, catalog, std::nullopt, log);
    }
    // Strips the common prefix so that tests can list paths as the index and snapshot write them.
    // The check is an EXPECT because GoogleTest's ASSERT macros need a function returning void.
    std::vector<std::string> requested_paths() const {
        std::vector<std::string> paths;
        for (const auto& line : server.request_lines()) {
            EXPECT_THAT(line, StartsWith("GET /catalog/"));
            paths.push_back(line.substr(std::string_view("GET /catalog/").size()));
        }
        return paths;
    }
    // Spells out the expected file by hand rather than calling meta::write, so the tests do not
    // rely on the code they check.
    static std::string meta_text(const std::string& version, const std::string& digest) {
        return fmt::format("{{\n  \"version\": \"{}\",\n  \"sha256\": \"{}\"\n}}", version, digest);
    }

    // The order matters: the server is built from mirror_root and the catalog path from data, so
    // each must come after what it uses.
    testing::TempDir mirror_root{"sonmerith-mirror"};
    testing::HttpsServer server{mirror_root.path()};
    testing::TempDir data{"sonmerith-data"};
    std::filesystem::path catalog = data / "catalog";
    test::RecordingLog log;
};

TEST_F(CatalogRefreshIntegration, FirstRefreshInstallsSnapshotMetaAndMissingArt) {
    const auto a = test::asset_path_for("a", "svg");
    const auto b = test::asset_path_for("b", "png");
    const auto c = test::asset_path_for("c", "svg");
    auto published = publish("2024-06-01", {a, b, c});
    // The index may give its digest in capitals; the client stores it in lowercase.
    std::string upper = published.digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Replaces the index that publish() wrote; the snapshot on the mirror stays the same.
    mirror_file("index.json", test::index_json("2024-06-01", published.path, upper, published.snapshot.size()));
    // Different bytes from those on the mirror. If the client fetched this image again, the text
    // would change, so its survival shows that an image already present is left alone.
    test::write_file(catalog / c, "kept from before");

    auto outcome = refresh();

    ASSERT_TRUE(outcome) << outcome.error().text();
    // Three images are named and one was already there, so two are stored and none failed.
    EXPECT_EQ(*outcome, (RefreshOutcome{RefreshOutcome::Updated{"2024-06-01", published.snapshot.size(), 2, 0}}));
    auto missing = std::vector<std::string>{a, b};
    // The client asks for missing images in sorted path order. Which of the two sorts first
    // depends on their generated paths, so the expectation is sorted as well.
    std::sort(missing.begin(), missing.end());
    auto expected_requests = std::vector<std::string>{"index.json", published.path};
    expected_requests.insert(expected_requests.end(), missing.begin(), missing.end());
    EXPECT_THAT(requested_paths(), ElementsAreArray(expected_requests));

    State expected{{"opra_snapshot.jsonl", published.snapshot},
                   {"client_meta.json", meta_text("2024-06-01", published.digest)},
                   {a, image_bytes(a)},
                   {b, image_bytes(b)},
                   {c, "kept from before"}};
    for (const auto& art : {a, b, c}) {
        // directory_state lists folders too, with a trailing slash and an empty value. The loop
        // climbs from assets/ab/cd to assets/ab and assets and stops at the empty path; folders
        // shared by several images fall on the same map key.
        auto folder = std::filesystem::path(art).parent_path();
        for (; !folder.empty(); folder = folder.parent_path()) expected[folder.generic_string() + "/"] = "";
    }
    EXPECT_EQ(test::directory_state(catalog), expected) << "no temporary file is left";
    EXPECT_THAT(log.notes, ::testing::IsEmpty());
}

TEST_F(CatalogRefreshIntegration, ASecondRefreshAsksOnlyForTheIndexAndANewerVersionDownloadsAgain) {
    const auto a = test::asset_path_for("a", "svg");
    const auto d = test::asset_path_for("d", "png");
    publish("2024-06-01", {a});
    ASSERT_TRUE(refresh());
    const auto installed = test::directory_state(catalog);

    // Drops the requests of the first refresh, so the list below belongs to the second alone.
    server.clear_request_lines();
    auto again = refresh();
    ASSERT_TRUE(again) << again.error().text();
    // The installed version matches the index, so neither the snapshot nor an image is requested
    // and the directory does not change.
    EXPECT_EQ(*again, (RefreshOutcome{RefreshOutcome::UpToDate{"2024-06-01"}}));
    EXPECT_THAT(requested_paths(), ElementsAre("index.json"));
    EXPECT_EQ(test::directory_state(catalog), installed);

    auto newer = publish("2024-07-01", {a, d});
    server.clear_request_lines();
    auto updated = refresh();
    ASSERT_TRUE(updated) << updated.error().text();
    // The new snapshot names a and d, but a is still there from the first version, so one image is
    // fetched.
    EXPECT_EQ(*updated, (RefreshOutcome{RefreshOutcome::Updated{"2024-07-01", newer.snapshot.size(), 1, 0}}));
    EXPECT_THAT(requested_paths(), ElementsAre("index.json", newer.path, d));
    EXPECT_EQ(test::read_file(catalog / kSnapshotFileName), newer.snapshot);
    EXPECT_EQ(test::read_file(catalog / "client_meta.json"), meta_text("2024-07-01", newer.digest));
    EXPECT_EQ(test::read_file(catalog / d), image_bytes(d));
}

// What a failure case may change on the mirror after "v2" was published over an installed "v1".
struct MirrorControls {
    // The cases are built before any fixture or server exists. These callbacks and values hand
    // them the running test's mirror when the test starts.
    std::function<void(const std::string& relative, std::string_view bytes)> put;
    std::function<void(const std::string& routes_json)> routes;
    std::string base_url;
    std::string v2_snapshot;
    std::string v2_digest;
};

struct FailureCase {
    const char* name;
    // Spoiling and predicting are one step, because several expected texts contain a size or
    // digest known only once v2 has been published.
    std::function<std::string(const MirrorControls&)> spoil;  // returns the expected error text
    const char* kind;
    // Shows how far the refresh got: the index alone, or the snapshot as well.
    std::vector<std::string> requests;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter through WithParamInterface, since the base fixture already derives from Test
// and TestWithParam would bring in a second Test base.
class CatalogRefreshFailureIntegration : public CatalogRefreshIntegration,
                                         public ::testing::WithParamInterface<FailureCase> {};

// Installs v1 first so that there is something to lose. The same checks then hold for every case:
// exact text, kind, requests, an unchanged directory and an empty log.
TEST_P(CatalogRefreshFailureIntegration, EndsWithItsErrorAndLeavesTheDirectoryAsItWas) {
    publish("v1", {test::asset_path_for("one", "svg")});
    ASSERT_TRUE(refresh());
    const auto before = test::directory_state(catalog);
    const auto v2 = publish("v2", {test::asset_path_for("two", "svg")});
    // Has to run after v2 is published, as publish() would overwrite a spoiled index or snapshot.
    const auto expected_text = GetParam().spoil(
        MirrorControls{[this](const std::string& relative, std::string_view bytes) { mirror_file(relative, bytes); },
                       [this](const std::string& routes_json) { server.set_routes(routes_json); }, server.base_url(),
                       v2.snapshot, v2.digest});
    server.clear_request_lines();

    auto outcome = refresh();

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), expected_text);
    EXPECT_EQ(outcome.error().kind(), GetParam().kind);
    EXPECT_THAT(requested_paths(), ElementsAreArray(GetParam().requests));
    // v1's snapshot, meta and image are all still in place, with no trace of v2 and no temporary
    // file.
    EXPECT_EQ(test::directory_state(catalog), before);
    EXPECT_THAT(log.notes, ::testing::IsEmpty());
}

// Defined above the case list, which copies it into the request vectors while it is being
// initialised.
const std::string kV2 = "snapshots/v2.jsonl";

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogRefreshFailureIntegration,
    ::testing::Values(
        FailureCase{"OneByteShorterThanPromised",
                    [](const MirrorControls& m) {
                        // The digest is the right one, so the length is the one thing that can
                        // fail.
                        const auto promised = m.v2_snapshot.size() + 1;
                        m.put("index.json", test::index_json("v2", kV2, m.v2_digest, promised));
                        return fmt::format("the downloaded snapshot is {} bytes, not the promised {}",
                                           m.v2_snapshot.size(), promised);
                    },
                    "verify",
                    {"index.json", kV2}},
        FailureCase{"DigestMismatch",
                    [](const MirrorControls& m) {
                        // The reverse: the length is right and the digest belongs to other bytes.
                        const auto promised = test::sha256sum_of("other");
                        m.put("index.json", test::index_json("v2", kV2, promised, m.v2_snapshot.size()));
                        return fmt::format("the downloaded snapshot hashes to {}, not the promised {}", m.v2_digest,
                                           promised);
                    },
                    "verify",
                    {"index.json", kV2}},
        FailureCase{"EscapingSnapshotPath",
                    [](const MirrorControls& m) {
                        // One folder down and two up leaves the catalog. The path is refused as
                        // soon as the index is read, so no second request is made.
                        m.put("index.json",
                              test::index_json("v2", "snapshots/../../x.jsonl", m.v2_digest, m.v2_snapshot.size()));
                        return std::string(
                            "the catalog index named an unusable snapshot path "
                            "\"snapshots/../../x.jsonl\"");
                    },
                    "verify",
                    {"index.json"}},
        FailureCase{"OversizeSnapshot",
                    [](const MirrorControls& m) {
                        // One byte over the cap, 8388609 in all. The index promises the true
                        // digest and length of this body, so verification would have accepted it
                        // and the cap alone refuses it. The error is therefore a transport error.
                        const std::string huge(HttpTransport::kBodyCap + 1, '\n');
                        m.put(kV2, huge);
                        m.put("index.json", test::index_json("v2", kV2, test::sha256sum_of(huge), huge.size()));
                        return std::string(
                            "could not reach the catalog mirror (snapshots/v2.jsonl): "
                            "GET snapshots/v2.jsonl: body exceeds 8388608 bytes");
                    },
                    "transport",
                    {"index.json", kV2}},
        FailureCase{"RedirectedSnapshot",
                    [](const MirrorControls& m) {
                        // The target is the v1 snapshot, still on the mirror. A followed redirect
                        // would add a request and then end as a verify error instead of this
                        // transport error.
                        m.routes(fmt::format(R"({{"routes": {{"/catalog/{}": {{"status": 302,
                            "headers": {{"Location": "{}/catalog/snapshots/v1.jsonl"}}}}}}}})",
                                             kV2, m.base_url));
                        return std::string(
                            "could not reach the catalog mirror (snapshots/v2.jsonl): "
                            "GET snapshots/v2.jsonl: HTTP 302 (redirects are refused, not followed)");
                    },
                    "transport",
                    {"index.json", kV2}},
        FailureCase{"MissingSnapshot",
                    [](const MirrorControls& m) {
                        // The route takes precedence over the v2 snapshot, which is still in the
                        // served directory.
                        m.routes(fmt::format(R"({{"routes": {{"/catalog/{}": {{"status": 404}}}}}})", kV2));
                        return std::string(
                            "could not reach the catalog mirror (snapshots/v2.jsonl): "
                            "GET snapshots/v2.jsonl: HTTP 404");
                    },
                    "transport",
                    {"index.json", kV2}},
        FailureCase{"MissingIndex",
                    [](const MirrorControls& m) {
                        m.routes(R"({"routes": {"/catalog/index.json": {"status": 404}}})");
                        return std::string("could not reach the catalog mirror (index.json): GET index.json: HTTP 404");
                    },
                    "transport",
                    {"index.json"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The one test that waits for real: curl owns the clock of its time-outs, so the overall limit
// is set to 3 s here instead of the program's 30 s: long enough for the TLS handshake to end and
// the request to arrive on a loaded machine under a sanitizer, before the mirror stalls it.
TEST_F(CatalogRefreshIntegration, GivesUpOnAMirrorThatNeverAnswersAfterTheOverallTimeout) {
    // No images: the snapshot is just the brand line, which keeps the test to the index and
    // snapshot requests.
    publish("v1", {});
    ASSERT_TRUE(refresh());
    const auto before = test::directory_state(catalog);
    publish("v2", {});
    server.set_routes(R"({"routes": {"/catalog/index.json": {"stall": true}}})");
    server.clear_request_lines();

    // steady_clock cannot be moved by a change of the system time, so the measured wait is
    // reliable.
    const auto started = std::chrono::steady_clock::now();
    auto outcome = refresh(3s);
    const auto waited = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), "transport");
    EXPECT_THAT(outcome.error().text(),
                StartsWith("could not reach the catalog mirror (index.json): GET index.json: "));
    // The start and one phrase are checked, because curl's message also contains the elapsed time,
    // which varies.
    EXPECT_THAT(outcome.error().text(), HasSubstr("timed out"));
    // The lower bound allows 100 ms below the 3 s limit and shows that the client did wait. The
    // upper bound leaves room for a slow machine but stays well under the default 30 s, so it
    // proves that the shorter limit was used.
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 12s);
    EXPECT_THAT(requested_paths(), ElementsAre("index.json")) << "the request arrived unanswered";
    EXPECT_EQ(test::directory_state(catalog), before);
}

TEST_F(CatalogRefreshIntegration, AFailedSnapshotWriteKeepsTheOldSnapshotsPlace) {
    auto published = publish("v1", {test::asset_path_for("a", "svg")});
    // Writing a file below the snapshot's name turns that name into a folder that is not empty, so
    // the finished snapshot cannot be put there.
    test::write_file(catalog / kSnapshotFileName / "in-the-way", "");
    const auto before = test::directory_state(catalog);

    auto outcome = refresh();

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(),
              fmt::format("could not write {}: Is a directory", (catalog / kSnapshotFileName).string()));
    EXPECT_EQ(outcome.error().kind(), "io");
    // The folder and its file survive, and the failed write leaves no temporary behind.
    EXPECT_EQ(test::directory_state(catalog), before);
    // The download had already ended when the write failed; no image is asked for afterwards.
    EXPECT_THAT(requested_paths(), ElementsAre("index.json", published.path));
}

TEST_F(CatalogRefreshIntegration, AFailedMetaWriteLeavesTheNewSnapshotAndSkipsTheArt) {
    auto published = publish("v1", {test::asset_path_for("a", "svg")});
    // Blocks the second of the two writes in the same way, so the snapshot is in place before the
    // failure occurs.
    test::write_file(catalog / "client_meta.json" / "in-the-way", "");

    auto outcome = refresh();

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(),
              fmt::format("could not write {}: Is a directory", (catalog / "client_meta.json").string()));
    // The new snapshot stays although its meta record is missing; it is not rolled back. There is
    // no assets folder, as the image pass comes after the meta write and was never reached.
    EXPECT_EQ(test::directory_state(catalog), (State{{"opra_snapshot.jsonl", published.snapshot},
                                                     {"client_meta.json/", ""},
                                                     {"client_meta.json/in-the-way", ""}}));
    EXPECT_THAT(requested_paths(), ElementsAre("index.json", published.path));
}

TEST_F(CatalogRefreshIntegration, AnArtPassThatKeepsFailingStopsAfterFiveRequestsAndStillSucceeds) {
    std::vector<std::string> art;
    for (int i = 0; i < 12; ++i) art.push_back(test::asset_path_for(fmt::format("gone {}", i), "svg"));
    // Sorted to match the order in which the client asks, so that the first five elements are the
    // five it tries.
    std::sort(art.begin(), art.end());
    // The snapshot names twelve images that the mirror does not have, so each request for one ends
    // in HTTP 404.
    auto published = publish("v1", art, /*art_on_mirror=*/false);

    auto outcome = refresh();

    ASSERT_TRUE(outcome) << outcome.error().text();
    // The failed count includes images that were never tried: five requested plus seven skipped
    // make twelve.
    EXPECT_EQ(*outcome, (RefreshOutcome{RefreshOutcome::Updated{"v1", published.snapshot.size(), 0, 12}}));
    auto expected_requests = std::vector<std::string>{"index.json", published.path};
    expected_requests.insert(expected_requests.end(), art.begin(), art.begin() + 5);
    EXPECT_THAT(requested_paths(), ElementsAreArray(expected_requests));
    // One note for each of the five failed requests, then a closing one for the seven left out.
    ASSERT_EQ(log.notes.size(), 6u);
    EXPECT_EQ(log.notes[0], fmt::format("asset {}: GET {}: HTTP 404", art[0], art[0]));
    EXPECT_EQ(log.notes[5],
              "art pass stopped on consecutive failures: 7 file(s) not attempted — the "
              "picker falls back until a later refresh");
    // The meta record is written before the image pass, so v1 counts as installed even with all
    // its images missing.
    EXPECT_EQ(meta::read(catalog), (ClientMeta{"v1", published.digest}));
}

}  // namespace
}  // namespace sonmerith::catalog
