// save_file_with_dialog: the panel's configuration from the proposed name, and what the command
// writes and answers for each thing the panel and the disk can do.

#include "commands_fixture.hpp"
#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/small_disk.hpp"

#include "sonmerith/commands/save_file_command.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

namespace sonmerith::commands::test {
namespace {

using shell::headless::SavePanelCancels;
using shell::headless::SavePanelChooses;
using shell::headless::SavePanelNeverAnswers;

using sonmerith::testing::read_file;

// The extension is what follows the last dot of the last path component, so "x.tar.gz" gives "gz".
// A lone leading dot (".bashrc") or a dot in a folder's name ("dir.v2/file") gives no filter,
// while "a." still gives one, with an empty extension.
TEST(SavePanelConfiguration, TheNamesExtensionIsTheOnlyFilter) {
    const struct Case {
        const char* name;
        std::optional<std::vector<std::string>> extensions;  // none: no filter
    } cases[] = {
        {"target.txt", std::vector<std::string>{"txt"}},
        {"x.tar.gz", std::vector<std::string>{"gz"}},
        {"a.", std::vector<std::string>{""}},
        {"Room Target.sonmerith-target", std::vector<std::string>{"sonmerith-target"}},
        {"README", std::nullopt},
        {".bashrc", std::nullopt},
        {"dir.v2/file", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const shell::SavePanelRequest request = save_panel_request(c.name);
        EXPECT_EQ(request.preset_name, c.name);
        // The continue matters: the checks below dereference both optionals, which are empty for
        // these names.
        if (!c.extensions) {
            EXPECT_FALSE(request.filter) << c.name;
            continue;
        }
        ASSERT_TRUE(request.filter) << c.name;
        EXPECT_EQ(request.filter->name, "Sonmerith");
        EXPECT_EQ(request.filter->extensions, *c.extensions) << c.name;
    }
}

class SaveFileCommand : public CommandsTest {
protected:
    // The command's whole argument object. Both keys are present even when the contents are empty.
    Json save(const std::string& name, const std::string& contents) {
        return Json{{"suggested_name", name}, {"contents", contents}};
    }
    // Only the path is formed here. Tests that expect a write create "exports" themselves, and the
    // cancelled-panel test relies on its absence.
    std::filesystem::path target = home / "exports" / "target.txt";
};

TEST_F(SaveFileCommand, WritesTheTextWhereTheUserChoseAndAnswersThePath) {
    std::filesystem::create_directories(target.parent_path());
    // The temporary stream closes at the end of this statement, so the old text is in the file
    // before the command runs. It has 51 bytes against 39 in the new text: a write that did not
    // truncate would leave 12 old bytes at the end.
    std::ofstream(target) << "an older and much longer text that must not survive";
    driver().script_save_panel(SavePanelChooses{target});
    // The three escaped bytes are the UTF-8 minus sign U+2212, so this also checks that non-ASCII
    // text arrives unchanged. The literal is split because a hex escape takes in every hex digit
    // after it and would swallow the 3.
    const std::string contents =
        "# Sonmerith target\n20 0.0\n20000 \xe2\x88\x92"
        "3.0\n";
    EXPECT_EQ(ok("save_file_with_dialog", save("target.txt", contents)), target.string());
    EXPECT_EQ(read_file(target), contents) << "the old file is replaced whole";
    const auto panels = driver().save_panel_requests();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].preset_name, "target.txt");
    ASSERT_TRUE(panels[0].filter);
    EXPECT_EQ(panels[0].filter->extensions, std::vector<std::string>{"txt"});

    driver().script_save_panel(SavePanelChooses{target});
    // An empty string counts as given contents, unlike a missing key, and it must still replace
    // the text saved above.
    EXPECT_EQ(ok("save_file_with_dialog", save("target.txt", "")), target.string());
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u) << "empty contents write an empty file";
}

TEST_F(SaveFileCommand, ACancelledOrVanishedPanelAnswersNullAndTouchesNoFile) {
    driver().script_save_panel(SavePanelCancels{});
    // A cancel is a success with a null value, not an error, hence ok and not err.
    EXPECT_EQ(ok("save_file_with_dialog", save("target.txt", "text")), Json(nullptr));
    driver().script_save_panel(SavePanelNeverAnswers{});
    EXPECT_EQ(ok("save_file_with_dialog", save("target.txt", "text")), Json(nullptr));
    // Nothing in this test creates the folder, so its absence shows that neither the file nor its
    // parent was made.
    EXPECT_FALSE(std::filesystem::exists(target.parent_path()));
    EXPECT_EQ(driver().save_panel_requests().size(), 2u);
}

TEST_F(SaveFileCommand, FailuresAnswerTheirTexts) {
    // The command does not create missing folders; the system's own error text ends the answer.
    const std::filesystem::path nowhere = home / "no such folder" / "target.txt";
    driver().script_save_panel(SavePanelChooses{nowhere});
    EXPECT_EQ(err("save_file_with_dialog", save("target.txt", "text")),
              "Could not write " + nowhere.string() + ": No such file or directory");

    // A folder given as the file.
    driver().script_save_panel(SavePanelChooses{home.path()});
    EXPECT_EQ(err("save_file_with_dialog", save("target.txt", "text")),
              "Could not write " + home.path().string() + ": Is a directory");

    // The refusal comes before a panel exists, so no panel answer is scripted for this save.
    driver().fail_next_post("the loop is closing");
    EXPECT_EQ(err("save_file_with_dialog", save("target.txt", "text")),
              "Could not open the save panel: the loop is closing");
    // The two requests are those of the two failed writes above.
    EXPECT_TRUE(driver().save_panel_requests().size() == 2u) << "no panel was shown for the refused post";

    // With the folder in place and a valid choice scripted, the failing task is the one thing left
    // that can keep the file from appearing.
    std::filesystem::create_directories(target.parent_path());
    driver().script_save_panel(SavePanelChooses{target});
    fail_next_body("disk task exploded");
    EXPECT_EQ(err("save_file_with_dialog", save("target.txt", "text")), "Save task failed to run: disk task exploded");
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Saving over an existing file when the new text cannot reach the disk: the old file stays
// whole, byte for byte, and nothing is left beside it.
TEST_F(SaveFileCommand, ASaveThatDoesNotFitKeepsTheOldFileByteForByte) {
    std::string old_text;
    // Numbered lines make almost every stretch of the text different, so lost or shifted bytes
    // show in the comparison. The loop may overshoot, and the resize below cuts the text to
    // exactly 20400 bytes.
    for (int i = 0; old_text.size() < 20400; ++i) old_text += fmt::format("{} {:.1f}\n", 20 + i, -0.1 * i);
    old_text.resize(20400);
    const std::string new_text(30000, 'n');
    // A set makes the comparison independent of directory order, and comparing all the names
    // exposes any temporary file left behind.
    const auto names = [](const std::filesystem::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) found.insert(entry.path().filename());
        return found;
    };
    {
        sonmerith::testing::TinyDisk disk;
        SONMERITH_REQUIRE_TINY_DISK(disk);
        std::ofstream(disk / "target.txt", std::ios::binary) << old_text;
        // The disk is filled only after the old file is on it; the other way round the old text
        // would have no room.
        disk.fill();
        driver().script_save_panel(SavePanelChooses{disk / "target.txt"});
        EXPECT_EQ(err("save_file_with_dialog", save("target.txt", new_text)),
                  "Could not write " + (disk / "target.txt").string() + ": No space left on device");
        // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts.
        EXPECT_TRUE(read_file(disk / "target.txt") == old_text) << "the old file, byte for byte";
        EXPECT_EQ(names(disk.path()), (std::set<std::string>{"filler", "target.txt"}));
    }
    {
        std::filesystem::create_directories(target.parent_path());
        // Written before the limit applies, since 20400 bytes would exceed it too.
        std::ofstream(target, std::ios::binary) << old_text;
        driver().script_save_panel(SavePanelChooses{target});
        // Declared outside the inner block so that the answer outlives the limit and is checked
        // after it has ended.
        shell::Answer answer;
        {
            // The limit of 10000 bytes lies below the 30000 to be saved, so the write fails
            // although the disk has room. The block holds only the command, which keeps the limit
            // off the checks that follow.
            sonmerith::testing::FileSizeLimit limit(10000);
            answer = invoke("save_file_with_dialog", save("target.txt", new_text));
        }
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "Could not write " + target.string() + ": File too large");
        EXPECT_TRUE(read_file(target) == old_text) << "the old file, byte for byte";
        EXPECT_EQ(names(target.parent_path()), std::set<std::string>{"target.txt"});
    }
}

TEST_F(SaveFileCommand, TheSavedFileKeepsItsPermissionsALinkIsSavedThroughAndAPipeIsRefused) {
    namespace fs = std::filesystem;
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "old";
    // Owner-only access differs from what a new file gets under a common umask (0644 with 022), so
    // a save that swaps in a new file must carry the mode over.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    driver().script_save_panel(SavePanelChooses{target});
    EXPECT_EQ(ok("save_file_with_dialog", save("target.txt", "new")), target.string());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const fs::path link = home / "exports" / "link.txt";
    fs::create_symlink(target, link);
    driver().script_save_panel(SavePanelChooses{link});
    // The answer names the path the user chose, not the file the link leads to.
    EXPECT_EQ(ok("save_file_with_dialog", save("link.txt", "through the link")), link.string());
    // Renaming a new file onto the link's own path would have turned the link into a regular file
    // and left the target old.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "through the link");

    const fs::path pipe = home / "exports" / "pipe";
    // Nobody reads from this pipe, so an ordinary blocking open for writing would hang; the
    // refusal has to come before such an open.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    driver().script_save_panel(SavePanelChooses{pipe});
    EXPECT_EQ(err("save_file_with_dialog", save("pipe", "x")),
              "Could not write " + pipe.string() + ": it is not a regular file");
    EXPECT_TRUE(fs::is_fifo(pipe));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(home / "exports")) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"link.txt", "pipe", "target.txt"}));
}

// On a shared machine another user plants a link in /tmp (a sticky folder anyone may write to)
// leading to a file of ours, and we are asked to save there. Followed, the link would let them
// choose what a save overwrites; as the kernel's protected_symlinks rule has it, the save
// refuses and the file stays. Our own link in the same folder is saved through as before. The
// save runs as an ordinary user (4242) in a child process: root may replace anything.
TEST(SaveToASharedFolder, AStrangersLinkIsRefusedAndItsTargetStaysWhileOurOwnLinkIsSavedThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "gives files to other users, which only root may do";
    namespace fs = std::filesystem;
    const uid_t us = 4242;
    const uid_t stranger = 65534;
    // Under /tmp itself rather than the run's temporary folder, which the user may not enter.
    std::string pattern = "/tmp/sonmerith-shared-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern holds the real folder name from here on.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path top = pattern;
    // A scope guard: the pointer owns no memory, and its deleter removes the tree on every return,
    // including a failed ASSERT. The error_code overload is used so that a failed removal does not
    // throw from a destructor.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> remove_top{&top, [](const fs::path* folder) {
                                                                                    std::error_code ignored;
                                                                                    fs::remove_all(*folder, ignored);
                                                                                }};
    // mkdtemp creates the folder with mode 0700, which would keep user 4242 from reaching anything
    // below it.
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    fs::create_directories(top / "shared");
    // Set with chmod because the umask would cut the mode at creation. The leading 1 is the sticky
    // bit.
    ASSERT_EQ(::chmod((top / "shared").c_str(), 01777), 0);
    fs::create_directories(top / "mine");
    std::ofstream(top / "mine" / "victim.json") << "precious";
    std::ofstream(top / "mine" / "own.json") << "old";
    for (const char* name : {"mine", "mine/victim.json", "mine/own.json"}) {
        // Root created these, so they are handed over; otherwise plain file permissions could
        // cause the refusal and the link would not be tested.
        ASSERT_EQ(::chown((top / name).c_str(), us, us), 0) << name;
    }
    fs::create_symlink(top / "mine" / "victim.json", top / "shared" / "planted.json");
    // lchown changes the link itself; chown would follow it and give victim.json to the stranger.
    ASSERT_EQ(::lchown((top / "shared" / "planted.json").c_str(), stranger, stranger), 0);
    fs::create_symlink(top / "mine" / "own.json", top / "shared" / "mine.json");
    ASSERT_EQ(::lchown((top / "shared" / "mine.json").c_str(), us, us), 0);

    // Each save's answer, as that user: "ok" or the failure's text.
    const auto save_as_user = [&](const fs::path& path, std::string_view contents) {
        // The child has its own copy of memory after the fork, so its answer comes back through
        // this pipe: 0 is the read end, 1 the write end.
        int answer[2];
        EXPECT_EQ(::pipe(answer), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            std::string said;
            // The group goes first, because after setuid the process no longer has the right to
            // change it.
            if (::setgid(us) != 0 || ::setuid(us) != 0) {
                said = "could not become the user";
            } else if (::access((top / "mine" / "victim.json").c_str(), W_OK) != 0) {
                said = "the user cannot reach their own file";
            } else {
                // write_saved_file returns a text only on failure, so an empty result becomes
                // "ok".
                said = write_saved_file(path, contents).value_or("ok");
            }
            (void)!::write(answer[1], said.data(), said.size());
            ::_exit(0);
        }
        ::close(answer[1]);
        std::string said;
        char buffer[512];
        // The read loop ends when no write end is open any more, which is why the parent closes
        // its own copy first.
        for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
        ::close(answer[0]);
        EXPECT_EQ(::waitpid(child, nullptr, 0), child);
        return said;
    };

    EXPECT_EQ(save_as_user(top / "shared" / "planted.json", "SAVE COMMAND WROTE"),
              "Could not write " + (top / "shared" / "planted.json").string() + ": Operation not permitted");
    EXPECT_EQ(read_file(top / "mine" / "victim.json"), "precious");
    EXPECT_EQ(fs::read_symlink(top / "shared" / "planted.json"), top / "mine" / "victim.json");

    // Same user and same sticky folder as above, but this link belongs to the user, so its owner
    // decides the outcome.
    EXPECT_EQ(save_as_user(top / "shared" / "mine.json", "through our link"), "ok");
    EXPECT_EQ(read_file(top / "mine" / "own.json"), "through our link");
    EXPECT_TRUE(fs::is_symlink(top / "shared" / "mine.json"));
}

TEST_F(SaveFileCommand, MissingArgumentsAreRefusedBeforeAnyPanel) {
    // Built by hand because the save helper always supplies contents.
    const Json refused = err("save_file_with_dialog", Json{{"suggested_name", "a.txt"}});
    EXPECT_EQ(refused,
              shell::invalid_argument_text("save_file_with_dialog", "contents", shell::missing_argument_reason));
    EXPECT_TRUE(driver().save_panel_requests().empty());
}

}  // namespace
}  // namespace sonmerith::commands::test
