/*
 * Checks that the last active profile and intensity reach the sidecar by HTTP POST, or a JSON file
 * in the runtime folder when the POST does not succeed. The integration tests point the tray at a
 * scripted sidecar or a dead port, call sync_last_active, then inspect the requests, the folder
 * and the error output. The LastActiveFile tests need no tray: they call atomic_write_last_active
 * directly on folders prepared with links, a pipe or a full disk. Throughout, a leftover temporary
 * file counts as a failure, so folder listings are compared whole.
 */
#include "sonmerith/tray/last_active_sync.hpp"
#include "sonmerith/testing/small_disk.hpp"
#include "sonmerith/testing/temp_dir.hpp"
#include "tray_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <thread>

namespace sonmerith::tray::test {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no specified order, and the callers compare
// the whole list. The iterator throws if the runtime folder does not exist, which fails the test.
std::vector<std::string> runtime_entries(const fs::path& data_dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir / "runtime")) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

class LastActiveSyncIntegration : public TrayTest {
protected:
    void SetUp() override { start_tray(false); }
    ScriptedSidecar sidecar;
};

TEST_F(LastActiveSyncIntegration, AnAcceptingSidecarGetsOnePostAndNoFileIsWritten) {
    sidecar.presence("{}");
    sidecar_ready(sidecar.base_url());
    sync_last_active(*context(), "room", 7);
    const auto requests = sidecar.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/api/v1/presence/last-active");
    EXPECT_EQ(requests[0]["content_type"], "application/json");
    // Compared as text, so key order and the lack of spaces count too. The id "room" was passed
    // without an ending; ".sonmerith" is added on the way out.
    EXPECT_EQ(requests[0]["body"], R"({"intensity":7,"profile":"room.sonmerith"})");
    EXPECT_FALSE(fs::exists(data_dir / "runtime" / "last_active.json"));
}

TEST_F(LastActiveSyncIntegration, ADownOrRefusingSidecarLeavesTheRecordInTheFile) {
    struct Case {
        const char* name;
        std::string script;
        std::string id;
        std::int32_t intensity;
        std::string body;  // what was sent, when anything was
        // Stops right before the timestamp digits, the one part of the record that cannot be known
        // beforehand.
        std::string file_start;
    };
    // Both failures also carry awkward input. Intensity 0 is raised to 1 and 12 is lowered to 10,
    // in the request and in the file alike, and the quote in a"b must come out escaped in both.
    const std::vector<Case> cases{
        {"error status", R"({"/api/v1/presence/last-active": {"status": 500}})", "room", 0,
         R"({"intensity":1,"profile":"room.sonmerith"})",
         R"({"intensity":1,"profile":"room.sonmerith","schema_version":1,"ts_epoch_ms":)"},
        {"slower than 1.5 s", R"({"/api/v1/presence/last-active": {"status": 200, "delay_s": 2.5}})", "a\"b", 12,
         R"({"intensity":10,"profile":"a\"b.sonmerith"})",
         R"({"intensity":10,"profile":"a\"b.sonmerith","schema_version":1,"ts_epoch_ms":)"},
    };
    sidecar_ready(sidecar.base_url());
    for (const auto& c : cases) {
        sidecar.script_json(c.script);
        // Counted after the script is set and compared as a difference, so requests from the
        // earlier case do not matter. Exactly one more means that a failed POST is not retried.
        const auto before = sidecar.requests().size();
        const auto now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        sync_last_active(*context(), c.id, c.intensity);
        const auto requests = sidecar.requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_EQ(requests.back()["body"], c.body) << c.name;
        const std::string text = read_file(data_dir / "runtime" / "last_active.json");
        EXPECT_TRUE(text.starts_with(c.file_start)) << c.name << ": " << text;
        EXPECT_TRUE(text.ends_with("}")) << text;
        const auto ts = nlohmann::json::parse(text)["ts_epoch_ms"].get<long long>();
        // Ten seconds leave room for the slow case, where the clock is read before a call that has
        // to wait for its timeout.
        EXPECT_LE(std::llabs(ts - now_ms), 10000) << c.name;
        // The second case finds the first one's record in place and must replace it, leaving no
        // temporary beside it.
        EXPECT_EQ(runtime_entries(data_dir), (std::vector<std::string>{"last_active.json"})) << c.name;
    }
}

TEST_F(LastActiveSyncIntegration, ASidecarThatIsNotRunningIsReplacedByTheFile) {
    sidecar_ready("http://127.0.0.1:9");  // nothing listens on the discard port here
    sync_last_active(*context(), "room", 7);
    const std::string text = read_file(data_dir / "runtime" / "last_active.json");
    // regex_match has to cover the whole text, so trailing bytes or a further key would fail here
    // as well.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\{"intensity":7,"profile":"room\.sonmerith","schema_version":1,"ts_epoch_ms":[0-9]+\})")))
        << text;
    EXPECT_EQ(runtime_entries(data_dir), (std::vector<std::string>{"last_active.json"}));
    // A fallback that succeeds is silent; compare the failed one below, which prints a line.
    EXPECT_TRUE(err.lines().empty());
}

TEST_F(LastActiveSyncIntegration, TwoFallbacksAtOnceLeaveOneCompleteRecord) {
    sidecar_ready("http://127.0.0.1:9");
    // Both threads share one process id, so the id alone could not keep their temporary files
    // apart. Either thread may finish last, hence the test accepts both outcomes.
    std::thread first([&] { sync_last_active(*context(), "room", 3); });
    std::thread second([&] { sync_last_active(*context(), "desk", 4); });
    first.join();
    second.join();
    const auto record = nlohmann::json::parse(read_file(data_dir / "runtime" / "last_active.json"));
    // Profile and intensity are tested as a pair: "room" with 4 would be a mixture of the two
    // records and must fail.
    const bool room = record["profile"] == "room.sonmerith" && record["intensity"] == 3;
    const bool desk = record["profile"] == "desk.sonmerith" && record["intensity"] == 4;
    EXPECT_TRUE(room || desk) << record.dump();
    EXPECT_EQ(runtime_entries(data_dir), (std::vector<std::string>{"last_active.json"}));
}

TEST_F(LastActiveSyncIntegration, AFailedFallbackIsReportedAndLeavesNoTemporaryFile) {
    // A folder where the record belongs: the rename over it fails.
    write_file(data_dir / "runtime" / "last_active.json" / "inside", "old");
    sync_last_active(*context(), "room", 5);
    EXPECT_EQ(read_file(data_dir / "runtime" / "last_active.json" / "inside"), "old");
    // The folder and its content stay, and tray.log appears because this failure is logged. The
    // successful fallbacks above expect no log file.
    EXPECT_EQ(runtime_entries(data_dir), (std::vector<std::string>{"last_active.json", "tray.log"}));
    ASSERT_EQ(err.lines().size(), 1u);
    EXPECT_TRUE(err.lines()[0].starts_with("[sonmerith tray] last-active sync failed (engine down + file write): "))
        << err.lines()[0];
    EXPECT_TRUE(log_messages(data_dir).back().starts_with("last-active fallback write FAILED: "));
}

// The temporary's name is predictable (process id and a counter from 0): links planted at the
// names this process will use never carry the record, or anything, outside the runtime folder.
TEST(LastActiveFile, LinksPlantedAtTheTemporaryNamesNeverTakeTheWriteOutside) {
    sonmerith::testing::TempDir data;
    sonmerith::testing::TempDir outside;
    const fs::path runtime = data / "runtime";
    fs::create_directories(runtime);
    // The write must pick a number below 512 to meet a planted link at all. The range leaves room
    // for numbers already used by earlier writes in the same process.
    constexpr int kPlanted = 512;
    for (int n = 0; n < kPlanted; ++n) {
        const fs::path victim = outside / fmt::format("victim-{}", n);
        write_file(victim, "precious");
        fs::create_symlink(victim, runtime / fmt::format("last_active.json.{}.{}.tmp", ::getpid(), n));
    }

    ASSERT_TRUE(atomic_write_last_active(runtime, LastActiveRecord{7, "room.sonmerith", 42}));

    for (int n = 0; n < kPlanted; ++n) {
        ASSERT_EQ(read_file(outside / fmt::format("victim-{}", n)), "precious") << n;
    }
    // symlink_status does not follow links, so this proves that the record itself is a regular
    // file and not a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(runtime / "last_active.json")));
    EXPECT_EQ(read_file(runtime / "last_active.json"),
              R"({"intensity":7,"profile":"room.sonmerith","schema_version":1,"ts_epoch_ms":42})");
    // Of 512 links 511 remain: the one at the chosen name was removed, and the file created there
    // was then renamed to the record.
    const auto links = std::ranges::count_if(fs::directory_iterator(runtime),
                                             [](const fs::directory_entry& entry) { return entry.is_symlink(); });
    EXPECT_EQ(links, kPlanted - 1) << "only the name this write used was cleared";
}

// A record kept as a link to a pipe is not written (the pipe stays a pipe), and the failure
// names why.
TEST(LastActiveFile, ALinkToAPipeIsNeverReplaced) {
    sonmerith::testing::TempDir data;
    const fs::path runtime = data / "runtime";
    fs::create_directories(runtime);
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
    fs::create_symlink(data / "pipe", runtime / "last_active.json");

    // Nothing reads from the pipe, so an ordinary blocking open for writing would hang here
    // instead of returning an error.
    const auto written = atomic_write_last_active(runtime, LastActiveRecord{7, "room.sonmerith", 42});

    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().ends_with(": Not a regular file")) << written.error();
    EXPECT_TRUE(fs::is_fifo(data / "pipe"));
    // The listing shows the link alone, so the refusal leaves no temporary behind.
    EXPECT_EQ(runtime_entries(data.path()), std::vector<std::string>{"last_active.json"});
    EXPECT_TRUE(fs::is_symlink(runtime / "last_active.json"));
}

TEST(LastActiveFile, AFullDiskKeepsThePreviousRecordAndLeavesNoTemporary) {
    sonmerith::testing::TinyDisk disk;
    SONMERITH_REQUIRE_TINY_DISK(disk);
    // Written while there is still space, so that the failing write has an earlier record to
    // preserve.
    ASSERT_TRUE(atomic_write_last_active(disk.path(), LastActiveRecord{3, "desk.sonmerith", 1}));
    const std::string previous = read_file(disk / "last_active.json");
    disk.fill();

    const auto written = atomic_write_last_active(disk.path(), LastActiveRecord{7, "room.sonmerith", 2});

    ASSERT_FALSE(written);
    // The error names the temporary file, not the record: space runs out before the rename, which
    // is why the previous record survives.
    EXPECT_TRUE(std::regex_match(written.error(),
                                 std::regex("write " + disk.path().string() +
                                            R"(/last_active\.json\.[0-9]+\.[0-9]+\.tmp: No space left on device)")))
        << written.error();
    EXPECT_EQ(read_file(disk / "last_active.json"), previous);
    std::vector<std::string> names;
    // Listed by hand because runtime_entries looks in a "runtime" subfolder, while here the record
    // lies at the top of the disk.
    for (const auto& entry : fs::directory_iterator(disk.path())) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "last_active.json"}));
}

}  // namespace
}  // namespace sonmerith::tray::test
