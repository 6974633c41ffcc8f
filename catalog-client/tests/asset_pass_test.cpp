/*
 * Checks how a snapshot's line art is collected, how asset paths are accepted or refused, and how
 * the pass that downloads missing images counts, logs and stops. The fixture wires the pass to a
 * temporary directory, a mirror in memory, a recorded log and a clock moved by hand, so no test
 * waits or uses a network. A typical test makes a sorted list of paths, sets the mirror's answers,
 * runs the pass over a snapshot built from the list, and compares counts, requests and notes.
 * Sorting matters, because a path's index then tells when the pass reaches it.
 */
#include "sonmerith/catalog/asset_pass.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include "catalog_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonmerith::catalog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The two folders repeat the first four digits of the name, 01 and 23; several refused cases below
// break just this rule.
const std::string kGood = "assets/01/23/" + kHex + ".svg";

// Gives the whole text of the note, so a changed reason or count fails the comparison.
std::string stop_note(std::string_view reason, int not_attempted) {
    return fmt::format(
        "art pass stopped on {}: {} file(s) not attempted — the picker falls back "
        "until a later refresh",
        reason, not_attempted);
}

TEST(LineArtPaths, CollectsProductArtOnceInByteOrder) {
    const auto a = test::asset_path_for("a", "svg");
    const auto b = test::asset_path_for("b", "png");
    const auto c = test::asset_path_for("c", "svg");
    // Paths b and c are listed twice and must come out once. The lines between products one and
    // two must add nothing: a blank one, a brand with art, products without usable data, an empty
    // and a numeric path, and text that is not JSON.
    const std::string snapshot = test::product_line("one", c, b) + "\r\n" + "   \t\n" +
                                 R"({"type": "brand", "data": {"line_art_svg": "assets/brand.svg"}})" + "\n" +
                                 R"({"type": "product"})" + "\n" + R"({"type": "product", "data": "not an object"})" +
                                 "\n" +
                                 R"({"type": "product", "data": {"line_art_svg": "", "line_art_96x64_png": 5}})" +
                                 "\n" + "not json at all {\n" + test::product_line("two", a, b) + "\n" +
                                 test::product_line("three", c, "");  // the last line needs no line feed

    // Digests decide the order, not the letters, so the expected list is sorted too.
    auto expected = std::vector<std::string>{a, b, c};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(line_art_paths(snapshot), expected);
    EXPECT_THAT(line_art_paths(""), IsEmpty());
}

TEST(SafeAssetPath, AcceptsOnlyTheAssetLayout) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // The two long names test the length limit: 13 characters of folders, 64 digits, 175 of filler
    // and 4 of extension make 256, which is accepted; one more filler character makes 257, which
    // is not.
    for (const auto& c : std::vector<Case>{
             {kGood, true},
             {"assets/01/23/" + kHex + "_96x64.png", true},
             {"assets/01/23/" + kHex + "-line.v2.svg", true},
             {"assets/01/23/" + kHex + std::string(256 - 13 - 64 - 4, 'x') + ".svg", true},
             {"assets/01/23/" + kHex + std::string(256 - 13 - 64 - 3, 'x') + ".svg", false},
             {"assets/01/23/0123456789ABCDEF" + kHex.substr(16) + ".svg", false},
             {"assets/AB/23/" + kHex + ".svg", false},
             {"assets/01/24/" + kHex + ".svg", false},
             {"assets/10/23/" + kHex + ".svg", false},
             {"assets/01/23/" + kHex + ".gif", false},
             {"assets/01/23/" + kHex + "a b.svg", false},
             {"assets/01/23/" + kHex.substr(0, 63) + ".svg", false},
             {"assets/01/23/.svg", false},
             {"assets/01/23/../" + kHex + ".svg", false},
             {"assets/01/../23/" + kHex + ".svg", false},
             {"assets/01/23/x/" + kHex + ".svg", false},
             {"/assets/01/23/" + kHex + ".svg", false},
             {"art/01/23/" + kHex + ".svg", false},
             {"assets\\01\\23\\" + kHex + ".svg", false},
             {"assets/01/23/" + kHex + ":.svg", false},
             {"assets//23/" + kHex + ".svg", false},
             {"", false},
         }) {
        const auto safe = safe_asset_path(c.path);
        EXPECT_EQ(safe.has_value(), c.accepted) << c.path;
        if (safe) {
            EXPECT_EQ(*safe, std::filesystem::path(c.path));
        }
    }
}

TEST(IsLowerHex, WantsTheExactLengthOfDigitsAndLowercaseAToF) {
    EXPECT_TRUE(is_lower_hex("09af", 4));
    EXPECT_FALSE(is_lower_hex("09aF", 4));
    EXPECT_FALSE(is_lower_hex("09ag", 4));
    EXPECT_FALSE(is_lower_hex("09a", 4));
    EXPECT_FALSE(is_lower_hex("09afa", 4));
    EXPECT_TRUE(is_lower_hex("", 0));
}

class AssetPass : public ::testing::Test {
protected:
    // `count` distinct missing images, each with its path, listed in the order the pass walks.
    std::vector<std::string> images(int count, std::string_view salt = "") {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(test::asset_path_for(fmt::format("{}image-{}", salt, i), "svg"));
        }
        // Digests come in no useful order; after sorting, paths[i] is the i-th path the pass
        // reaches, counted from zero.
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    static std::string snapshot_of(const std::vector<std::string>& paths) {
        std::string snapshot;
        for (const auto& path : paths) snapshot += test::product_line("p", path, "") + "\n";
        return snapshot;
    }
    // The body contains the path, so a file written under the wrong name would show.
    void serve(const std::string& path) { mirror.files[path] = "<svg>" + path + "</svg>"; }
    void fail(const std::string& path) { mirror.files[path] = std::unexpected(TransportError::http_error(path, 503)); }
    ArtCounts run(const std::vector<std::string>& paths, std::uint32_t limit = 5) {
        return fetch_missing_within(mirror, dir.path(), snapshot_of(paths), log, deadline, limit, clock.reader());
    }

    testing::TempDir dir;
    test::MemoryMirror mirror;
    test::RecordingLog log;
    test::ManualClock clock;
    // Initialised from `clock`, so it must be declared after it. The clock stands still unless
    // moved, so the hour does not run out in tests that leave it alone.
    std::chrono::steady_clock::time_point deadline = clock.now + 1h;
};

TEST_F(AssetPass, FetchesMissingFilesAndSkipsPresentOnesWithoutARequest) {
    const auto paths = images(3);
    for (const auto& p : paths) serve(p);
    test::write_file(dir / paths[1], "already here");

    EXPECT_EQ(run(paths), (ArtCounts{2, 0}));

    EXPECT_THAT(mirror.requests, ElementsAre(paths[0], paths[2]));
    EXPECT_EQ(test::read_file(dir / paths[0]), "<svg>" + paths[0] + "</svg>");
    EXPECT_EQ(test::read_file(dir / paths[1]), "already here");
    EXPECT_THAT(log.notes, IsEmpty());
}

TEST_F(AssetPass, StopsAfterFiveFailuresInARowCountingTheRestAsFailed) {
    const auto paths = images(12);
    for (const auto& p : paths) fail(p);

    // Five tried and seven left make the 12 failures; the log gets five notes and the stop note.
    EXPECT_EQ(run(paths), (ArtCounts{0, 12}));

    EXPECT_THAT(mirror.requests, ElementsAreArray(paths.begin(), paths.begin() + 5));
    ASSERT_EQ(log.notes.size(), 6u);
    EXPECT_EQ(log.notes[0], fmt::format("asset {}: GET {}: HTTP 503", paths[0], paths[0]));
    EXPECT_EQ(log.notes[5], stop_note("consecutive failures", 7));
}

TEST_F(AssetPass, ASuccessResetsTheRunOfFailures) {
    const auto paths = images(9);
    for (const auto& p : paths) fail(p);
    // Replaces the failure set above. Four failures come before it and four after, so neither run
    // reaches the limit of five.
    serve(paths[4]);

    EXPECT_EQ(run(paths), (ArtCounts{1, 8}));

    EXPECT_EQ(mirror.requests.size(), 9u);
    EXPECT_EQ(log.notes.size(), 8u) << "eight failure notes and no stop note";
}

TEST_F(AssetPass, RefusedPathsCountAsFailedWithoutBreakingTheRun) {
    auto paths = images(6);
    for (const auto& p : paths) fail(p);
    // Sorts between the fourth and fifth image: refused without a request.
    const std::string refused = paths[3].substr(0, 13) + std::string(64, 'F') + ".svg";
    // An F sorts after the digits but before the lowercase letters, so the position depends on the
    // digests; the rest of the test holds only if it falls between these two.
    ASSERT_TRUE(paths[3] < refused && refused < paths[4]);
    auto listed = paths;
    listed.push_back(refused);

    // Five failed downloads, one refusal and one image not attempted.
    EXPECT_EQ(run(listed), (ArtCounts{0, 7}));

    EXPECT_EQ(mirror.requests.size(), 5u) << "the refusal did not reset the run of failures";
    EXPECT_THAT(log.notes,
                ::testing::Contains(fmt::format("refusing asset path \"{}\": not the known layout", refused)));
    EXPECT_EQ(log.notes.back(), stop_note("consecutive failures", 1));
}

TEST_F(AssetPass, AWriteFailureIsCountedAndNoted) {
    const auto paths = images(1);
    serve(paths[0]);
    // A plain file where the image's folder belongs makes the write fail.
    const auto folder = std::filesystem::path(paths[0]).parent_path();
    test::write_file(dir.path() / folder, "not a folder");

    EXPECT_EQ(run(paths), (ArtCounts{0, 1}));

    ASSERT_EQ(log.notes.size(), 1u);
    // The reason is the system's own text for ENOTDIR, which arises because the path runs through
    // a plain file.
    EXPECT_EQ(log.notes[0], fmt::format("asset {}: could not be written: Not a directory", paths[0]));
}

TEST_F(AssetPass, StopsAtTheDeadlineOfTwoMinutesBeforeTheNextDownload) {
    const auto paths = images(5);
    for (const auto& p : paths) serve(p);
    test::write_file(dir / paths[4], "present");
    // Runs within each request, so a download takes a minute of the manual clock.
    mirror.before_answer = [&](std::string_view) { clock.advance(60s); };

    // Called directly rather than through run(), because the two-minute deadline is its own and
    // none is passed in.
    const auto counts = fetch_missing(mirror, dir.path(), snapshot_of(paths), log, clock.reader());

    // Downloads at 0 s and 60 s; at 120 s the clock reads the deadline. The third image is not
    // attempted, the fourth is missing, the fifth is present.
    EXPECT_EQ(counts, (ArtCounts{2, 2}));
    EXPECT_THAT(mirror.requests, ElementsAre(paths[0], paths[1]));
    EXPECT_THAT(log.notes, ElementsAre(stop_note("the pass deadline", 2)));
}

TEST_F(AssetPass, APassOverPresentFilesNeverStopsOnTheDeadline) {
    const auto paths = images(3);
    for (const auto& p : paths) test::write_file(dir / p, "present");
    // Already past when the pass starts; it would stop the pass only before a download, and none
    // is due.
    deadline = clock.now - 1s;

    EXPECT_EQ(run(paths), (ArtCounts{0, 0}));
    EXPECT_THAT(log.notes, IsEmpty());
}

TEST_F(AssetPass, WritesTheStopNoteEvenWhenNothingIsLeft) {
    const auto paths = images(5);
    for (const auto& p : paths) fail(p);

    // The fifth failure is also the last image, so the limit is reached with nothing left and the
    // note says 0.
    EXPECT_EQ(run(paths), (ArtCounts{0, 5}));
    EXPECT_EQ(log.notes.back(), stop_note("consecutive failures", 0));
}

TEST_F(AssetPass, ASnapshotWithoutArtDoesNothing) {
    EXPECT_EQ(run({}), (ArtCounts{0, 0}));
    EXPECT_THAT(mirror.requests, IsEmpty());
    EXPECT_THAT(log.notes, IsEmpty());
}

}  // namespace
}  // namespace sonmerith::catalog
