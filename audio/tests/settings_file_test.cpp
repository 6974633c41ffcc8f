/*
 * Runs loads and saves of the settings against real folders, links, pipes and full disks, and
 * checks both the result and what is left on disk. Loads and saves meet at systemwide.json in a
 * data folder; a save writes systemwide.json.tmp first and then renames it into place, and its
 * error text names the step that failed. A load gives the defaults when the file is missing,
 * cannot be read or does not parse, and in the last case it also moves the file to
 * systemwide.json.corrupt and logs one line. busy_settings supplies the content that most saves
 * write and later loads are compared with.
 */
#include "sonmerith/audio/settings_file.hpp"
#include "captured_lines.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/small_disk.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sstream>

namespace sonmerith::audio {
namespace {

namespace fs = std::filesystem;
using core::SystemwideSettings;
using sonmerith::testing::TempDir;
using test::CapturedLines;

// Gives the bytes unchanged. A file that cannot be opened gives an empty string and no error, so a
// comparison with the expected text is what reports it.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held and reports no failure. The parent folder has to exist, since
// opening a stream does not create it; the bytes are out once the stream closes on return.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Fills the state, both recent lists and both per-profile maps, so that a field lost on the way to
// disk and back shows up as a difference. Each call builds equal values, which lets a test save
// one result and compare the load with another.
SystemwideSettings busy_settings() {
    SystemwideSettings settings;
    settings.state.enabled = true;
    settings.state.active_profile = "room-1";
    settings.state.current_output = core::OutputSel{"usb.audio", 2, 3};
    settings.state.recent_profiles.push("headphone.x");
    settings.state.recent_profiles.push("room-1");
    settings.state.recent_outputs.push(core::OutputSel{"usb.audio", 2, 3});
    settings.state.auto_revert = false;
    settings.state.intensity = 7;
    settings.state.dim_amount_db = -12.5;
    settings.profile_outputs["room-1"] = core::ProfileOutput::from_output_sel({"usb.audio", 2, 3});
    // The accented key must come out as plain UTF-8, because the Python dump in the round trip
    // runs with ensure_ascii off. The output has only its middle part set, so absent parts have to
    // survive the round trip as well.
    settings.profile_outputs["résumé"] = core::ProfileOutput{std::nullopt, 1, std::nullopt};
    settings.profile_intensities["room-1"] = 7;
    settings.profile_intensities["old"] = 42;
    return settings;
}

TEST(SettingsFile, RoundTripsAsPrettyJsonThatPythonReadsBack) {
    TempDir dir;
    const fs::path data = dir / "Library" / "Application Support" / "Sonmerith";  // created by the save
    const NativeEffects effects(data, data / "profiles");
    const SystemwideSettings settings = busy_settings();

    ASSERT_TRUE(effects.save_settings(settings));
    EXPECT_EQ(effects.load_settings(), settings);
    // The rename takes the temporary away; if it were still here, the save would have copied the
    // text or stopped halfway.
    EXPECT_FALSE(fs::exists(data / "systemwide.json.tmp"));

    const std::string text = read_text(data / "systemwide.json");
    EXPECT_TRUE(text.starts_with("{\n  \"state\": {\n    \"enabled\": true,")) << text;
    // No newline may follow the last brace: json.dumps adds none, and its output is compared with
    // this text byte for byte.
    EXPECT_TRUE(text.ends_with("}")) << text;

    // Python reads it and writes it back in the same form: two-space indentation, keys in
    // their order, the same numbers.
    const auto python =
        sonmerith::testing::run_process({sonmerith::testing::require_tool("python3"), "-c",
                                         "import json, sys\n"
                                         "with open(sys.argv[1], encoding='utf-8') as f: data = json.load(f)\n"
                                         "sys.stdout.write(json.dumps(data, indent=2, ensure_ascii=False))\n",
                                         (data / "systemwide.json").string()});
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, text);
}

TEST(SettingsFile, MissingOrEmptyObjectGivesTheDefaultsAndMovesNothing) {
    TempDir dir;
    CapturedLines log;
    const NativeEffects effects(dir.path(), dir / "profiles", log.sink());
    EXPECT_EQ(effects.load_settings(), SystemwideSettings{});

    write_text(dir / "systemwide.json", "{}");
    EXPECT_EQ(effects.load_settings(), SystemwideSettings{});
    // A load must not write the file back in its full form, so the two bytes stay two bytes.
    EXPECT_EQ(read_text(dir / "systemwide.json"), "{}");
    EXPECT_FALSE(fs::exists(dir / "systemwide.json.corrupt"));
    EXPECT_TRUE(log.lines().empty());
}

// Loads the settings on a thread of its own. Should that not be back at once (an open waiting
// for a writer on a pipe), the pipe gets writers that close again until it returns, and the
// test fails instead of hanging.
std::optional<SystemwideSettings> load_without_waiting(const NativeEffects& effects, const fs::path& pipe) {
    // The future of std::async waits for its thread when it is destroyed. Returning right after
    // the timeout would therefore hang here, so the loop has to free the thread first.
    auto loading = std::async(std::launch::async, [&effects] { return effects.load_settings(); });
    if (loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return loading.get();
    do {
        // O_NONBLOCK keeps this open from waiting in its turn: with no reader on the pipe it fails
        // at once. When it succeeds, a load stuck in its open is released, and the close then
        // gives it the end of the data.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    } while (loading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    // An empty result tells a load that had to be freed from one that came back with the defaults
    // by itself.
    return std::nullopt;
}

// What cannot be read as the settings gives the defaults at once and is left as it is: a folder,
// a named pipe nobody writes to (a start must never wait on it), a link to one, a link to the
// zero device (which never ends), a file far larger than any settings. Nothing is moved aside
// and nothing is said.
TEST(SettingsFile, UnreadableFileGivesTheDefaultsAtOnceAndIsLeftAlone) {
    struct Case {
        // Puts the obstacle into an empty folder before the load; still_there then asks whether
        // the same obstacle is in place after it.
        std::string name;
        std::function<void(const fs::path& dir)> arrange;
        std::function<bool(const fs::path& file)> still_there;
    };
    // fs::is_fifo follows links, so one check serves both the pipe itself and the link that leads
    // to it.
    const auto is_fifo = [](const fs::path& file) { return fs::is_fifo(file); };
    const Case cases[] = {
        {"a folder", [](const fs::path& dir) { fs::create_directories(dir / "systemwide.json" / "inside"); },
         [](const fs::path& file) { return fs::is_directory(file / "inside"); }},
        {"a named pipe", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "systemwide.json").c_str(), 0600), 0); },
         is_fifo},
        {"a link to a named pipe",
         [](const fs::path& dir) {
             ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
             // A relative target is resolved from the folder that holds the link, so it leads to
             // the pipe made just before.
             fs::create_symlink("pipe", dir / "systemwide.json");
         },
         is_fifo},
        {"a link to the zero device",
         [](const fs::path& dir) { fs::create_symlink("/dev/zero", dir / "systemwide.json"); },
         [](const fs::path& file) { return fs::read_symlink(file) == "/dev/zero"; }},
        {"a sparse file of 1 GiB",
         [](const fs::path& dir) {
             // The file begins with a valid empty object, so its first bytes give no hint that it
             // is not a settings file.
             write_text(dir / "systemwide.json", "{}");
             // Grows the file to 1073741824 bytes, the added part reading as zeros. On a file
             // system with sparse files this takes hardly any disk space.
             fs::resize_file(dir / "systemwide.json", std::uintmax_t{1} << 30);
         },
         [](const fs::path& file) { return fs::file_size(file) == std::uintmax_t{1} << 30; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLines log;
        c.arrange(dir.path());
        const NativeEffects effects(dir.path(), dir / "profiles", log.sink());

        const auto loaded = load_without_waiting(effects, dir / "systemwide.json");

        // Asserted before the value is used: an empty optional means the load came back only after
        // the helper opened the pipe for writing.
        ASSERT_TRUE(loaded.has_value()) << "the load waited on the pipe";
        EXPECT_EQ(*loaded, SystemwideSettings{});
        EXPECT_TRUE(c.still_there(dir / "systemwide.json"));
        EXPECT_FALSE(fs::exists(dir / "systemwide.json.corrupt"));
        EXPECT_TRUE(log.lines().empty());
    }
}

// A save through a link to a pipe fails and leaves the pipe a pipe.
TEST(SettingsFile, ASaveThroughALinkToAPipeFailsAndLeavesThePipe) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", dir / "systemwide.json");
    // Nobody reads from the pipe, so a save that opened it for writing in the ordinary way would
    // wait here and never return.
    const auto saved = save_settings_file(dir.path(), busy_settings());
    ASSERT_FALSE(saved);
    // The failure belongs to the rename step and names the settings path, not the pipe behind the
    // link.
    EXPECT_EQ(display(saved.error()), "rename " + (dir / "systemwide.json.tmp").string() + " -> " +
                                          (dir / "systemwide.json").string() + ": Not a regular file");
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_TRUE(fs::is_symlink(dir / "systemwide.json"));
}

TEST(SettingsFile, UnparseableFileIsMovedAsideWithOneLine) {
    // One text for each way to be refused: JSON cut off, a key given twice in the top object and
    // in a nested one, a list without a required field, a fraction where a whole number is wanted,
    // and a byte that cannot occur in UTF-8.
    const std::string unparseable[] = {
        "{",
        R"({"state": {}, "state": {}})",
        R"({"profile_intensities": {"a": 1, "a": 2}})",
        R"({"state": {"recent_profiles": {"items": ["a"]}}})",  // a recent list without its cap
        R"({"state": {"intensity": 5.0}})",
        "\xFF",
    };
    for (const std::string& text : unparseable) {
        TempDir dir;
        CapturedLines log;
        // An earlier corrupt file is already in the way, so the move has to replace it; the later
        // comparison finds the new text where "older" was.
        write_text(dir / "systemwide.json.corrupt", "older");
        write_text(dir / "systemwide.json", text);
        const NativeEffects effects(dir.path(), dir / "profiles", log.sink());

        EXPECT_EQ(effects.load_settings(), SystemwideSettings{}) << text;
        EXPECT_FALSE(fs::exists(dir / "systemwide.json")) << text;
        EXPECT_EQ(read_text(dir / "systemwide.json.corrupt"), text);

        // The reason is taken from the parser itself, so the test pins the log line around it and
        // not the parser's wording.
        const std::string message = core::parse_settings_file(text).error().message;
        const std::string file = (dir / "systemwide.json").string();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[systemwide] " + file + " unparseable (" + message +
                                                        "); moved to " + file + ".corrupt and starting from defaults"});
    }
}

TEST(SettingsFile, NextSaveAfterACorruptFileWritesAFreshOneAndLeavesTheCorruptAlone) {
    TempDir dir;
    write_text(dir / "systemwide.json", "{");
    CapturedLines log;
    const NativeEffects effects(dir.path(), dir / "profiles", log.sink());
    // The load has to come before the save, since it is the load that moves the broken file aside
    // and clears the name for a fresh one.
    SystemwideSettings settings = effects.load_settings();
    settings.state.intensity = 9;

    ASSERT_TRUE(effects.save_settings(settings));
    EXPECT_EQ(read_text(dir / "systemwide.json.corrupt"), "{");
    EXPECT_EQ(core::parse_settings_file(read_text(dir / "systemwide.json")), settings);
}

// Tests run as root, so failures come from the shape of the file system, not from permissions.
TEST(SettingsFile, EverySaveStepReportsItsFailureAndKeepsTheOldFile) {
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path& root)> arrange;  // gives the data directory
        // Built from the data directory because the messages carry full paths, and each row has
        // its own temporary root.
        std::function<std::string(const fs::path& data)> expected;
    };
    const auto with_old_file = [](const fs::path& data) {
        fs::create_directories(data);
        write_text(data / "systemwide.json", "{}");
    };
    const Case cases[] = {
        {"a regular file where a parent directory must be",
         [](const fs::path& root) {
             write_text(root / "file", "x");
             return root / "file" / "Sonmerith";
         },
         [](const fs::path& data) { return "create " + data.string() + ": Not a directory"; }},
        {"a regular file where the data directory must be",
         [](const fs::path& root) {
             write_text(root / "Sonmerith", "x");
             return root / "Sonmerith";
         },
         [](const fs::path& data) { return "create " + data.string() + ": Not a directory"; }},
        {"a directory where the temporary file must be",
         [&](const fs::path& root) {
             with_old_file(root);
             fs::create_directory(root / "systemwide.json.tmp");
             return root;
         },
         [](const fs::path& data) { return "create " + (data / "systemwide.json.tmp").string() + ": Is a directory"; }},
        {"a directory where the settings file must be",
         [](const fs::path& root) {
             fs::create_directories(root / "systemwide.json" / "inside");
             return root;
         },
         [](const fs::path& data) {
             return "rename " + (data / "systemwide.json.tmp").string() + " -> " + (data / "systemwide.json").string() +
                    ": Is a directory";
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path data = c.arrange(dir.path());
        // True only for the row that calls with_old_file. Where the data directory lies at or
        // below a regular file, the path does not resolve and the answer is false without an
        // exception.
        const bool had_old_file = fs::is_regular_file(data / "systemwide.json");

        // True only for the row that puts a directory at the temporary's name. That directory has
        // to stay, while in the other rows nothing may be there afterwards.
        const bool had_temporary = fs::exists(data / "systemwide.json.tmp");

        const auto saved = save_settings_file(data, busy_settings());
        ASSERT_FALSE(saved) << c.name;
        EXPECT_EQ(display(saved.error()), c.expected(data)) << c.name;
        if (had_old_file) {
            EXPECT_EQ(read_text(data / "systemwide.json"), "{}") << c.name;
        }
        // Matters most where a directory stands at the settings file's name: the save has written
        // its temporary by then, and only the rename fails, so the temporary has to be removed
        // again.
        EXPECT_EQ(fs::exists(data / "systemwide.json.tmp"), had_temporary) << c.name << ": no temporary left behind";
    }
}

// A save that does not reach the disk fails with the write step's text, and the folder keeps
// exactly what it held: the old settings byte for byte and no temporary beside them.
TEST(SettingsFile, AFullDiskOrAFileSizeLimitFailsTheSaveAndKeepsTheOldFileByteForByte) {
    SystemwideSettings old_settings;
    old_settings.state.intensity = 3;
    const std::string old_text = core::settings_file_text(old_settings);
    // A set, because a directory iterator gives the entries in no particular order.
    const auto names = [](const fs::path& dir) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
        return found;
    };
    {
        sonmerith::testing::TinyDisk disk;
        SONMERITH_REQUIRE_TINY_DISK(disk);
        // Written before the fill, as there would be no room for it afterwards.
        write_text(disk / "systemwide.json", old_text);
        disk.fill();

        const auto saved = save_settings_file(disk.path(), busy_settings());

        ASSERT_FALSE(saved);
        EXPECT_EQ(display(saved.error()),
                  "write " + (disk / "systemwide.json.tmp").string() + ": No space left on device");
        EXPECT_EQ(read_text(disk / "systemwide.json"), old_text);
        // The filler is the file that took up the space; apart from it, only the old settings may
        // be left.
        EXPECT_EQ(names(disk.path()), (std::set<std::string>{"filler", "systemwide.json"}));
    }
    {
        TempDir dir;
        write_text(dir / "systemwide.json", old_text);
        // Declared outside the scope of the limit and empty until the save has run, so that the
        // result can be examined after the limit is gone.
        std::optional<std::expected<void, SettingsFileError>> saved;
        {
            // 64 is less than the text of busy_settings needs, so the temporary can be created but
            // not written in full. The inner scope ends the limit before the checks run.
            sonmerith::testing::FileSizeLimit limit(64);
            saved = save_settings_file(dir.path(), busy_settings());
        }
        ASSERT_FALSE(*saved);
        EXPECT_EQ(display(saved->error()), "write " + (dir / "systemwide.json.tmp").string() + ": File too large");
        EXPECT_EQ(read_text(dir / "systemwide.json"), old_text);
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"systemwide.json"});
    }
}

// A link planted at the temporary's fixed name is removed, never written through: the save
// lands in the data folder and nothing outside it changes.
TEST(SettingsFile, ALinkPlantedAtTheTemporaryNameNeverTakesTheSaveOutsideTheDataFolder) {
    // The second round plants a link to nothing, because opening such a link for writing would
    // create the file it points to.
    for (const bool target_exists : {true, false}) {
        TempDir data;
        TempDir outside;
        const fs::path victim = outside / "victim";
        if (target_exists) write_text(victim, "precious");
        write_text(data / "systemwide.json", "{}");
        fs::create_symlink(victim, data / "systemwide.json.tmp");

        ASSERT_TRUE(save_settings_file(data.path(), busy_settings()));

        EXPECT_EQ(fs::exists(victim), target_exists) << target_exists;
        if (target_exists) {
            EXPECT_EQ(read_text(victim), "precious");
        }
        EXPECT_EQ(load_settings_file(data.path()), busy_settings());
        // fs::exists on the path alone would follow the link and call a dangling one missing.
        // symlink_status looks at the link itself, so a link left behind is noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / "systemwide.json.tmp")));
    }
}

// A user who keeps the settings file with their dotfiles and links it into the data folder
// (absolutely, or relatively as stow does): a save writes their file, which stays private, and
// the link stays a link.
TEST(SettingsFile, ASettingsFileKeptAsALinkToAPrivateFileIsSavedWhereTheLinkLeads) {
    const auto names = [](const fs::path& dir) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
        return found;
    };
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative link" : "absolute link");
        TempDir top;
        const fs::path data = top / "data";
        const fs::path dotfiles = top / "dotfiles";
        fs::create_directories(data);
        fs::create_directories(dotfiles);
        write_text(dotfiles / "sonmerith.json", "{}");
        // Narrowed by hand, because a newly written file gets whatever the process's umask allows.
        fs::permissions(dotfiles / "sonmerith.json", fs::perms::owner_read | fs::perms::owner_write);
        // The relative form is resolved from the data folder that holds the link:
        // data/../dotfiles/sonmerith.json, whatever the working directory is.
        const fs::path link = relative ? fs::path("../dotfiles/sonmerith.json") : dotfiles / "sonmerith.json";
        fs::create_symlink(link, data / "systemwide.json");

        ASSERT_TRUE(save_settings_file(data, busy_settings()));

        EXPECT_TRUE(fs::is_symlink(data / "systemwide.json"));
        // Compares the link's own text, so a relative link must not come back as an absolute one.
        EXPECT_EQ(fs::read_symlink(data / "systemwide.json"), link);
        EXPECT_EQ(read_text(dotfiles / "sonmerith.json"), core::settings_file_text(busy_settings()));
        // A file made anew with the usual permissions and renamed into place would be readable by
        // others and be caught here.
        EXPECT_EQ(fs::status(dotfiles / "sonmerith.json").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(load_settings_file(data), busy_settings());
        // The temporary may be written beside the link or beside the file it leads to, so both
        // folders are checked for leftovers.
        EXPECT_EQ(names(data), std::set<std::string>{"systemwide.json"});
        EXPECT_EQ(names(dotfiles), std::set<std::string>{"sonmerith.json"});
    }
}

TEST(SettingsFile, SaveOverwritesALeftoverTemporaryFile) {
    TempDir dir;
    // Far longer than the settings text, so a save that wrote over the old bytes without cutting
    // the file would leave a tail of x behind the JSON, and the load would not match.
    write_text(dir / "systemwide.json.tmp", std::string(100000, 'x'));
    ASSERT_TRUE(save_settings_file(dir.path(), busy_settings()));
    EXPECT_FALSE(fs::exists(dir / "systemwide.json.tmp"));
    EXPECT_EQ(load_settings_file(dir.path()), busy_settings());
}

}  // namespace
}  // namespace sonmerith::audio
