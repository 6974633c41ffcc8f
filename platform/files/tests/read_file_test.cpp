#include "sonmerith/files/read_file.hpp"

#include "sonmerith/files/replace_file.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace sonmerith::files {
namespace {

namespace fs = std::filesystem;
using sonmerith::testing::TempDir;

void put_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// What the writer puts through a name is what the reader finds there, whatever the name is: a
// file, a link, a chain of links, a link to a file not made yet; and, for a writer that puts
// its file in a link's place, the link is not read through either.
TEST(ReadFile, WhatIsWrittenThroughANameIsWhatIsRead) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& data, const fs::path& other)> arrange;
        ReplaceOptions::Link link;
    };
    const Case cases[] = {
        {"nothing yet", [](const fs::path&, const fs::path&) {}, ReplaceOptions::Link::Follow},
        {"a file", [](const fs::path& data, const fs::path&) { put_text(data / "record.json", "old"); },
         ReplaceOptions::Link::Follow},
        {"a link to a file elsewhere",
         [](const fs::path& data, const fs::path& other) {
             put_text(other / "record.json", "old");
             fs::create_symlink(other / "record.json", data / "record.json");
         },
         ReplaceOptions::Link::Follow},
        {"a relative chain",
         [](const fs::path& data, const fs::path& other) {
             put_text(other / "real", "old");
             fs::create_symlink("hop", data / "record.json");
             fs::create_symlink(fs::path("..") / other.filename() / "real", data / "hop");
         },
         ReplaceOptions::Link::Follow},
        {"a link to a file not made yet",
         [](const fs::path& data, const fs::path& other) {
             fs::create_symlink(other / "later.json", data / "record.json");
         },
         ReplaceOptions::Link::Follow},
        {"a link the writer replaces",
         [](const fs::path& data, const fs::path& other) {
             put_text(other / "victim", "old");
             fs::create_symlink(other / "victim", data / "record.json");
         },
         ReplaceOptions::Link::Replace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        fs::create_directories(top / "data");
        fs::create_directories(top / "other");
        c.arrange(top / "data", top / "other");
        const ReadOptions options{.largest = 1024, .link = c.link};
        if (fs::is_symlink(top / "data" / "record.json")) {
            const auto before = read_file(top / "data" / "record.json", options);
            if (c.link == ReplaceOptions::Link::Replace) {
                ASSERT_FALSE(before) << "a link the writer would replace is not read through";
                EXPECT_EQ(before.error().reason(), "Too many levels of symbolic links");
            }
        }

        ASSERT_TRUE(replace_file(top / "data" / "record.json", "record.json.tmp", "{\"device_uid\":\"usb\"}",
                                 ReplaceOptions{.link = c.link}));
        const auto read = read_file(top / "data" / "record.json", options);

        ASSERT_TRUE(read) << read.error().reason();
        EXPECT_EQ(*read, "{\"device_uid\":\"usb\"}");
    }
}

// Nothing but a regular file of at most the bound is read, and nothing blocks: a named pipe
// nobody writes to, the zero device (which never ends), a folder, each at the name or behind a
// link, fail at once with their reason; so do a missing file and one past the bound, sparse or
// not, without a byte of it read.
TEST(ReadFile, OnlyARegularFileWithinTheBoundIsReadAndNothingBlocks) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir)> arrange;
        std::string reason;
        std::uint64_t size = 0;  // for "File too large"
    };
    const Case cases[] = {
        {"a named pipe", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "kept").c_str(), 0600), 0); },
         "Not a regular file"},
        {"a link to a named pipe",
         [](const fs::path& dir) {
             ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
             fs::create_symlink("pipe", dir / "kept");
         },
         "Not a regular file"},
        {"a link to the zero device", [](const fs::path& dir) { fs::create_symlink("/dev/zero", dir / "kept"); },
         "Not a regular file"},
        {"a folder", [](const fs::path& dir) { fs::create_directories(dir / "kept"); }, "Is a directory"},
        {"nothing", [](const fs::path&) {}, "No such file or directory"},
        {"one byte past the bound", [](const fs::path& dir) { put_text(dir / "kept", std::string(4097, 'x')); },
         "File too large", 4097},
        {"a sparse file of 3 GiB",
         [](const fs::path& dir) {
             const int fd = ::open((dir / "kept").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
             ::close(fd);
         },
         "File too large", std::uint64_t{3} << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.arrange(dir.path());
        const auto read = read_file(dir / "kept", {.largest = 4096});
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().reason(), c.reason);
        EXPECT_EQ(read.error().path, dir / "kept");
        EXPECT_EQ(read.error().too_large(), c.size != 0);
        EXPECT_EQ(read.error().size, c.size);
    }
    TempDir dir;
    put_text(dir / "kept", std::string(4096, 'x'));
    const auto at_bound = read_file(dir / "kept", {.largest = 4096});
    ASSERT_TRUE(at_bound) << at_bound.error().reason();
    EXPECT_EQ(at_bound->size(), 4096u);
}

}  // namespace
}  // namespace sonmerith::files
