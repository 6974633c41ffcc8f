// A symbolic link planted inside the catalog folder must never carry a write outside it: not at
// a temporary's name, not as a folder on the way to a line-art file.

#include "sonmerith/catalog/atomic_write.hpp"
#include "sonmerith/catalog/client_meta.hpp"
#include "sonmerith/catalog/refresh.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include "catalog_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace sonmerith::catalog {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PlantedLinks : public ::testing::Test {
protected:
    // The links in these tests point at this folder or at this file. A write that followed one
    // would change the file's text or add an entry beside it.
    PlantedLinks() {
        fs::create_directories(catalog);
        fs::create_directories(outside);
        test::write_file(outside / "victim.txt", "untouched");
    }

    // Publishes a snapshot whose one product has this line art.
    void publish(std::string_view art_path) {
        // The final bytes, line feed included, must be settled before the index is made, since the
        // index carries their digest and length. A mismatch would end the refresh at verification,
        // before any line art is written.
        snapshot = test::product_line("Speaker", art_path, "") + "\n";
        mirror.files["index.json"] =
            test::index_json("v1", "snapshots/v1.jsonl", test::sha256sum_of(snapshot), snapshot.size());
        mirror.files["snapshots/v1.jsonl"] = snapshot;
        mirror.files[std::string(art_path)] = art;
    }

    void expect_nothing_written_outside() {
        // Comparing the whole folder catches a new file next to the victim as well as a changed
        // victim.
        EXPECT_EQ(test::directory_state(outside), (std::map<std::string, std::string>{{"victim.txt", "untouched"}}));
    }

    // Declared first because the two paths below are built from it.
    testing::TempDir dir;
    fs::path catalog = dir / "data/catalog";
    fs::path outside = dir / "elsewhere";
    test::MemoryMirror mirror;
    test::RecordingLog log;
    std::string snapshot;
    std::string art = "<svg/>";
};

// Links planted at every name a writer numbering its temporaries by process and sequence could
// use next: the temporaries' names end in random digits nobody can guess, so no planted link
// meets a write, the refresh succeeds, and what was planted stays as it is.
TEST_F(PlantedLinks, LinksAtGuessableTemporaryNamesNeverMeetTheWrite) {
    publish(test::asset_path_for(art, "svg"));
    std::vector<fs::path> planted;
    // Two file names times 64 sequence numbers give 128 links, such as
    // ".opra_snapshot.jsonl.<pid>.0.tmp". The refresh runs inside this process, so getpid() is the
    // very number such a writer would use.
    for (const std::string_view name : {std::string_view(kSnapshotFileName), std::string_view(meta::kFileName)}) {
        for (int seq = 0; seq < 64; ++seq) {
            planted.push_back(catalog / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), seq));
            fs::create_symlink(outside / "victim.txt", planted.back());
        }
    }

    auto outcome = refresh_catalog_logged(mirror, catalog, std::nullopt, log);

    ASSERT_TRUE(outcome) << outcome.error().text();
    expect_nothing_written_outside();
    EXPECT_EQ(test::read_file(catalog / kSnapshotFileName), snapshot);
    for (const auto& link : planted) EXPECT_TRUE(fs::is_symlink(link)) << "a file the writer did not make stays";
}

TEST_F(PlantedLinks, ALinkAtAFilesOwnNameIsReplacedNotFollowed) {
    publish(test::asset_path_for(art, "svg"));
    // Opening this name for writing would follow the link into victim.txt, whereas renaming a
    // finished file onto it replaces the link itself. The checks below tell the two apart: the
    // victim is unchanged and the name is now a regular entry holding the snapshot.
    fs::create_symlink(outside / "victim.txt", catalog / kSnapshotFileName);

    auto outcome = refresh_catalog_logged(mirror, catalog, std::nullopt, log);

    ASSERT_TRUE(outcome) << outcome.error().text();
    expect_nothing_written_outside();
    EXPECT_FALSE(fs::is_symlink(catalog / kSnapshotFileName));
    EXPECT_EQ(test::read_file(catalog / kSnapshotFileName), snapshot);
}

TEST_F(PlantedLinks, ALinkedFolderOnTheWayToLineArtIsNotFollowed) {
    const auto art_path = test::asset_path_for(art, "svg");
    // For a path of the form assets/ab/cd/file, dropping two components leaves assets/ab, whose
    // last part is the first-level folder. Dropping one gives the second level.
    const auto first = fs::path(art_path).parent_path().parent_path().filename();  // "ab"
    const auto second = fs::path(art_path).parent_path().filename();               // "cd"
    struct Case {
        const char* name;
        fs::path link;         // inside the catalog folder
        fs::path link_target;  // outside it
    };
    // The link sits at a different depth in each case, so checking just the first or the last
    // folder of the path would not be enough to pass.
    for (const auto& c : std::vector<Case>{
             {"the assets folder", "assets", outside},
             {"a first-level folder", fs::path("assets") / first, outside},
             {"a second-level folder", fs::path("assets") / first / second, outside},
         }) {
        SCOPED_TRACE(c.name);
        // Starts from an empty catalog, as the previous case left its link and an installed
        // snapshot there. The link's parent folders have to exist before the link can be made:
        // none for "assets", two levels for the deepest case.
        fs::remove_all(catalog);
        fs::create_directories((catalog / c.link).parent_path());
        fs::create_symlink(c.link_target, catalog / c.link);
        publish(art_path);
        // The log belongs to the fixture and would otherwise still hold the previous case's note.
        log.notes.clear();

        auto outcome = refresh_catalog_logged(mirror, catalog, std::nullopt, log);

        ASSERT_TRUE(outcome) << outcome.error().text();
        // Line art that cannot be written does not fail the refresh. The snapshot is installed,
        // and the last two numbers count no image stored and one failed.
        EXPECT_EQ(*outcome, (RefreshOutcome{RefreshOutcome::Updated{"v1", snapshot.size(), 0, 1}}));
        // This is the system's text for ELOOP, the code given when a link is met where following
        // is forbidden. A single link is enough; there is no chain here.
        EXPECT_THAT(log.notes, ElementsAre(fmt::format(
                                   "asset {}: could not be written: Too many levels of symbolic links", art_path)));
        expect_nothing_written_outside();
    }
}

TEST(AtomicWriteWithin, WritesBelowTheRootCreatingFoldersAndRefusesPathsThatLeaveIt) {
    testing::TempDir dir;
    // Nothing exists below the temporary directory yet, so this call has to create the root as
    // well as the three folders under it.
    ASSERT_TRUE(write_atomic_within(dir / "root", "assets/ab/cd/x.svg", "<svg/>"));
    EXPECT_EQ(test::directory_state(dir.path()),
              (std::map<std::string, std::string>{{"root/", ""},
                                                  {"root/assets/", ""},
                                                  {"root/assets/ab/", ""},
                                                  {"root/assets/ab/cd/", ""},
                                                  {"root/assets/ab/cd/x.svg", "<svg/>"}}));

    // In turn: no name at all, an absolute path, a step up at the start, a climb out from the
    // middle (one level down, two up), a "." component, and a trailing slash that leaves no file
    // name.
    for (const char* relative : {"", "/etc/x", "../x", "assets/../../x", "./x", "assets/"}) {
        auto written = write_atomic_within(dir / "root", relative, "x");
        ASSERT_FALSE(written) << relative;
        EXPECT_TRUE(written.error().code == std::errc::invalid_argument) << relative;
        EXPECT_EQ(written.error().message, fmt::format("not a file inside {}: {}", (dir / "root").string(), relative));
    }
    // Still the five entries of the first write: the refused calls created neither a file nor a
    // folder, inside the root or beside it.
    EXPECT_EQ(test::directory_state(dir.path()).size(), 5u);
}

TEST(AtomicWriteWithin, AFileInTheWayOfAFolderIsReportedAsNotAFolder) {
    testing::TempDir dir;
    // A regular file takes the place where the folder "assets" is needed. It gives the system's
    // own text, unlike a refused path, which is answered with a message naming the root.
    test::write_file(dir / "root/assets", "a file");
    auto written = write_atomic_within(dir / "root", "assets/ab/x.svg", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Not a directory");
}

}  // namespace
}  // namespace sonmerith::catalog
