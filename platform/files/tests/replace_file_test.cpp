#include "sonmerith/files/replace_file.hpp"

#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/small_disk.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <vector>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

// Every fchmod of this program passes here on its way to the system, so that a case can see
// what a file's bits were just before they were changed: what anyone could have opened it with
// until then.
namespace {
std::atomic<bool> watching_fchmod{false};
std::vector<std::pair<mode_t, mode_t>> fchmod_seen;  // (bits before, bits asked for)
}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    if (watching_fchmod) {
        struct stat before{};
        if (::fstat(fd, &before) == 0) fchmod_seen.emplace_back(before.st_mode & 07777, mode & 07777);
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

namespace sonmerith::files {
namespace {

namespace fs = std::filesystem;
using sonmerith::testing::read_file;
using sonmerith::testing::TempDir;

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every name in a folder with what it holds; a link shown as "-> target", a folder as "/", a
// named pipe as "|" (never opened: that would wait for a writer).
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            names[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            names[name] = "/";
        } else if (entry.is_fifo()) {
            names[name] = "|";
        } else {
            // Long files by size and digest, so that a failure stays readable.
            const std::string bytes = read_file(entry.path());
            names[name] = bytes.size() <= 64
                              ? bytes
                              : fmt::format("<{} bytes, {:016x}>", bytes.size(), std::hash<std::string>{}(bytes));
        }
    }
    return names;
}

mode_t mode_of(const fs::path& path) {
    struct stat found{};
    EXPECT_EQ(::stat(path.c_str(), &found), 0) << path;
    return found.st_mode & 07777;
}

// replace_file_at on the folder itself, as the catalog writes.
std::expected<void, ReplaceError> replace_at_root(const TempDir& dir, const fs::path& name, std::string_view bytes,
                                                  const ReplaceOptions& options) {
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(folder, 0);
    auto replaced = replace_file_at(folder, name, temporary_name_for(name), bytes, options);
    ::close(folder);
    return replaced;
}

// What a large save looks like: 20,400 bytes of settings, then the new version.
const std::string kOldBytes = [] {
    std::string text;
    for (int i = 0; text.size() < 20400; ++i) text += fmt::format("line {:05} of the old file\n", i);
    text.resize(20400);
    return text;
}();
const std::string kNewBytes(30000, 'n');

TEST(ReplaceFile, PutsTheNewBytesInPlaceThroughOneTemporary) {
    TempDir dir;
    write_text(dir / "settings.json", "old");

    ASSERT_TRUE(replace_file(dir / "settings.json", "settings.json.tmp", "new"));
    ASSERT_TRUE(replace_file(dir / "fresh.json", "fresh.json.tmp", ""));

    EXPECT_EQ(listing(dir.path()), (std::map<std::string, std::string>{{"settings.json", "new"}, {"fresh.json", ""}}));
}

// Someone who may write in the folder plants a link where the temporary will be created. The
// write never goes through it: with Leftover::Remove the link is removed and the save goes on,
// with Leftover::Fail the save fails; in both the link's target is untouched.
TEST(ReplaceFile, ALinkPlantedAtTheTemporaryNameNeverCarriesTheWriteOutside) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path& outside)> plant;  // the link's target
    };
    const Case cases[] = {
        {"a file outside",
         [](const fs::path& outside) {
             write_text(outside / "victim", "precious");
             return outside / "victim";
         }},
        {"a name outside that does not exist yet", [](const fs::path& outside) { return outside / "created"; }},
        {"a folder outside", [](const fs::path& outside) { return outside; }},
        {"a device", [](const fs::path&) { return fs::path("/dev/full"); }},
    };
    for (const auto leftover : {ReplaceOptions::Leftover::Remove, ReplaceOptions::Leftover::Fail}) {
        for (const Case& c : cases) {
            const bool removes = leftover == ReplaceOptions::Leftover::Remove;
            SCOPED_TRACE(c.name + (removes ? ", leftover removed" : ", leftover fails"));
            TempDir data;
            TempDir outside;
            write_text(data / "systemwide.json", "old");
            const fs::path aim = c.plant(outside.path());
            fs::create_symlink(aim, data / "systemwide.json.tmp");
            const auto outside_before = listing(outside.path());

            const auto replaced = replace_file(data / "systemwide.json", "systemwide.json.tmp", "new",
                                               ReplaceOptions{.leftover = leftover});

            EXPECT_EQ(listing(outside.path()), outside_before) << "nothing outside the data folder changed";
            if (removes) {
                ASSERT_TRUE(replaced) << replaced.error().reason();
                EXPECT_EQ(listing(data.path()), (std::map<std::string, std::string>{{"systemwide.json", "new"}}));
            } else {
                ASSERT_FALSE(replaced);
                EXPECT_EQ(replaced.error().step, ReplaceStep::Create);
                EXPECT_EQ(replaced.error().code, std::errc::file_exists);
                EXPECT_EQ(replaced.error().path, data / "systemwide.json.tmp");
                EXPECT_EQ(listing(data.path()),
                          (std::map<std::string, std::string>{{"systemwide.json", "old"},
                                                              {"systemwide.json.tmp", "-> " + aim.string()}}));
            }
        }
    }
}

// A save that cannot reach the disk fails at the write, and the folder is left exactly as it
// was: the old file byte for byte, no temporary beside it.
TEST(ReplaceFile, AFullDiskOrASizeLimitFailsTheWriteAndKeepsTheOldFileByteForByte) {
    for (const bool old_file : {true, false}) {
        SCOPED_TRACE(old_file ? "over an existing file" : "a new file");
        {
            sonmerith::testing::TinyDisk disk;
            SONMERITH_REQUIRE_TINY_DISK(disk);
            if (old_file) write_text(disk / "profile.txt", kOldBytes);
            disk.fill();
            const auto before = listing(disk.path());

            const auto replaced = replace_file(disk / "profile.txt", "profile.txt.tmp", kNewBytes);

            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().step, ReplaceStep::Write);
            EXPECT_EQ(replaced.error().reason(), "No space left on device");
            EXPECT_EQ(replaced.error().path, disk / "profile.txt.tmp");
            EXPECT_EQ(listing(disk.path()), before);
        }
        {
            TempDir dir;
            if (old_file) write_text(dir / "profile.txt", kOldBytes);
            const auto before = listing(dir.path());
            std::optional<std::expected<void, ReplaceError>> replaced;
            {
                sonmerith::testing::FileSizeLimit limit(10000);
                replaced = replace_file(dir / "profile.txt", "profile.txt.tmp", kNewBytes);
            }
            ASSERT_FALSE(*replaced);
            EXPECT_EQ(replaced->error().step, ReplaceStep::Write);
            EXPECT_EQ(replaced->error().reason(), "File too large");
            EXPECT_EQ(listing(dir.path()), before);
        }
    }
}

TEST(ReplaceFile, EveryOtherFailedStepNamesItselfAndLeavesNoTemporary) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir)> arrange;
        fs::path target;  // inside the folder
        ReplaceStep step;
        std::string reason;
    };
    const Case cases[] = {
        {"the folder is missing", [](const fs::path&) {}, "missing/file.json", ReplaceStep::OpenFolder,
         "No such file or directory"},
        {"a folder stands at the temporary's name",
         [](const fs::path& dir) { fs::create_directories(dir / "file.json.tmp" / "inside"); }, "file.json",
         ReplaceStep::Create, "Is a directory"},
        {"a folder stands at the target's name",
         [](const fs::path& dir) { fs::create_directories(dir / "file.json" / "inside"); }, "file.json",
         ReplaceStep::Rename, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.arrange(dir.path());
        const auto before = listing(dir.path());
        const auto replaced = replace_file(dir.path() / c.target, c.target.filename().string() + ".tmp", "x");
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().step, c.step);
        EXPECT_EQ(replaced.error().reason(), c.reason);
        EXPECT_EQ(listing(dir.path()), before);
        if (c.step == ReplaceStep::Rename) {
            EXPECT_EQ(replaced.error().path, dir / "file.json.tmp");
            EXPECT_EQ(replaced.error().target, dir / "file.json");
        }
    }
}

TEST(ReplaceFile, TheNewFileTakesTheTargetsPermissionsUnlessToldOtherwise) {
    TempDir dir;
    const mode_t umask_before = ::umask(022);
    struct Case {
        const char* name;
        ReplaceOptions options;
        mode_t mode;
    };
    const Case cases[] = {
        {"by default", {}, 0600},
        {"asked to keep them", {.keep_target_mode = true}, 0600},
        {"told not to", {.keep_target_mode = false}, 0644},
    };
    for (const Case& c : cases) {
        write_text(dir / "mine.txt", "old");
        fs::permissions(dir / "mine.txt", fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(replace_file(dir / "mine.txt", "mine.txt.tmp", "new", c.options));
        EXPECT_EQ(mode_of(dir / "mine.txt"), c.mode) << c.name;
    }
    ::umask(umask_before);
}

// The temporary never has more bits than the file it replaces, not even for a moment: it is
// created with no more than the owner's part of them (here, under a umask that leaves 0666 as
// it is, and as root, whose files anyone may be given) and widened only after it has its
// owner. A file another user could open in that moment would stay open for them after the
// rename, with the new bytes in it.
TEST(ReplaceFile, TheTemporaryIsNeverOpenToMoreThanTheFinalBitsAllow) {
    if (::geteuid() != 0) GTEST_SKIP() << "gives files to other users, which only root may do";
    TempDir dir;
    const mode_t umask_before = ::umask(0);
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere" / "linked.txt", dir / "link.txt");
    struct Case {
        const char* name;
        fs::path written;  // the file that must end with `mode`
        fs::path saved;    // the name the save is given
        mode_t mode;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"owner only", dir / "private.txt", dir / "private.txt", 0600, std::nullopt},
        {"group may read", dir / "shared.txt", dir / "shared.txt", 0640, std::nullopt},
        {"read only", dir / "kept.txt", dir / "kept.txt", 0400, std::nullopt},
        {"another's file", dir / "theirs.txt", dir / "theirs.txt", 0600, 65534},
        {"through a link", dir / "elsewhere" / "linked.txt", dir / "link.txt", 0600, std::nullopt},
    };
    for (const Case& c : cases) {
        write_text(c.written, "old");
        ASSERT_EQ(::chmod(c.written.c_str(), c.mode), 0);
        if (c.owner) {
            ASSERT_EQ(::chown(c.written.c_str(), *c.owner, *c.owner), 0);
        }
        fchmod_seen.clear();
        watching_fchmod = true;
        const auto replaced = replace_file(c.saved, temporary_name_for(c.saved.filename()), "new");
        watching_fchmod = false;
        ASSERT_TRUE(replaced) << c.name << ": " << replaced.error().reason();
        EXPECT_EQ(read_file(c.written), "new") << c.name;
        EXPECT_EQ(mode_of(c.written), c.mode) << c.name;
        ASSERT_FALSE(fchmod_seen.empty()) << c.name;
        for (const auto& [before, asked] : fchmod_seen) {
            EXPECT_EQ(before & ~c.mode, 0u) << c.name << ": created with " << fmt::format("{:o}", before);
            EXPECT_EQ(before & 077, 0u) << c.name << ": created with " << fmt::format("{:o}", before);
            EXPECT_EQ(asked, c.mode) << c.name;
        }
    }
    ::umask(umask_before);
}

// A user keeps the file in a folder of their own and a link to it where the program looks (a
// settings file among their dotfiles, often linked relatively): the save goes where the link
// leads, the link stays a link, the file keeps its permissions (and its owner, where we may
// give it), and no temporary is left in either folder. A link that leads nowhere yet makes the
// file there, as open() would, with the permissions the umask leaves of 0666.
TEST(ReplaceFile, ALinkedTargetIsWrittenWhereTheLinkLeadsAndKeepsTheFilesPermissions) {
    struct Case {
        std::string name;
        // Makes the links in `data` and whatever they lead to in `outside`; gives the file
        // that must get the new bytes.
        std::function<fs::path(const fs::path& data, const fs::path& outside)> arrange;
        std::optional<mode_t> mode;  // the file's permissions before; none: a new file
    };
    const auto real_file = [](const fs::path& outside, mode_t mode) {
        write_text(outside / "real.json", "old");
        EXPECT_EQ(::chmod((outside / "real.json").c_str(), mode), 0);
        return outside / "real.json";
    };
    const Case cases[] = {
        {"a link to a private file elsewhere",
         [&](const fs::path& data, const fs::path& outside) {
             fs::create_symlink(outside / "real.json", data / "settings.json");
             return real_file(outside, 0600);
         },
         0600},
        {"a relative link",
         [&](const fs::path& data, const fs::path& outside) {
             fs::create_symlink(fs::path("..") / outside.filename() / "real.json", data / "settings.json");
             return real_file(outside, 0600);
         },
         0600},
        {"a chain of links, one of them relative",
         [&](const fs::path& data, const fs::path& outside) {
             fs::create_symlink("hop", data / "settings.json");
             fs::create_symlink(outside / "hop", data / "hop");
             fs::create_symlink("real.json", outside / "hop");
             return real_file(outside, 0640);
         },
         0640},
        {"a link that leads nowhere yet",
         [&](const fs::path& data, const fs::path& outside) {
             fs::create_symlink(outside / "real.json", data / "settings.json");
             return outside / "real.json";
         },
         std::nullopt},
    };
    const mode_t umask_before = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const fs::path data = top / "data";
        const fs::path outside = top / "dotfiles";
        fs::create_directories(data);
        fs::create_directories(outside);
        const fs::path file = c.arrange(data, outside);
        // Owned by someone else, as a file of another account the program may be run for.
        const bool give_away = ::geteuid() == 0 && c.mode;
        if (give_away) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        const auto links_before = listing(data);

        const auto replaced = replace_file(data / "settings.json", temporary_name_for("settings.json"), "new");

        ASSERT_TRUE(replaced) << replaced.error().reason();
        EXPECT_EQ(listing(data), links_before) << "the links stay as they were";
        EXPECT_EQ(read_file(file), "new");
        EXPECT_EQ(mode_of(file), c.mode.value_or(0644));
        struct stat written{};
        ASSERT_EQ(::stat(file.c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, give_away ? 65534u : ::geteuid());
        for (const auto& entry : fs::directory_iterator(outside)) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        }
    }
    ::umask(umask_before);
}

// What stands at the end of the chain, for the tests that must find it unchanged: its type and
// device number, its size.
std::string kind_of(const fs::path& path) {
    struct stat found{};
    if (::lstat(path.c_str(), &found) != 0) return "missing";
    if (S_ISFIFO(found.st_mode)) return "fifo";
    if (S_ISCHR(found.st_mode)) return fmt::format("char {}", found.st_rdev);
    if (S_ISDIR(found.st_mode)) return "folder";
    if (S_ISLNK(found.st_mode)) return "link";
    return fmt::format("file of {} bytes", found.st_size);
}

// Only a plain file is replaced where a link leads. A link to a named pipe, a folder, or a pipe
// at the name itself fails the save at the Rename step with the reason, creates nothing and
// changes nothing: the pipe stays a pipe, the link a link.
TEST(ReplaceFile, OnlyAPlainFileIsReplacedAtTheEndOfTheChain) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path& data, const fs::path& outside)> arrange;  // gives what is at the end
        std::string reason;
    };
    const Case cases[] = {
        {"a link to a named pipe",
         [](const fs::path& data, const fs::path& outside) {
             EXPECT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
             fs::create_symlink(outside / "pipe", data / "entry.desktop");
             return outside / "pipe";
         },
         "Not a regular file"},
        {"a relative chain to a named pipe",
         [](const fs::path& data, const fs::path& outside) {
             EXPECT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
             fs::create_symlink("hop", data / "entry.desktop");
             fs::create_symlink(fs::path("..") / outside.filename() / "pipe", data / "hop");
             return outside / "pipe";
         },
         "Not a regular file"},
        {"a named pipe at the name itself",
         [](const fs::path& data, const fs::path&) {
             EXPECT_EQ(::mkfifo((data / "entry.desktop").c_str(), 0600), 0);
             return data / "entry.desktop";
         },
         "Not a regular file"},
        {"a link to a folder",
         [](const fs::path& data, const fs::path& outside) {
             fs::create_directories(outside / "folder" / "inside");
             fs::create_symlink(outside / "folder", data / "entry.desktop");
             return outside / "folder";
         },
         "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top;
        const fs::path data = top / "data";
        const fs::path outside = top / "other";
        fs::create_directories(data);
        fs::create_directories(outside);
        const fs::path end = c.arrange(data, outside);
        const std::string kind_before = kind_of(end);
        const auto data_before = listing(data);
        const auto outside_before = listing(outside);

        const auto replaced = replace_file(data / "entry.desktop", temporary_name_for("entry.desktop"), "[Desktop]\n");

        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().step, ReplaceStep::Rename);
        EXPECT_EQ(replaced.error().reason(), c.reason);
        EXPECT_EQ(replaced.error().target.lexically_normal(), end);
        EXPECT_EQ(kind_of(end), kind_before);
        EXPECT_EQ(listing(data), data_before);
        EXPECT_EQ(listing(outside), outside_before);
    }
}

// A link to the null device (a common way to switch an entry off) leaves the device alone, even
// for root. Tried first through a link to a pipe: should that be replaced, the writer would
// replace the device too, and the test stops before it gets there.
TEST(ReplaceFile, ALinkToACharacterDeviceLeavesTheDeviceAlone) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "probe.json");
    ASSERT_FALSE(replace_file(dir / "probe.json", "probe.json.tmp", "x")) << "a pipe was replaced";
    ASSERT_EQ(kind_of(dir / "pipe"), "fifo");

    struct stat before{};
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    ASSERT_TRUE(S_ISCHR(before.st_mode));
    fs::create_symlink("/dev/null", dir / "sonmerith.desktop");

    const auto replaced = replace_file(dir / "sonmerith.desktop", temporary_name_for("sonmerith.desktop"), "x");

    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().step, ReplaceStep::Rename);
    EXPECT_EQ(replaced.error().reason(), "Not a regular file");
    struct stat after{};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::read_symlink(dir / "sonmerith.desktop"), "/dev/null");
}

// Beside a file a link leads to, in a folder that is not the program's, the temporary never has
// the caller's fixed name: a file planted there under that name stays, byte for byte, and the
// save still succeeds. The new file keeps the old one's permission bits but not a set-id,
// set-group-id or sticky bit, which would let the new bytes run with another's rights.
TEST(ReplaceFile, ThroughALinkTheTemporaryIsUniqueAndNoSetIdBitIsKept) {
    TempDir top;
    const fs::path data = top / "data";
    const fs::path other = top / "other";
    fs::create_directories(data);
    fs::create_directories(other);
    write_text(other / "systemwide.json", "old");
    ASSERT_EQ(::chmod((other / "systemwide.json").c_str(), 06755 | S_ISVTX), 0);
    write_text(other / "systemwide.json.tmp", "planted");
    fs::create_symlink(other / "systemwide.json", data / "systemwide.json");

    for (const char* bytes : {"first", "second"}) {
        const auto replaced = replace_file(data / "systemwide.json", "systemwide.json.tmp", bytes);
        ASSERT_TRUE(replaced) << replaced.error().reason();
        EXPECT_EQ(read_file(other / "systemwide.json"), bytes);
        EXPECT_EQ(mode_of(other / "systemwide.json"), 0755u);
    }
    EXPECT_EQ(listing(other),
              (std::map<std::string, std::string>{{"systemwide.json", "second"}, {"systemwide.json.tmp", "planted"}}));
    EXPECT_EQ(listing(data),
              (std::map<std::string, std::string>{{"systemwide.json", "-> " + (other / "systemwide.json").string()}}));

    // In the program's own folder the mode loses its set-id bits the same way.
    write_text(data / "own.json", "old");
    ASSERT_EQ(::chmod((data / "own.json").c_str(), 04640), 0);
    ASSERT_TRUE(replace_file(data / "own.json", "own.json.tmp", "new"));
    EXPECT_EQ(mode_of(data / "own.json"), 0640u);
}

// A link that cannot be followed to a folder fails the save, named, and changes nothing.
TEST(ReplaceFile, ALinkThatCannotBeFollowedFailsTheSaveAndChangesNothing) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir)> arrange;
        std::string path;  // the error's, inside the folder
        std::string reason;
    };
    const Case cases[] = {
        {"a loop",
         [](const fs::path& dir) {
             fs::create_symlink("other.json", dir / "file.json");
             fs::create_symlink("file.json", dir / "other.json");
         },
         "file.json", "Too many levels of symbolic links"},
        {"into a folder that does not exist",
         [](const fs::path& dir) { fs::create_symlink("missing/real.json", dir / "file.json"); }, "missing",
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.arrange(dir.path());
        const auto before = listing(dir.path());
        const auto replaced = replace_file(dir / "file.json", "file.json.tmp", "x");
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().step, ReplaceStep::OpenFolder);
        EXPECT_EQ(replaced.error().reason(), c.reason);
        EXPECT_EQ(replaced.error().path.filename(), c.path);
        EXPECT_EQ(listing(dir.path()), before);
    }
}

// A folder of downloads asks that a link at a file's own name be replaced, never followed out.
TEST(ReplaceFile, AskedToReplaceALinkPutsTheFileInItsPlaceAndNothingOutsideChanges) {
    TempDir data;
    TempDir outside;
    write_text(outside / "victim", "precious");
    fs::create_symlink(outside / "victim", data / "index.json");
    ASSERT_TRUE(replace_at_root(data, "index.json", "new", {.link = ReplaceOptions::Link::Replace}));
    EXPECT_EQ(listing(data.path()), (std::map<std::string, std::string>{{"index.json", "new"}}));
    EXPECT_EQ(listing(outside.path()), (std::map<std::string, std::string>{{"victim", "precious"}}));
}

// In a folder anyone may write to that keeps entries to their owners (/tmp), a link someone
// else planted is not followed, as the kernel refuses to for open(): the write never reaches
// the file it leads to. Our own link there is followed. Needs root to plant another's link.
TEST(ReplaceFile, AStrangersLinkInAStickySharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "planting another account's link needs root";
    TempDir top;
    const fs::path shared = top / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_text(top / "victim", "precious");
    fs::create_symlink(top / "victim", shared / "planted.json");
    ASSERT_EQ(::lchown((shared / "planted.json").c_str(), 65534, 65534), 0);
    fs::create_symlink(top / "mine", shared / "mine.json");

    ASSERT_TRUE(replace_file(shared / "planted.json", "planted.json.tmp", "new"));
    ASSERT_TRUE(replace_file(shared / "mine.json", "mine.json.tmp", "mine"));

    EXPECT_EQ(read_file(top / "victim"), "precious");
    EXPECT_EQ(listing(shared), (std::map<std::string, std::string>{{"planted.json", "new"},
                                                                   {"mine.json", "-> " + (top / "mine").string()}}));
    EXPECT_EQ(read_file(top / "mine"), "mine");
}

TEST(TemporaryName, IsHiddenBesideTheTargetNumberedUnguessableAndNeverTooLong) {
    const std::string first = temporary_name_for("report.txt");
    const std::string second = temporary_name_for("report.txt");
    const std::regex shape(fmt::format(R"(\.report\.txt\.{}\.([0-9]+)\.([0-9a-f]{{12}})\.tmp)", ::getpid()));
    std::smatch one;
    std::smatch two;
    ASSERT_TRUE(std::regex_match(first, one, shape)) << first;
    ASSERT_TRUE(std::regex_match(second, two, shape)) << second;
    EXPECT_EQ(std::stoull(two[1]), std::stoull(one[1]) + 1);
    // 48 random bits: the same twice would be a broken random source.
    EXPECT_NE(one[2], two[2]);

    const std::string longest = temporary_name_for(std::string(255, 'a'));
    EXPECT_EQ(longest.size(), 255u);
    EXPECT_TRUE(longest.starts_with(".aaa") && longest.ends_with(".tmp")) << longest;
    TempDir dir;
    EXPECT_TRUE(replace_file(dir / std::string(255, 'a'), longest, "x"));
}

}  // namespace
}  // namespace sonmerith::files
