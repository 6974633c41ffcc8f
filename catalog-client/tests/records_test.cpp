/*
 * Covers the small records around a refresh: parsing the index, the error texts, reading and
 * writing the installed-version file, and choosing the catalog folder and mirror address. Parsing
 * tests feed literal JSON and compare fields or errors. The file tests work in temporary
 * directories, and no mirror is contacted. The two readers answer bad input differently: the index
 * parser returns a failure that says what was wrong, while the meta reader returns nullopt without
 * a reason.
 */
#include "sonmerith/catalog/records.hpp"
#include "sonmerith/catalog/client_meta.hpp"
#include "sonmerith/catalog/errors.hpp"
#include "sonmerith/catalog/locations.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include "catalog_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonmerith::catalog {
namespace {

using ::testing::HasSubstr;

// Carried through as plain text; no test in this file hashes data to get it.
constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Just the member, without enclosing braces, so it can be spliced into a larger object, even twice
// for the duplicate-field case. It has to be defined above the parameter list that uses it, as
// namespace-scope objects in one file are initialised from top to bottom.
const std::string kLatest =
    fmt::format(R"("latest": {{"version": "v", "path": "snapshots/v.jsonl", "sha256": "{}", "bytes": 5}})", kDigest);

std::string index_json_with_schema(std::uint64_t schema_version) {
    return fmt::format(R"({{"schema_version": {}, {}}})", schema_version, kLatest);
}

// In the array form position replaces the field names: the schema version first, then the nested
// version, path, digest and size. The object carries "generated" and "extra" as well, which shows
// that unknown fields are ignored.
TEST(CatalogIndexParse, ReadsTheObjectAndTheArrayForm) {
    const std::string object = fmt::format(
        R"({{"schema_version": 1, "generated": "x", "latest": {{"version": "2024-06-01",
            "path": "snapshots/2024-06-01.jsonl", "sha256": "{}", "bytes": 123, "extra": [1]}}}})",
        kDigest);
    const std::string array = fmt::format(R"([1, ["2024-06-01", "snapshots/2024-06-01.jsonl", "{}", 123]])", kDigest);
    for (const auto& text : {object, array}) {
        auto index = CatalogIndex::parse(text);
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(index->schema_version, 1u);
        EXPECT_EQ(index->latest.version, "2024-06-01");
        EXPECT_EQ(index->latest.path, "snapshots/2024-06-01.jsonl");
        EXPECT_EQ(index->latest.sha256, kDigest);
        EXPECT_EQ(index->latest.bytes, 123u);
    }
}

TEST(CatalogIndexParse, RefusesOtherSchemaVersionsNamingTheValueFound) {
    // One value on either side of the supported 1. The rest of the index is valid, so the version
    // is the sole reason for refusal.
    for (std::uint64_t found : {0u, 2u}) {
        auto index = CatalogIndex::parse(index_json_with_schema(found));
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(), (VerifyFailure{VerifyFailure::SchemaVersion{found, 1}}));
        EXPECT_EQ(index.error().text(),
                  fmt::format("the catalog index is schema_version {}; this build understands 1", found));
    }
}

struct UnreadableIndex {
    // Becomes the end of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces.
    const char* name;
    std::string text;
    const char* reader_error;  // a part of the reader's text that names the fault
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. It makes a failing case print its name instead of the raw bytes of the object.
void PrintTo(const UnreadableIndex& c, std::ostream* os) { *os << c.name; }

class CatalogIndexUnreadable : public ::testing::TestWithParam<UnreadableIndex> {};

TEST_P(CatalogIndexUnreadable, FailsWithTheReadersText) {
    auto index = CatalogIndex::parse(GetParam().text);
    ASSERT_FALSE(index);
    // get_if gives null when the failure holds another alternative, and the ASSERT stops the test
    // before the pointer is used.
    const auto* failure = std::get_if<VerifyFailure::IndexUnreadable>(&index.error().value);
    ASSERT_NE(failure, nullptr) << index.error().text();
    EXPECT_THAT(failure->reader_error, HasSubstr(GetParam().reader_error));
    EXPECT_EQ(index.error().text(), "the catalog index could not be read: " + failure->reader_error);
}

// Each text has one fault. The reader is strict: 1.0 is not taken for the integer 1, "5" is not
// converted to a number, and a repeated field is an error rather than the last one winning.
// ShortArray gives "latest" three elements where four are needed. Input that is cut short and
// input with text after the closing brace both end as parse errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogIndexUnreadable,
    ::testing::Values(
        UnreadableIndex{"NoLatest", R"({"schema_version": 1})", "missing field `latest`"},
        UnreadableIndex{"BytesAsText",
                        fmt::format(R"({{"schema_version": 1, "latest": {{"version": "v", "path": "p",
                                    "sha256": "{}", "bytes": "5"}}}})",
                                    kDigest),
                        "invalid type: string \"5\", expected u64"},
        UnreadableIndex{"NegativeBytes",
                        fmt::format(R"({{"schema_version": 1, "latest": ["v", "p", "{}", -5]}})", kDigest),
                        "invalid value: integer `-5`, expected u64"},
        UnreadableIndex{"FractionalSchema", "{\"schema_version\": 1.0, " + kLatest + "}",
                        "invalid type: floating point `1.0`, expected u64"},
        UnreadableIndex{"VersionGivenTwice",
                        fmt::format(R"({{"schema_version": 1, "latest": {{"version": "a", "version": "b",
                                    "path": "p", "sha256": "{}", "bytes": 5}}}})",
                                    kDigest),
                        "duplicate field `version`"},
        UnreadableIndex{"LatestGivenTwice", "{\"schema_version\": 1, " + kLatest + ", " + kLatest + "}",
                        "duplicate field `latest`"},
        UnreadableIndex{"ShortArray", R"([1, ["v", "p", "x"]])",
                        "invalid length 3, expected struct LatestSnapshot with 4 elements"},
        UnreadableIndex{"NotARecord", R"("index")", "invalid type: string \"index\", expected struct CatalogIndex"},
        UnreadableIndex{"NotJson", "{\"schema_version\": 1,", "parse error"},
        UnreadableIndex{"TrailingText", "{\"schema_version\": 1, " + kLatest + "} x", "parse error"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(VerifyFailureText, QuotesAnUnusableSnapshotPathWithEscapes) {
    struct Case {
        std::string path;
        std::string shown;
    };
    for (const auto& c : std::vector<Case>{
             {"snapshots/../x.jsonl", R"("snapshots/../x.jsonl")"},
             {"snap\"shots", R"("snap\"shots")"},
             {"a\\b", R"("a\\b")"},
             {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
             {std::string("a\x1b"
                          "b\x7f",
                          4),
              R"("a\u{1b}b\u{7f}")"},
             {"caf\xc3\xa9 \xc2\x85", R"("café \u{85}")"},
         }) {
        VerifyFailure failure{VerifyFailure::UnusableSnapshotPath{c.path}};
        EXPECT_EQ(failure.text(), "the catalog index named an unusable snapshot path " + c.shown);
    }
}

// The constructors take the promised value first, the texts state the computed one first. Swapped
// arguments would still compile, as both have the same type.
TEST(VerifyFailureText, NamesTheComputedValuesFirst) {
    EXPECT_EQ((VerifyFailure{VerifyFailure::HashMismatch{"AB", "cd"}}).text(),
              "the downloaded snapshot hashes to cd, not the promised AB");
    EXPECT_EQ((VerifyFailure{VerifyFailure::SizeMismatch{100, 99}}).text(),
              "the downloaded snapshot is 99 bytes, not the promised 100");
}

TEST(RefreshErrorText, GivesEachVariantItsTextAndKind) {
    // The path is given twice, once to the refresh error and once to the transport error inside
    // it, and so shows twice in the text.
    RefreshError unreachable{RefreshError::Unreachable{"index.json", TransportError::http_error("index.json", 404)}};
    EXPECT_EQ(unreachable.text(), "could not reach the catalog mirror (index.json): GET index.json: HTTP 404");
    EXPECT_EQ(unreachable.kind(), "transport");

    RefreshError verify{RefreshError::Verify{VerifyFailure{VerifyFailure::SizeMismatch{2, 1}}}};
    EXPECT_EQ(verify.text(), "the downloaded snapshot is 1 bytes, not the promised 2");
    EXPECT_EQ(verify.kind(), "verify");

    // This code comes from std::errc and thus the generic category, and it must read the same as a
    // system-category ENOSPC.
    auto io = RefreshError::io("/data/catalog/opra_snapshot.jsonl",
                               IoError::from(std::make_error_code(std::errc::no_space_on_device)));
    EXPECT_EQ(io.text(), "could not write /data/catalog/opra_snapshot.jsonl: No space left on device");
    EXPECT_EQ(io.kind(), "io");
}

TEST(ClientMetaFile, IsWrittenPrettyWithVersionFirstAndNoFinalLineFeed) {
    testing::TempDir dir;
    ASSERT_TRUE(meta::write(dir.path(), ClientMeta{"2024-06-01", kDigest}));
    // The comparison is byte for byte: two-space indent, version before sha256, and nothing after
    // the closing brace. Doubled braces are fmt's way to write a literal one.
    EXPECT_EQ(test::read_file(dir / "client_meta.json"),
              fmt::format("{{\n  \"version\": \"2024-06-01\",\n  \"sha256\": \"{}\"\n}}", kDigest));
    EXPECT_EQ(meta::read(dir.path()), (ClientMeta{"2024-06-01", kDigest}));
}

// An extra field is ignored and the two-element array form is accepted. A missing field, a wrong
// type, a repeated field and text that is not JSON all give nullopt.
TEST(ClientMetaFile, ReadsValidRecordsOnly) {
    struct Case {
        const char* contents;
        std::optional<ClientMeta> expected;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"version": "v1", "sha256": "ab", "installed_by": "x"})", ClientMeta{"v1", "ab"}},
             {R"(["v1", "ab"])", ClientMeta{"v1", "ab"}},
             {R"({"version": "v1"})", std::nullopt},
             {R"({"version": "v1", "sha256": 5})", std::nullopt},
             {R"({"version": "v1", "version": "v2", "sha256": "ab"})", std::nullopt},
             {"not json", std::nullopt},
         }) {
        testing::TempDir dir;
        test::write_file(dir / "client_meta.json", c.contents);
        EXPECT_EQ(meta::read(dir.path()), c.expected) << c.contents;
    }
    // A directory without the file gives the same answer as an unreadable record.
    testing::TempDir empty;
    EXPECT_EQ(meta::read(empty.path()), std::nullopt);
}

TEST(CatalogLocations, PlacesTheCatalogUnderTheDataDirectory) {
    EXPECT_EQ(catalog_dir_under("/home/u/Library/Application Support/Sonmerith"),
              std::filesystem::path("/home/u/Library/Application Support/Sonmerith/catalog"));
}

TEST(CatalogLocations, TakesANonEmptyOverrideElseTheBuildsHttpsDefault) {
    const std::string fallback = "https://" SONMERITH_CATALOG_MIRROR_HOST;
    EXPECT_EQ(resolve_mirror_url(std::nullopt), fallback);
    // An empty override counts as no override. A given one is returned unchanged, without
    // "/catalog", which the transport adds when it joins the URL.
    EXPECT_EQ(resolve_mirror_url(""), fallback);
    EXPECT_EQ(resolve_mirror_url("https://127.0.0.1:8443"), "https://127.0.0.1:8443");

    // Depends on how the build was configured, so both outcomes are accepted: the built-in address
    // if there is one, the host default otherwise.
    const std::string build_override = SONMERITH_CATALOG_MIRROR_URL;
    EXPECT_EQ(mirror_url(), build_override.empty() ? fallback : build_override);
}

}  // namespace
}  // namespace sonmerith::catalog
