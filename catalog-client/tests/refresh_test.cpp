/*
 * Checks the catalog client's digest, path and snapshot checks, then the refresh decision itself,
 * with an in-memory mirror as the source and a temporary directory as the installation. In the
 * fixture, `publish` fills the mirror, `install` fills the directory and `refresh` runs the code
 * under test against both. The tests then judge a run by its outcome, the list of requested paths
 * and the files left on disk. `publish` also stores the bytes in `snapshot`, from which expected
 * sizes and digests are taken, so those have to be computed after it.
 */
#include "sonmerith/catalog/refresh.hpp"
#include "sonmerith/catalog/client_meta.hpp"
#include "sonmerith/catalog/digest.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include "catalog_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonmerith::catalog {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Sha256Hex, AgreesWithSha256sum) {
    std::string all_bytes;
    // An int counter is needed: an 8-bit one could not reach 256 and the loop would not end. The
    // string gets NUL as well as bytes above 127.
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    // The lengths run from zero to 100000 bytes, far past one 64-byte SHA-256 block.
    for (const std::string& bytes : {std::string(), std::string("abc"), all_bytes, std::string(100000, '\n')}) {
        EXPECT_EQ(sha256_hex(bytes), test::sha256sum_of(bytes));
    }
}

TEST(ValidatedSnapshotPath, AcceptsOnlyAVisibleJsonlFileInSnapshots) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // The prefix `snapshots/` has 10 characters and `.jsonl` has 6, hence the 16. With 240 letters
    // between them the path is 256 long and accepted, with 241 it is 257 and refused.
    for (const auto& c : std::vector<Case>{
             {"snapshots/x.jsonl", true},
             {"snapshots/2024-06-01_v2.jsonl", true},
             {"snapshots/" + std::string(256 - 16, 'a') + ".jsonl", true},
             {"snapshots/" + std::string(257 - 16, 'a') + ".jsonl", false},
             {"snapshots/../x.jsonl", false},
             {"snapshots/.x.jsonl", false},
             {"snapshots/a b.jsonl", false},
             {"snapshots/x.json", false},
             {"snapshots/.jsonl", false},
             {"/snapshots/x.jsonl", false},
             {"snapshots/sub/x.jsonl", false},
             {"snapshots\\x.jsonl", false},
             {"snapshots/c:x.jsonl", false},
             {"other/x.jsonl", false},
             {"x.jsonl", false},
         }) {
        auto validated = validated_snapshot_path(c.path);
        EXPECT_EQ(validated.has_value(), c.accepted) << c.path;
        if (validated) {
            EXPECT_EQ(*validated, c.path);
        } else {
            // The error carries the refused path exactly as it was given.
            EXPECT_EQ(validated.error(), (VerifyFailure{VerifyFailure::UnusableSnapshotPath{c.path}}));
        }
    }
}

TEST(VerifySnapshot, ChecksTheSizeBeforeTheDigest) {
    const std::string bytes = "{\"type\":\"product\"}\n";
    const auto digest = test::sha256sum_of(bytes);
    const auto upper = [](std::string s) {
        // `toupper` is undefined for negative values other than EOF, so a possibly signed char
        // goes through unsigned char first.
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };

    EXPECT_TRUE(verify(bytes, LatestSnapshot{"v", "p", digest, bytes.size()}));
    EXPECT_TRUE(verify(bytes, LatestSnapshot{"v", "p", upper(digest), bytes.size()}));

    // The digest below belongs to the shortened bytes, which leaves the size as the one mismatch:
    // 19 bytes announced, 18 present.
    const auto shorter = bytes.substr(0, bytes.size() - 1);
    EXPECT_EQ(verify(shorter, LatestSnapshot{"v", "p", test::sha256sum_of(shorter), bytes.size()}).error(),
              (VerifyFailure{VerifyFailure::SizeMismatch{bytes.size(), bytes.size() - 1}}));

    // Sixty-four digits is the right length, so this fails on its value. The error keeps the
    // announced digest in its original uppercase beside the computed one.
    const std::string other = std::string(64, 'A');
    EXPECT_EQ(verify(bytes, LatestSnapshot{"v", "p", other, bytes.size()}).error(),
              (VerifyFailure{VerifyFailure::HashMismatch{other, digest}}));
    // 65 and 63 digits: neither a correct digest with something appended nor one lacking its first
    // digit may pass, so the whole text has to match.
    EXPECT_FALSE(verify(bytes, LatestSnapshot{"v", "p", digest + "0", bytes.size()}));
    EXPECT_FALSE(verify(bytes, LatestSnapshot{"v", "p", digest.substr(1), bytes.size()}));
}

// Refreshes against a mirror in memory: the decisions that need no network.
class RefreshDecision : public ::testing::Test {
protected:
    // Puts a one-product snapshot and an index naming it into the mirror. Without `sha256_text`
    // the index gets the real digest, otherwise the given text, while the size stays true either
    // way. A second call replaces the index, so the last published version is the latest.
    void publish(const std::string& version, std::string sha256_text = {}) {
        snapshot = test::product_line("p", "", "") + "\n";
        const auto path = "snapshots/" + version + ".jsonl";
        mirror.files[path] = snapshot;
        mirror.files["index.json"] = test::index_json(
            version, path, sha256_text.empty() ? test::sha256sum_of(snapshot) : sha256_text, snapshot.size());
    }
    // The two flags are independent so that a test can leave a directory with metadata but no
    // snapshot, or the reverse. A failing ASSERT returns from this helper alone; the calling test
    // is marked failed but runs on.
    void install(const std::string& version, bool with_snapshot, bool with_meta) {
        if (with_snapshot) test::write_file(dir / kSnapshotFileName, "old snapshot\n");
        if (with_meta) {
            ASSERT_TRUE(meta::write(dir.path(), ClientMeta{version, std::string(64, '0')}));
        }
    }
    std::expected<RefreshOutcome, RefreshError> refresh(std::optional<std::string_view> hint) {
        return refresh_catalog_logged(mirror, dir.path(), hint, log);
    }

    testing::TempDir dir;
    test::MemoryMirror mirror;
    test::RecordingLog log;
    // Bytes of the last publication, for comparison with what a refresh installs.
    std::string snapshot;
};

struct VersionCase {
    const char* name;
    const char* installed;  // nullptr: nothing installed
    bool with_snapshot;
    bool with_meta;
    const char* hint;  // nullptr: none
    const char* latest;
    const char* up_to_date_with;  // nullptr: the snapshot is downloaded
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of a dump of the struct's bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// `RefreshDecision` already derives from `Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class RefreshVersions : public RefreshDecision, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(RefreshVersions, DownloadsOnlyWhenTheMirrorIsNewerInByteOrder) {
    const auto& c = GetParam();
    if (c.installed) install(c.installed, c.with_snapshot, c.with_meta);
    publish(c.latest);
    // Taken after the installation and before the refresh, so the comparison below shows that an
    // up-to-date answer leaves the directory unchanged.
    const auto before = test::directory_state(dir.path());

    auto outcome = refresh(c.hint ? std::optional<std::string_view>(c.hint) : std::nullopt);

    ASSERT_TRUE(outcome) << outcome.error().text();
    if (c.up_to_date_with) {
        EXPECT_EQ(*outcome, (RefreshOutcome{RefreshOutcome::UpToDate{c.up_to_date_with}}));
        EXPECT_THAT(mirror.requests, ElementsAre("index.json"));
        EXPECT_EQ(test::directory_state(dir.path()), before);
    } else {
        // An update asks for the index first and then for the path it names. Afterwards the
        // snapshot file has to equal the mirrored bytes, and the metadata has to hold the new
        // version with their digest.
        EXPECT_EQ(*outcome, (RefreshOutcome{RefreshOutcome::Updated{c.latest, snapshot.size(), 0, 0}}));
        EXPECT_THAT(mirror.requests, ElementsAre("index.json", fmt::format("snapshots/{}.jsonl", c.latest)));
        EXPECT_EQ(test::read_file(dir / kSnapshotFileName), snapshot);
        EXPECT_EQ(meta::read(dir.path()), (ClientMeta{c.latest, test::sha256sum_of(snapshot)}));
    }
}

// Versions compare as bytes, not as numbers or dates. '9' sorts after '1', so a mirror at "9" is
// newer than an installed "10"; "2024-06" is a prefix of "2024-06-01" and therefore older. In
// MetaBeatsHint the hint 2025-01-01 would make the mirror's 2024-06-02 look old, so the expected
// download proves that the installed 2024-06-01 was used.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshVersions,
    ::testing::Values(
        VersionCase{"SameVersion", "2024-06-01", true, true, nullptr, "2024-06-01", "2024-06-01"},
        VersionCase{"MirrorOlder", "2024-06-02", true, true, nullptr, "2024-06-01", "2024-06-02"},
        VersionCase{"MetaBeatsHint", "2024-06-01", true, true, "2025-01-01", "2024-06-02", nullptr},
        VersionCase{"NineIsNewerThanTen", "10", true, true, nullptr, "9", nullptr},
        VersionCase{"ShorterPrefixIsOlder", "2024-06", true, true, nullptr, "2024-06-01", nullptr},
        VersionCase{"HintAloneMatches", nullptr, false, false, "2024-06-01", "2024-06-01", "2024-06-01"},
        VersionCase{"SnapshotWithoutMetaTakesHint", nullptr, true, false, "2024-06-01", "2024-06-01", "2024-06-01"},
        VersionCase{"SnapshotWithoutMetaOrHint", nullptr, true, false, nullptr, "2024-06-01", nullptr},
        VersionCase{"MetaWithoutSnapshotIsNotInstalled", "2024-06-01", false, true, nullptr, "2024-06-01", nullptr},
        VersionCase{"NothingInstalled", nullptr, false, false, nullptr, "2024-06-01", nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RefreshDecision, InstalledVersionIsTheMetaWhileTheSnapshotExists) {
    EXPECT_EQ(installed_version(dir.path(), std::nullopt), std::nullopt);
    EXPECT_EQ(installed_version(dir.path(), "hint"), "hint");
    // Metadata without its snapshot does not count as installed, so the hint still wins. Once the
    // next call adds the snapshot, "v1" overrides the same hint.
    install("v1", false, true);
    EXPECT_EQ(installed_version(dir.path(), "hint"), "hint");
    install("v1", true, true);
    EXPECT_EQ(installed_version(dir.path(), "hint"), "v1");
}

TEST_F(RefreshDecision, StoresAnUppercaseDigestInLowercase) {
    publish("v2");
    const auto digest = test::sha256sum_of(snapshot);
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first `publish` was needed to get bytes to hash. This one publishes the same content
    // again, now with the digest in capitals, which must still verify and be stored in the
    // lowercase form.
    publish("v2", upper);

    ASSERT_TRUE(refresh(std::nullopt));
    EXPECT_EQ(meta::read(dir.path()), (ClientMeta{"v2", digest}));
}

TEST_F(RefreshDecision, RefusesAnIndexOfAnotherSchemaBeforeDownloading) {
    // The schema number must be what gets reported, whatever `latest` holds. The snapshot it names
    // is not requested, and the directory stays empty.
    mirror.files["index.json"] = R"({"schema_version": 2, "latest": ["v", "snapshots/v.jsonl", "00", 1]})";

    auto outcome = refresh(std::nullopt);

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the catalog index is schema_version 2; this build understands 1");
    EXPECT_THAT(mirror.requests, ElementsAre("index.json"));
    EXPECT_THAT(test::directory_state(dir.path()), IsEmpty());
}

}  // namespace
}  // namespace sonmerith::catalog

namespace sonmerith::catalog {
namespace {

// `note` supplies both the prefix and the line end, and passes the non-ASCII dash through
// unchanged.
TEST(StderrLog, WritesEachNoteAsOnePrefixedLine) {
    StderrLog log;
    ::testing::internal::CaptureStderr();
    log.note("first");
    log.note("second — with a dash");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "sonmerith-catalog-client: first\nsonmerith-catalog-client: second — with a dash\n");
}

TEST_F(RefreshDecision, RefreshCatalogWritesTheArtPassNotesToStandardError) {
    publish("v1");
    // The product now names an asset path, so the snapshot differs from what `publish` stored.
    // File, digest and size are all replaced together; an index still describing the old bytes
    // would fail verification before the art pass.
    snapshot = test::product_line("p", "assets/zz/zz/bad.gif", "") + "\n";
    mirror.files["snapshots/v1.jsonl"] = snapshot;
    mirror.files["index.json"] =
        test::index_json("v1", "snapshots/v1.jsonl", test::sha256sum_of(snapshot), snapshot.size());

    ::testing::internal::CaptureStderr();
    auto outcome = refresh_catalog(mirror, dir.path(), std::nullopt);
    // Ends the capture before the assertions, since a failing ASSERT would leave the test with
    // standard error still redirected.
    const auto written = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(outcome) << outcome.error().text();
    // A refused asset path does not fail the refresh: the snapshot is installed, and the refusal
    // appears as the 1 in the last count.
    EXPECT_EQ(*outcome, (RefreshOutcome{RefreshOutcome::Updated{"v1", snapshot.size(), 0, 1}}));
    EXPECT_EQ(written,
              "sonmerith-catalog-client: refusing asset path \"assets/zz/zz/bad.gif\": not the "
              "known layout\n");
}

}  // namespace
}  // namespace sonmerith::catalog
