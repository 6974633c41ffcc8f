/*
 * Drives LaunchAtLogin against temporary configuration folders and checks the desktop entry it
 * leaves there: where it lies, how its command is quoted, how it is read back, and what remains
 * when a write is refused or fails. entry_path() takes no argument and follows the environment, so
 * ScopedEnv has to set the variables before an entry is written or looked up. One test goes
 * further: it lets GLib start a small recording script through the entry and compares the
 * arguments that arrived. Environment variables belong to the whole process, so these tests must
 * not run at the same time on several threads.
 */
#include "sonmerith/shell/launch_at_login.hpp"

#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/small_disk.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::shell {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // An empty optional as value removes the variable, which is not the same as setting it to "".
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    // Stays empty when the variable was unset, so that the destructor unsets it again instead of
    // leaving an empty value.
    std::optional<std::string> old_;
};

TEST(LaunchAtLogin, EntryValidatesAndStartsTheProgramHidden) {
    testing::TempDir config;
    // Declared after the folder it names, so the variable is put back before the TempDir is
    // destroyed.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    // Space, percent, dollar and double quote in one path: characters that the quoting treats in
    // different ways.
    const fs::path program = "/opt/Sonmerith Apps/100% $HOME \"x\"/sonmerith";
    LaunchAtLogin login(program, "Sonmerith");

    // The answer can also hold an error, so it is compared with false; a bare truth test would
    // only ask whether there is an answer.
    EXPECT_EQ(login.is_enabled(), false);
    ASSERT_TRUE(login.enable().has_value());
    const fs::path entry = config.path() / "autostart" / "sonmerith.desktop";
    EXPECT_EQ(LaunchAtLogin::entry_path(), entry);
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(login.is_enabled(), true);

    const auto validate = testing::require_tool("desktop-file-validate");
    const auto judged = testing::run_process({validate.string(), entry.string()});
    EXPECT_EQ(judged.exit_code, 0) << judged.out << judged.err;
    // Output fails the check even at exit code 0, so a mere hint from the validator counts too.
    EXPECT_EQ(judged.out + judged.err, "");

    // The "%" in the path sends the start through env (launchers look for the program before
    // they undo "%%").
    auto exec = read_exec_arguments(entry);
    ASSERT_TRUE(exec.has_value()) << exec.error().message;
    EXPECT_EQ(*exec, (std::vector<std::string>{"/usr/bin/env", program.string(), "--hidden"}));

    // Enabling twice leaves one entry, no temporary files behind.
    ASSERT_TRUE(login.enable().has_value());
    // The distance between the two iterators is the number of names in the folder; a leftover
    // temporary would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(login.disable().has_value());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(login.is_enabled(), false);
    EXPECT_TRUE(login.disable().has_value());  // nothing to remove is fine
}

TEST(LaunchAtLogin, WithoutAnAbsoluteConfigHomeTheEntryGoesUnderHome) {
    testing::TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    for (std::optional<std::string> xdg :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/dir"}}) {
        // Lives for one pass, so each case starts from the variable's original state.
        ScopedEnv xdg_env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(LaunchAtLogin::entry_path(), home.path() / ".config" / "autostart" / "sonmerith.desktop");
    }
}

TEST(LaunchAtLogin, EntrySwitchedOffInTheSessionCountsAsDisabled) {
    testing::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    LaunchAtLogin login("/usr/bin/sonmerith", "Sonmerith");
    ASSERT_TRUE(login.enable().has_value());
    // The unnamed stream is destroyed at the end of the statement, which writes the line out
    // before is_enabled() reads the file.
    std::ofstream(LaunchAtLogin::entry_path(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(login.is_enabled(), false);
}

// Checks quoting both ways: the exact text produced, then that split_exec_line() gives the
// argument back.
TEST(LaunchAtLogin, ExecQuotingFollowsTheDesktopEntryRules) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    // The empty argument needs its quotes, or it would vanish from the line. A percent sign is
    // doubled but needs no quotes: 50% is written 50%% and splits back to 50%.
    const Case cases[] = {
        {"/usr/bin/sonmerith", "/usr/bin/sonmerith"},
        {"--hidden", "--hidden"},
        {"/opt/My Apps/sonmerith", "\"/opt/My Apps/sonmerith\""},
        {"a\"b", "\"a\\\"b\""},
        {"cost$HOME", "\"cost\\$HOME\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tick`x`", "\"tick\\`x\\`\""},
        {"50%", "50%%"},
        {"it's", "\"it's\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
        // The second argument shows that the first ends where it should: "/opt/My Apps/sonmerith"
        // must give two arguments in total, not three.
        auto back = split_exec_line(c.quoted + " --hidden");
        ASSERT_TRUE(back.has_value()) << c.quoted;
        EXPECT_EQ(*back, (std::vector<std::string>{c.argument, "--hidden"})) << c.quoted;
    }
    // Malformed lines give an error rather than a best guess: a quote that is never closed, and a
    // dollar sign outside quotes.
    EXPECT_FALSE(split_exec_line("\"unterminated").has_value());
    EXPECT_FALSE(split_exec_line("bare$dollar").has_value());
}

// What a session's autostart makes of an entry: GLib's desktop-entry loader (the one GNOME's
// autostart uses) must accept the entry, find its program and start it; the started program
// records the arguments it received, NUL-separated, in $SONMERITH_TEST_ARGV.
struct Started {
    // Tells an entry the loader rejected (false) from one that loaded but whose program could not
    // be launched (true, with argv empty).
    bool loaded = false;
    std::vector<std::string> argv;
};

// GLib calls this with the new process id; out is the user data given at launch, here the caller's
// pid variable.
void note_pid(GDesktopAppInfo*, GPid pid, gpointer out) { *static_cast<GPid*>(out) = pid; }

// Loads the entry, launches it, waits for the program to end and only then reads the record.
Started start_as_the_session_does(const fs::path& entry, const fs::path& record) {
    Started started;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr) return started;
    started.loaded = true;
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the started process as a child of this one; without it
    // waitpid below would have nothing to wait for.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, note_pid, &pid, &error);
    g_object_unref(info);
    if (!launched) {
        ADD_FAILURE() << "launch failed: " << (error != nullptr ? error->message : "?");
        if (error != nullptr) g_error_free(error);
        return started;
    }
    int status = 0;
    // The program has written its record by the time it exits. An entry that goes through env
    // keeps the same process id, since env replaces itself with the program.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string text = sonmerith::testing::read_file(record);
    // Each argument ends with a NUL, so "/p/sonmerith\0--hidden\0" gives two entries: after the
    // second, begin equals the size and the loop stops without adding an empty one.
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\0', begin);
        // Without a closing NUL, end is npos; substr then stops at the end of the text, and the
        // next line ends the loop.
        started.argv.push_back(text.substr(begin, end - begin));
        begin = end == std::string::npos ? text.size() : end + 1;
    }
    return started;
}

// A program that records how it was started.
void install_recorder(const fs::path& program) {
    fs::create_directories(program.parent_path());
    // printf repeats its format for every argument, which puts a NUL after each; $0 is the path
    // the script was started by. The stream closes at the end of the statement, which matters
    // because Linux refuses to execute a file still open for writing.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$SONMERITH_TEST_ARGV\"\n";
    fs::permissions(program, fs::perms::owner_all);
}

TEST(LaunchAtLogin, EveryPathThatCanBeNamedIsStartedByTheSessionWithExactlyItsArguments) {
    // Names that look like field codes (%u, %f), hold an already doubled percent sign, or need
    // escaping, among them tab, line feed and carriage return. None holds both "%" and "=", a pair
    // that enable() refuses.
    const std::vector<std::string> folders = {
        "plain",
        "Sonmerith Apps/100% $HOME \"x\"",
        "a%u b",
        "%f%",
        "x%%y",
        "it's (1) & <2> ~;|*?#`\\",
        "a=b",
        "caf\xc3\xa9 \xe2\x80\x94 \xe2\x88\x92",
        "tab\there",
        "line\nfeed",
        "carriage\rreturn",
    };
    // GIO's launch asks for the session's runtime folder, which GLib makes in ~/.cache where the
    // session names none: the session here names one of the case's own.
    testing::TempDir session;
    ScopedEnv runtime("XDG_RUNTIME_DIR", session.path().string());
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        // New folders on every pass, so an entry or record left by an earlier name cannot satisfy
        // the checks.
        testing::TempDir root;
        testing::TempDir config;
        ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
        // Set in this process and inherited by the launched program, which is how the script
        // learns where to write.
        ScopedEnv record_env("SONMERITH_TEST_ARGV", (root / "argv").string());
        const fs::path program = root.path() / folder / "sonmerith";
        install_recorder(program);

        const auto enabled = LaunchAtLogin(program, "Sonmerith").enable();
        ASSERT_TRUE(enabled.has_value()) << enabled.error().message;
        const fs::path entry = LaunchAtLogin::entry_path();

        const auto validate = testing::require_tool("desktop-file-validate");
        const auto judged = testing::run_process({validate.string(), entry.string()});
        EXPECT_EQ(judged.exit_code, 0) << judged.out << judged.err;
        EXPECT_EQ(judged.out + judged.err, "");

        const Started started = start_as_the_session_does(entry, root / "argv");
        EXPECT_TRUE(started.loaded) << "the loader dropped the entry:\n" << testing::read_file(entry);
        // The first recorded argument is the script's own path, so equality shows that the name
        // came through quoting, loading and launching unchanged.
        EXPECT_EQ(started.argv, (std::vector<std::string>{program.string(), "--hidden"})) << testing::read_file(entry);
    }
}

TEST(LaunchAtLogin, APathNoEntryCanNameIsRefusedAndTheOldEntryStays) {
    struct Case {
        std::string program;
        std::string message;
    };
    // Bytes that cannot be shown appear in the message as \x and two hex digits. The last case
    // fails because a "%" sends the start through env, and env takes a leading argument with "="
    // in it for a variable to set, not for the program.
    const Case cases[] = {
        {"/opt/caf\xe9/sonmerith",
         "cannot start the program at login: its path is not valid UTF-8: /opt/caf\\xe9/sonmerith"},
        {"/opt/\xc0\xaf/sonmerith",  // an overlong "/"
         "cannot start the program at login: its path is not valid UTF-8: /opt/\\xc0\\xaf/sonmerith"},
        {"/opt/bell\x07/sonmerith",
         "cannot start the program at login: its path holds a control character: /opt/bell\\x07/sonmerith"},
        {"/opt/50% a=b/sonmerith",
         "cannot start the program at login: its path holds both \"%\" and \"=\": /opt/50% a=b/sonmerith"},
    };
    testing::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    // A good entry is written first, so that each refusal can be checked to leave it byte for byte
    // as it was.
    ASSERT_TRUE(LaunchAtLogin("/usr/bin/sonmerith", "Sonmerith").enable().has_value());
    const std::string old_entry = testing::read_file(LaunchAtLogin::entry_path());
    for (const Case& c : cases) {
        const auto enabled = LaunchAtLogin(c.program, "Sonmerith").enable();
        ASSERT_FALSE(enabled.has_value()) << c.message;
        EXPECT_EQ(enabled.error().message, c.message);
        EXPECT_EQ(testing::read_file(LaunchAtLogin::entry_path()), old_entry);
        EXPECT_EQ(std::distance(fs::directory_iterator(config / "autostart"), fs::directory_iterator()), 1);
    }
}

// The temporary's names are predictable: links planted at every name a write of this process
// may use never carry the entry, or anything, outside the autostart folder.
TEST(LaunchAtLogin, LinksPlantedAtTheTemporaryNamesNeverTakeTheWriteOutside) {
    testing::TempDir config;
    testing::TempDir outside;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path autostart = config / "autostart";
    fs::create_directories(autostart);
    // 513 names: one without a counter and 512 with counters 0 to 511, all with this process's id
    // because enable() runs in this process.
    std::vector<std::string> planted = {fmt::format(".sonmerith.desktop.{}.tmp", ::getpid())};
    for (int n = 0; n < 512; ++n) planted.push_back(fmt::format(".sonmerith.desktop.{}.{}.tmp", ::getpid(), n));
    for (std::size_t i = 0; i < planted.size(); ++i) {
        // Each link has its own victim, so a changed one tells which name was followed.
        const fs::path victim = outside / fmt::format("victim-{}", i);
        std::ofstream(victim) << "precious";
        fs::create_symlink(victim, autostart / planted[i]);
    }

    ASSERT_TRUE(LaunchAtLogin("/usr/bin/sonmerith", "Sonmerith").enable().has_value());

    for (std::size_t i = 0; i < planted.size(); ++i) {
        ASSERT_EQ(testing::read_file(outside / fmt::format("victim-{}", i)), "precious") << planted[i];
    }
    const fs::path entry = autostart / "sonmerith.desktop";
    // symlink_status does not follow links, so an entry that is itself a link fails here even if
    // it leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    auto exec = read_exec_arguments(entry);
    ASSERT_TRUE(exec.has_value()) << exec.error().message;
    EXPECT_EQ(*exec, (std::vector<std::string>{"/usr/bin/sonmerith", "--hidden"}));
}

// A common way to switch an entry off is to make it a link to the null device: the entry then
// cannot be written, the answer says why, and what the link leads to stays what it was. Tried
// first through a link to a pipe, so that a writer that would replace the device stops there.
TEST(LaunchAtLogin, AnEntryLinkedToAPipeOrADeviceIsNeverReplaced) {
    testing::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path autostart = config / "autostart";
    const fs::path entry = autostart / "sonmerith.desktop";
    fs::create_directories(autostart);
    const fs::path pipe = config / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Taken before the attempts and compared at the end: a file put in the device's place would
    // differ in type, inode or device number.
    struct stat null_before{};
    ASSERT_EQ(::stat("/dev/null", &null_before), 0);

    for (const fs::path& end : {pipe, fs::path("/dev/null")}) {
        SCOPED_TRACE(end.string());
        // Clears the link of the previous pass; on the first pass there is nothing to remove,
        // which is no error.
        fs::remove(entry);
        fs::create_symlink(end, entry);
        const auto enabled = LaunchAtLogin("/usr/bin/sonmerith", "Sonmerith").enable();
        ASSERT_FALSE(enabled.has_value());
        EXPECT_EQ(enabled.error().message, "cannot write " + entry.string() + ": Not a regular file");
        EXPECT_EQ(fs::read_symlink(entry), end);
        // ASSERT leaves the test at once, so /dev/null is not tried after the pipe has been lost.
        ASSERT_TRUE(fs::is_fifo(pipe)) << "the pipe was replaced";
        // This must also return: an ordinary blocking open of a pipe that has no writer would hang
        // here.
        EXPECT_EQ(LaunchAtLogin("/usr/bin/sonmerith", "Sonmerith").is_enabled(), false);
        EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator()), 1);
    }
    struct stat null_after{};
    ASSERT_EQ(::stat("/dev/null", &null_after), 0);
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_ino, null_before.st_ino);
    EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
}

// The entry is read back as every kept file is: only a regular file, and only up to a bound,
// so that a huge file at its name (here 8 MiB, a valid entry at its end) is neither read whole
// on the UI thread nor taken for the entry, and a folder there is no entry either.
TEST(LaunchAtLogin, OnlyARegularEntryWithinTheBoundIsReadBack) {
    testing::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path entry = LaunchAtLogin::entry_path();
    fs::create_directories(entry.parent_path());
    const LaunchAtLogin login("/usr/bin/sonmerith", "Sonmerith");

    // The 8,388,608 "#" characters form a single comment line, so the text is well formed and only
    // its size stands against it.
    std::ofstream(entry, std::ios::binary) << std::string(8 << 20, '#') << "\n"
                                           << "[Desktop Entry]\nExec=/usr/bin/sonmerith --hidden\n";
    auto exec = read_exec_arguments(entry);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error().message, "cannot read " + entry.string());
    // A file that is too large gives an error, while the folder tried below gives a plain false.
    const auto enabled = login.is_enabled();
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error().message, "cannot read " + entry.string() + ": File too large");

    fs::remove(entry);
    fs::create_directory(entry);
    exec = read_exec_arguments(entry);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error().message, "cannot read " + entry.string());
    EXPECT_EQ(login.is_enabled(), false);

    // With the folder gone the same object enables and reads back normally, so the earlier answers
    // came from what stood at the name.
    fs::remove(entry);
    ASSERT_TRUE(login.enable().has_value());
    exec = read_exec_arguments(entry);
    ASSERT_TRUE(exec.has_value()) << exec.error().message;
    EXPECT_EQ(*exec, (std::vector<std::string>{"/usr/bin/sonmerith", "--hidden"}));
    EXPECT_EQ(login.is_enabled(), true);
}

TEST(LaunchAtLogin, AnEntryThatDoesNotFitKeepsTheOldOneWhole) {
    sonmerith::testing::TinyDisk disk;
    SONMERITH_REQUIRE_TINY_DISK(disk);
    ScopedEnv xdg("XDG_CONFIG_HOME", disk.path().string());
    ASSERT_TRUE(LaunchAtLogin("/usr/bin/sonmerith", "Sonmerith").enable().has_value());
    const fs::path entry = LaunchAtLogin::entry_path();
    const std::string old_entry = testing::read_file(entry);
    // Filled only after the first entry is in place, so that the second write is the one that runs
    // out of room.
    disk.fill();

    // A different program path, so a replaced entry could not pass for the old one.
    const auto enabled = LaunchAtLogin("/opt/sonmerith/sonmerith", "Sonmerith").enable();

    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error().message, "cannot write " + entry.string() + ": No space left on device");
    EXPECT_EQ(testing::read_file(entry), old_entry);
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace sonmerith::shell
