/*
 * Tests what a click on a tray row leads to: how row ids are parsed, which note a failed id
 * leaves, and what a click does to the executor, the tray log, standard error and the last-active
 * file. The integration tests share a fixture with the profiles room and desk. Those that click
 * profile or output rows first plant row maps of generation 4, because such an id names the
 * generation of its menu as well as the row.
 */
#include "sonmerith/tray/actions.hpp"
#include "sonmerith/tray/last_active_sync.hpp"
#include "sonmerith/tray/tray_log.hpp"
#include "tray_fixture.hpp"

#include <gtest/gtest.h>

namespace sonmerith::tray::test {
namespace {

// Both parts are unsigned 64-bit decimals around a single colon. 18446744073709551615 is 2^64 - 1
// and still fits, while one more overflows and is refused. A leading plus is accepted, but a
// minus, a sign without digits, a blank, an empty part or a second colon is not.
TEST(TrayClickIds, GenerationAndRow) {
    using Pair = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    const std::pair<const char*, Pair> cases[] = {
        {"7:0", std::pair<std::uint64_t, std::uint64_t>{7, 0}},
        {"+7:+0", std::pair<std::uint64_t, std::uint64_t>{7, 0}},
        {"18446744073709551615:2", std::pair<std::uint64_t, std::uint64_t>{18446744073709551615u, 2}},
        {"18446744073709551616:2", std::nullopt},
        {"7:", std::nullopt},
        {":0", std::nullopt},
        {"7:0:1", std::nullopt},
        {"-1:0", std::nullopt},
        {"+:0", std::nullopt},
        {"7: 0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_gen_idx(text), expected) << text;
}

// Profile and output rows get a note by their kind, whatever their numbers; an id without a text
// of its own, such as sm:dim, gets the general one.
TEST(TrayClickIds, NotesByFailedId) {
    EXPECT_EQ(action_note_for("sm:action-on"), "Couldn't turn Correction on — open Sonmerith");
    EXPECT_EQ(action_note_for("sm:action-engage"), "No output to turn on with — pick one in Sonmerith");
    EXPECT_EQ(action_note_for("sm:profile:1:0"), "Couldn't switch profiles — open Sonmerith");
    EXPECT_EQ(action_note_for("sm:output:1:0"), "Couldn't switch outputs — open Sonmerith");
    EXPECT_EQ(action_note_for("sm:dim"), "That didn't take — open Sonmerith");
}

class TrayClickIntegration : public TrayTest {
protected:
    void SetUp() override {
        add_profile("room");
        add_profile("desk");
    }

    // Rows as a menu of generation 4 left them.
    void rows_of_generation_4() {
        std::lock_guard lock(context()->maps->mutex);
        // Both lists have rows 0 and 1, so index 2 is the first one past the end; the ids ending
        // in 4:2 rely on that.
        context()->maps->maps = TrayRowMaps{{"room", "desk"}, {{"builtin.out", 0, 1}, {"desk", 0, 1}}, 4};
    }
    std::optional<std::string> note() {
        std::lock_guard lock(ACTION_NOTE.mutex);
        // The text is copied while the lock is held, so the caller keeps no reference into the
        // shared note.
        return ACTION_NOTE.note ? std::optional(ACTION_NOTE.note->text) : std::nullopt;
    }
    std::vector<std::string> log_since(std::size_t from) {
        auto all = log_messages(data_dir);
        // Clamped, because the log can be shorter than before, for instance after it was moved
        // aside at its size limit; the result is then empty instead of a range that starts past
        // the end.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
};

TEST_F(TrayClickIntegration, IdsToOperationsLinesAndNotes) {
    start_tray(false);
    struct Case {
        std::string id;
        std::vector<std::string> log;       // tray log lines of the click
        std::vector<std::string> err;       // standard-error lines of the click
        std::optional<std::string> note;    // afterwards
    };
    // A row id of another generation is dropped: it leaves a log line but nothing on standard
    // error, and no note. An id of generation 4 with an index past the list is a failure and
    // leaves all three traces. Malformed ids fail in the same way, and the quote in x"y shows that
    // the error text escapes the id while the event line prints it raw.
    const std::vector<Case> cases{
        {"sm:profile:3:0",
         {"event sm:profile:3:0", "stale profile row dropped: id gen 3 != current 4"},
         {},
         std::nullopt},
        {"sm:output:9:0", {"event sm:output:9:0", "stale output row dropped: id gen 9 != current 4"}, {}, std::nullopt},
        {"sm:profile:4:2",
         {"event sm:profile:4:2", "event sm:profile:4:2 FAILED: stale profile row"},
         {"[sonmerith tray] sm:profile:4:2 failed: stale profile row"},
         "Couldn't switch profiles — open Sonmerith"},
        {"sm:output:4:2",
         {"event sm:output:4:2", "event sm:output:4:2 FAILED: stale output row"},
         {"[sonmerith tray] sm:output:4:2 failed: stale output row"},
         "Couldn't switch outputs — open Sonmerith"},
        {"sm:status", {"event sm:status"}, {}, std::nullopt},
        {"sm:intensity:x",
         {"event sm:intensity:x", "event sm:intensity:x FAILED: bad intensity id \"sm:intensity:x\""},
         {"[sonmerith tray] sm:intensity:x failed: bad intensity id \"sm:intensity:x\""},
         "That didn't take — open Sonmerith"},
        {"sm:intensity:+",
         {"event sm:intensity:+", "event sm:intensity:+ FAILED: bad intensity id \"sm:intensity:+\""},
         {"[sonmerith tray] sm:intensity:+ failed: bad intensity id \"sm:intensity:+\""},
         "That didn't take — open Sonmerith"},
        {"sm:intensity:-3", {"event sm:intensity:-3"}, {}, std::nullopt},
        {"sm:profile:x\"y",
         {"event sm:profile:x\"y", "event sm:profile:x\"y FAILED: bad profile id \"sm:profile:x\\\"y\""},
         {"[sonmerith tray] sm:profile:x\"y failed: bad profile id \"sm:profile:x\\\"y\""},
         "Couldn't switch profiles — open Sonmerith"},
        {"sm:action-engage",
         {"event sm:action-engage", "event sm:action-engage FAILED: nothing to engage — no usable output or profile"},
         {"[sonmerith tray] sm:action-engage failed: nothing to engage — no usable output or profile"},
         "No output to turn on with — pick one in Sonmerith"},
    };
    for (const auto& c : cases) {
        // Planted again for each case, because the refresh after the previous click renders a menu
        // of a new generation.
        rows_of_generation_4();
        // An older note has to be there for the cases that expect none: they show that a click
        // which doesn't fail also clears what an earlier one left.
        set_action_note("an earlier note");
        // The log and the error lines grow through the whole loop, so each case compares only what
        // was added after these counts.
        const std::size_t logged = log_messages(data_dir).size();
        const std::size_t errors = err.lines().size();
        const std::uint64_t generation = context()->generation->next.load();
        click(c.id);
        EXPECT_EQ(log_since(logged), c.log) << c.id;
        const auto lines = err.lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(errors), lines.end()), c.err)
            << c.id;
        EXPECT_EQ(note(), c.note) << c.id;
        // Rendering a menu takes one generation number, so a step of exactly one means a single
        // refresh, for dropped and failed clicks as well.
        EXPECT_EQ(context()->generation->next.load(), generation + 1) << c.id << ": the menu was not refreshed";
    }
    // Nothing was done by the stale rows; the intensity reached the operation as -3 (level 1).
    auto executor = commands::lock_anyway(handle());
    EXPECT_EQ(executor->controller().state().active_profile, std::nullopt);
    EXPECT_EQ(executor->intensity(), 1);
}

TEST_F(TrayClickIntegration, OpenAndQuitActAtOnceOnTheUiThread) {
    engage("room");
    start_tray(false);
    click("sm:open");
    EXPECT_EQ(show_window_calls, 1);
    // Quit is sent from the UI thread itself, so handling it there must not wait for that same
    // thread; the shell then ends with exit code 0.
    driver().run_on_ui([&] { on_menu_event(context(), "sm:quit"); });
    EXPECT_EQ(shell->wait(), 0);
    // Neither id writes an event line, unlike the ids in the table above.
    EXPECT_TRUE(log_messages(data_dir).empty());
    // Quitting is the exit steps' business: nothing here turned correction off.
    EXPECT_TRUE(commands::lock_anyway(handle())->running());
}

TEST_F(TrayClickIntegration, ACommittedHopBeforeTheSidecarProvedItselfWritesTheFileWithoutARequest) {
    ScriptedSidecar sidecar;
    sidecar.presence("{}");
    engine_url->set(sidecar.base_url());  // the address is known, but nothing has proved itself there
    start_tray(false);
    rows_of_generation_4();
    click("sm:profile:4:0");
    // While the ready flag is unset proven_sidecar_base gives no address, so no request goes out,
    // yet the file is written all the same.
    EXPECT_TRUE(sidecar.requests().empty());
    const std::string text = read_file(data_dir / "runtime" / "last_active.json");
    const auto record = nlohmann::json::parse(text);
    // The record holds the file name with its extension, whereas the executor knows the profile by
    // the bare id, room.
    EXPECT_EQ(record["profile"], "room.sonmerith");
    EXPECT_EQ(record["intensity"], 5);
    EXPECT_EQ(commands::lock_anyway(handle())->controller().state().active_profile, "room");
}

TEST_F(TrayClickIntegration, AHopThatDidNotTakeIsLoggedAndNotReported) {
    ScriptedSidecar sidecar;
    sidecar.presence("{}");
    // The sidecar is ready here, so the empty request list at the end shows that the sync was
    // skipped, not that it lacked an address.
    sidecar_ready(sidecar.base_url());
    // room plays on the built-in output, which goes away; desk has no output of its own yet, so
    // the hop finds nothing to play it on and room stays the active profile.
    engage("room");
    rig.system().unplug(rig.builtin);
    rig.settle();
    start_tray(false);
    rows_of_generation_4();
    // Row 1 of the planted profiles is desk.
    click("sm:profile:4:1");
    const auto log = log_messages(data_dir);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "profile hop \"desk\" not committed (resolution NeedsSelection) — last-active sync skipped");
    EXPECT_TRUE(sidecar.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir / "runtime" / "last_active.json"));
    // A hop that waits for an output to be chosen isn't a failure, so the user gets no note; a
    // profile that can't be found, as in the next test, does leave one.
    EXPECT_EQ(note(), std::nullopt);
}

TEST_F(TrayClickIntegration, AProfileTheExecutorCannotFindWhileRunningFailsWithTheProfilesNote) {
    // The executor loads from elsewhere; the tray still lists the data directory's profiles.
    profiles_dir = home / "elsewhere";
    std::filesystem::create_directories(profiles_dir);
    add_profile("room");
    // The tray lists profiles by extension alone, so an empty file is enough to appear there. The
    // executor's folder has no such file, so the hop to it must fail.
    write_file(data_dir / "profiles" / "only-listed.sonmerith", "");
    engage("room");
    start_tray(false);
    // These are room and desk from SetUp, and only-listed.
    EXPECT_EQ(profiles_on_disk(data_dir).size(), 3u);
    {
        std::lock_guard lock(context()->maps->mutex);
        // With a single row, index 0 is the profile that the executor can't find.
        context()->maps->maps = TrayRowMaps{{"only-listed"}, {}, 4};
    }
    click("sm:profile:4:0");
    EXPECT_EQ(note(), "Couldn't switch profiles — open Sonmerith");
    ASSERT_FALSE(err.lines().empty());
    // Only the start is compared, since the rest is the error's own text.
    EXPECT_TRUE(err.lines().back().starts_with("[sonmerith tray] sm:profile:4:0 failed: ")) << err.lines().back();
    // The failed hop leaves the running profile in place.
    EXPECT_EQ(commands::lock_anyway(handle())->controller().state().active_profile, "room");
}

}  // namespace
}  // namespace sonmerith::tray::test
