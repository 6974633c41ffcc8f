/*
 * Checks that a write replaces its target in one step: a reader sees the old or the new contents,
 * and a failed write leaves the target as it was and no temporary behind. DirectoryEvents uses
 * Linux inotify to show steps that the finished directory no longer reveals, namely the
 * temporary's creation and its rename. The failure tests provoke real errors, such as a directory
 * in the target's place or a full disk, and compare the directory afterwards. The last test runs
 * two writers against a reader.
 */
#include "sonmerith/catalog/atomic_write.hpp"
#include "sonmerith/testing/small_disk.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include "catalog_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

namespace sonmerith::catalog {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What happened to names in one directory, as "CREATE name", "MOVED_FROM name", "MOVED_TO name".
class DirectoryEvents {
public:
    // The watch covers this directory but not those below it, and reports nothing from before it
    // was added, so it has to be built ahead of the write. Non-blocking mode lets take() end when
    // the queue is empty.
    explicit DirectoryEvents(const std::filesystem::path& directory) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
    }
    ~DirectoryEvents() { ::close(fd_); }

    // Reading empties the queue, so a second call gives only what happened since the first.
    std::vector<std::string> take() {
        std::vector<std::string> events;
        // Aligned because events are read in place through a cast pointer.
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const char* kind = (event->mask & IN_CREATE)       ? "CREATE"
                                   : (event->mask & IN_MOVED_FROM) ? "MOVED_FROM"
                                                                   : "MOVED_TO";
                events.push_back(fmt::format("{} {}", kind, event->name));
                // Records vary in length: `len` counts the name with its padding, so the next
                // header starts right behind it.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    }

private:
    int fd_;
};

// The events of one write: its temporary's creation and rename onto `target`, under a name
// beginning with `stem`; gives that name.
std::string expect_one_write(const std::vector<std::string>& events, std::string_view stem, std::string_view target) {
    EXPECT_EQ(events.size(), 3u);
    // The lines below index three events; stopping here keeps a wrong count a plain test failure.
    if (events.size() != 3) return {};
    const std::string temporary = events[0].substr(std::string_view("CREATE ").size());
    // For the stem catalog.tmp and process 42 this matches .catalog.tmp.42.7.0123456789ab.tmp. The
    // dots of the stem are escaped, as they would otherwise match other characters too.
    EXPECT_TRUE(std::regex_match(
        temporary,
        std::regex(fmt::format(R"(\.{}\.{}\.[0-9]+\.[0-9a-f]{{12}}\.tmp)",
                               std::regex_replace(std::string(stem), std::regex(R"([.])"), R"(\.)"), ::getpid()))))
        << temporary;
    EXPECT_EQ(events[0], "CREATE " + temporary);
    EXPECT_EQ(events[1], "MOVED_FROM " + temporary);
    EXPECT_EQ(events[2], fmt::format("MOVED_TO {}", target));
    return temporary;
}

TEST(AtomicWrite, WritesThroughTheLibrarysTemporaryNamesAndOneRename) {
    testing::TempDir dir;
    DirectoryEvents events(dir.path());

    ASSERT_TRUE(write_atomic(dir / "opra_snapshot.jsonl", "old"));
    const std::string first = expect_one_write(events.take(), "opra_snapshot.jsonl", "opra_snapshot.jsonl");
    ASSERT_TRUE(write_atomic(dir / "opra_snapshot.jsonl", "new"));
    const std::string second = expect_one_write(events.take(), "opra_snapshot.jsonl", "opra_snapshot.jsonl");

    // Both writes share target and process, so the difference must come from the parts after the
    // process id.
    EXPECT_NE(first, second);
    EXPECT_EQ(test::directory_state(dir.path()), (std::map<std::string, std::string>{{"opra_snapshot.jsonl", "new"}}));
}

TEST(AtomicWrite, NamesTheTemporaryFileCatalogTmpWhenTheTargetsNameIsNotText) {
    testing::TempDir dir;
    DirectoryEvents events(dir.path());

    // The byte 0xff never occurs in valid UTF-8.
    ASSERT_TRUE(write_atomic(dir / "art\xff.png", "x"));

    expect_one_write(events.take(), "catalog.tmp", "art\xff.png");
}

// A name as long as a file name may be still gets its temporary beside it: the temporary's
// name is shortened to fit, where one made of the whole name and a suffix could not be created.
TEST(AtomicWrite, AFileNameAsLongAsANameMayBeIsWritten) {
    testing::TempDir dir;
    // 255 bytes is the longest name common Linux file systems take, and leaves no room for a
    // suffix.
    for (const std::size_t length : {200u, 240u, 255u}) {
        const std::string name = std::string(length - 4, 'a') + ".svg";
        const auto written = write_atomic(dir / name, "<svg/>");
        ASSERT_TRUE(written) << length << ": " << display(written.error());
        EXPECT_EQ(test::read_file(dir / name), "<svg/>");
        ASSERT_TRUE(write_atomic_within(dir.path(), std::filesystem::path("assets") / name, "<svg/>"));
        EXPECT_EQ(test::read_file(dir / "assets" / name), "<svg/>");
    }
    // Three files at the top, the folder assets and three files in it.
    EXPECT_EQ(test::directory_state(dir.path()).size(), 7u) << "no temporary is left";
}

TEST(AtomicWrite, CreatesMissingParentDirectories) {
    testing::TempDir dir;
    const auto target = dir / "assets/ab/cd/file.svg";
    ASSERT_TRUE(write_atomic(target, "<svg/>"));
    EXPECT_EQ(test::read_file(target), "<svg/>");
}

TEST(AtomicWrite, RefusesATargetWithoutAParentDirectory) {
    for (const char* target : {"", "/"}) {
        auto written = write_atomic(target, "x");
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().code == std::errc::invalid_argument);
        EXPECT_EQ(written.error().message, fmt::format("path has no parent dir: {}", target));
    }
}

TEST(AtomicWrite, AFailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
    testing::TempDir dir;
    test::write_file(dir / "client_meta.json/keep", "kept");  // a directory stands in the way

    auto written = write_atomic(dir / "client_meta.json", "{}");

    ASSERT_FALSE(written);
    // On Linux, renaming a file onto a directory fails with EISDIR.
    EXPECT_TRUE(written.error().code == std::errc::is_a_directory);
    EXPECT_EQ(written.error().message, "Is a directory");
    EXPECT_EQ(test::directory_state(dir.path()),
              (std::map<std::string, std::string>{{"client_meta.json/", ""}, {"client_meta.json/keep", "kept"}}));
}

TEST(AtomicWrite, AWriteThatDoesNotFitLeavesTheOldFileAndNoTemporary) {
    testing::TinyDisk disk;
    SONMERITH_REQUIRE_TINY_DISK(disk);
    const std::string old_snapshot(20400, 'o');
    test::write_file(disk / "opra_snapshot.jsonl", old_snapshot);
    disk.fill();
    const auto names = [&disk] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
            found.push_back(entry.path().filename().string());
        }
        std::ranges::sort(found);
        return found;
    };

    // The old file still occupies its space while the new one is written beside it, so its 20400
    // bytes are no help to the 30000 needed.
    auto written = write_atomic(disk / "opra_snapshot.jsonl", std::string(30000, 'n'));

    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().code == std::errc::no_space_on_device);
    EXPECT_THAT(names(), ElementsAre("filler", "opra_snapshot.jsonl")) << "no temporary is left behind";
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of some 20400 bytes.
    EXPECT_TRUE(test::read_file(disk / "opra_snapshot.jsonl") == old_snapshot) << "the old snapshot, byte for byte";
}

// Two writers replace one file with complete contents of their own while a reader reads it:
// every read sees one complete version, never a mix or a part.
TEST(AtomicWriteConcurrency, AReaderNeverSeesAHalfWrittenFile) {
    testing::TempDir dir;
    const auto target = dir / "opra_snapshot.jsonl";
    constexpr std::size_t kSize = 256 * 1024;
    constexpr int kWritesEach = 60;
    ASSERT_TRUE(write_atomic(target, std::string(kSize, 'a')));

    std::atomic<int> writers_left{2};
    auto writer = [&](char fill) {
        const std::string contents(kSize, fill);
        for (int i = 0; i < kWritesEach; ++i) EXPECT_TRUE(write_atomic(target, contents));
        // Lowered after a writer's last write, so the reader goes on until both are done.
        writers_left.fetch_sub(1);
    };
    std::thread first(writer, 'b');
    std::thread second(writer, 'c');

    int reads = 0;
    int torn_reads = 0;
    // Reads at least once, even if the writers finish first.
    do {
        const auto seen = test::read_file(target);
        // The complete versions are 262144 bytes of a, b or c, so a wrong size shows a part and a
        // second letter shows a mix. The size is tested first, which keeps front() off an empty
        // string.
        if (seen.size() != kSize || seen.find_first_not_of(seen.front()) != std::string::npos) {
            ++torn_reads;
        }
        ++reads;
    } while (writers_left.load() > 0);
    first.join();
    second.join();

    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn_reads, 0) << "reads that saw a part of a file or a mix of two";
    auto names = test::directory_state(dir.path());
    names.erase("opra_snapshot.jsonl");
    EXPECT_THAT(names, IsEmpty()) << "no temporary file is left behind";
}

}  // namespace
}  // namespace sonmerith::catalog
