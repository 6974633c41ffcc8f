/*
 * Checks how tray_log writes, rotates and refuses the log at data/runtime/tray.log, and which
 * profile ids profiles_on_disk finds. Each test works on real files in a temporary folder of its
 * own: it puts a file, folder, pipe or link in place, makes the call, then reads the disk back
 * through read_file and log_messages. The refusal notice comes once in a process, so the test that
 * expects it needs to make the first refusal itself.
 */
#include "sonmerith/tray/tray_log.hpp"
#include "sonmerith/testing/temp_dir.hpp"
#include "tray_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

namespace sonmerith::tray::test {
namespace {

namespace fs = std::filesystem;

TEST(TrayLog, AppendsTimeStampedLinesUnescaped) {
    sonmerith::testing::TempDir home{"sonmerith-traylog"};
    const fs::path data = home / "data";
    tray_log(data, "event sm:dim");
    tray_log(data, "quote \" and — stay");
    const std::string text = read_file(data / "runtime" / "tray.log");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::istringstream lines(text);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The text before the first space has to be a number: stoll throws otherwise, and the test
    // fails.
    const long long stamp = std::stoll(line.substr(0, line.find(' ')));
    // The stamp is in whole seconds since the epoch. The slack of five seconds covers the time
    // between the write and the reading of the clock.
    EXPECT_LE(std::llabs(stamp - now), 5);
    EXPECT_EQ(log_messages(data), (std::vector<std::string>{"event sm:dim", "quote \" and — stay"}));
    // log_messages would also accept a last line without a line feed, so the raw text is checked
    // for it.
    EXPECT_TRUE(text.ends_with("stay\n"));
}

TEST(TrayLog, RotatesOnlyAboveTheLimitAndKeepsOneGeneration) {
    sonmerith::testing::TempDir home{"sonmerith-traylog"};
    const fs::path data = home / "data";
    const fs::path log = data / "runtime" / "tray.log";
    const fs::path old = data / "runtime" / "tray.log.1";

    // Exactly 2000000 bytes is not yet above the limit, so the line is appended. The filler has no
    // line feed: "kept" ends up on the same line as the letters, hence the check by ending below.
    write_file(log, std::string(2000000, 'a'));
    tray_log(data, "kept");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_GT(fs::file_size(log), 2000000u);  // now 2000000 + one line: rotated at the next line

    tray_log(data, "first after rotation");
    ASSERT_TRUE(fs::exists(old));
    EXPECT_TRUE(read_file(old).ends_with(" kept\n"));
    EXPECT_EQ(log_messages(data), std::vector<std::string>{"first after rotation"});

    // One byte above the limit is enough to rotate before the write. The exact size in ".1" tells
    // this file from the earlier generation, which held 2000000 bytes and a line.
    write_file(log, std::string(2000001, 'b'));
    tray_log(data, "second rotation");
    EXPECT_EQ(fs::file_size(old), 2000001u);  // the earlier ".1" is replaced
    EXPECT_EQ(log_messages(data), std::vector<std::string>{"second rotation"});
}

TEST(TrayLog, AnUncreatableDataDirectoryIsSilent) {
    sonmerith::testing::TempDir home{"sonmerith-traylog"};
    write_file(home / "file", "not a folder");
    // No folder can be created below a regular file. The call has to come back without throwing
    // and leave the file as it was.
    tray_log(home / "file" / "data", "lost");  // the data directory would be inside a file
    EXPECT_FALSE(fs::exists(home / "file" / "data"));
    EXPECT_EQ(read_file(home / "file"), "not a folder");
}

// A folder where the log goes, a named pipe there which nobody reads (opening it would wait for a
// reader, on the watcher or the UI thread), or a link to a file elsewhere: the call returns at
// once without writing, and the first refusal of the process is said.
TEST(TrayLog, ALogThatIsNotARegularFileIsRefusedWithoutWaiting) {
    sonmerith::testing::TempDir home{"sonmerith-traylog"};
    const fs::path data = home / "data";
    const fs::path log = data / "runtime" / "tray.log";
    fs::create_directories(log.parent_path());
    std::vector<std::string> said;
    const audio::LineSink refused = [&](std::string_view line) { said.emplace_back(line); };

    // A folder at the log's name is the first refusal, and it is said.
    fs::create_directories(log / "inside");
    tray_log(data, "event sm:bypass", refused);
    EXPECT_TRUE(fs::is_directory(log / "inside"));
    EXPECT_EQ(said, std::vector<std::string>{std::string(kTrayLogNotRegularLine)});
    fs::remove_all(log);

    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // The call runs on a thread of its own so that a blocked open shows as a timeout and does not
    // hang the test.
    auto logging = std::async(std::launch::async, [&] { tray_log(data, "event sm:dim", refused); });
    if (logging.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "opening a named pipe waited for a reader";
        // A non-blocking reader opens at once and releases the waiting writer. Without it the wait
        // below, and the future's destructor, would never end.
        const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        logging.wait();
        ::close(reader);
    }
    tray_log(data, "event sm:mono", refused);
    EXPECT_TRUE(fs::is_fifo(log));
    fs::remove(log);

    write_file(home / "elsewhere", "keep\n");
    fs::create_symlink(home / "elsewhere", log);
    tray_log(data, "event sm:quit", refused);
    // The link's target is a regular file, yet it stays unchanged: the link itself is what gets
    // refused.
    EXPECT_EQ(read_file(home / "elsewhere"), "keep\n");
    // Four refusals so far (folder, pipe twice, link) and still one line said.
    EXPECT_EQ(said, std::vector<std::string>{std::string(kTrayLogNotRegularLine)});
    fs::remove(log);

    // A refusal is not remembered for the path: once the name is free, logging starts again.
    tray_log(data, "written again", refused);
    EXPECT_EQ(log_messages(data), std::vector<std::string>{"written again"});
}

TEST(ProfileListing, KeepsExactlyTheSonmerithExtension) {
    sonmerith::testing::TempDir home{"sonmerith-traylog"};
    const fs::path data = home / "data";
    // Only the last extension counts and its case matters: "b.c.sonmerith" gives "b.c", while
    // "d.SONMERITH" and "e.sonmerith.bak" are left out. A name that is nothing but ".sonmerith"
    // has no extension for std::filesystem.
    for (const char* name : {"a.sonmerith", "b.c.sonmerith", ".sonmerith", "d.SONMERITH", "e.sonmerith.bak"}) {
        write_file(data / "profiles" / name, "");
    }
    fs::create_directories(data / "profiles" / "folder.sonmerith");  // whether file or folder is not looked at
    auto ids = profiles_on_disk(data);
    // Sorted because a directory is read in no particular order.
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b.c", "folder"}));
}

TEST(ProfileListing, AMissingFolderListsNothingAndBadNamesBecomeValidText) {
    sonmerith::testing::TempDir home{"sonmerith-traylog"};
    EXPECT_TRUE(profiles_on_disk(home / "nothing").empty());
    // The byte FF never occurs in UTF-8. It comes back as U+FFFD, the bytes EF BF BD.
    write_file(home / "data" / "profiles" / std::string("x\xff.sonmerith"), "");
    EXPECT_EQ(profiles_on_disk(home / "data"), std::vector<std::string>{"x\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace sonmerith::tray::test
