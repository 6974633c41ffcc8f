// The table behind the shell's invoke: which names it takes, how each row answers, how bad
// arguments and bodies that fail to run are answered.

#include "commands_fixture.hpp"

#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/testing/https_server.hpp"

#include <algorithm>

namespace sonmerith::commands::test {
namespace {

// The rows of the measurement family and the file save, whose calls need a sidecar, a panel or
// a handle from an earlier call; their own suites walk them.
const std::vector<std::string> kMeasurementAndFileRows = {
    "list_audio_devices", "probe_channel_caps", "play_pink_noise",         "play_channel_burst", "stop_playback",
    "start_mic_meter",    "stop_mic_meter",     "measure_pre_sweep_noise", "capture_position",   "cancel_capture",
    "start_centering",    "stop_centering",     "save_file_with_dialog"};

// Sorts each row's name by its runs value in one pass, then counts the table in groups: 20 names
// starting with systemwide_, 13 measurement and file rows, the catalog and manifest rows, plus
// engine_ready and get_engine_url, which together make 37.
TEST(CommandTable, HoldsTheThirtySevenRowsWithFourAnsweredAtOnce) {
    std::vector<std::string> at_once;
    std::vector<std::string> in_task;
    std::vector<std::string> names;
    for (const CommandRow& row : command_table()) {
        names.emplace_back(row.name);
        if (row.runs == Runs::AtOnce) at_once.emplace_back(row.name);
        if (row.runs == Runs::InTask) in_task.emplace_back(row.name);
    }
    // Vector equality compares order too, so this pins the sequence of the four rows in the table
    // as well as their runs value. A row changed to AtOnce has to be added here at its table
    // position.
    EXPECT_EQ(at_once,
              (std::vector<std::string>{"engine_ready", "get_engine_url", "systemwide_enabled", "systemwide_meters"}));
    EXPECT_EQ(in_task, std::vector<std::string>{"cancel_capture"}) << "the cancel never waits for the pool";
    // The twenty include systemwide_enabled and systemwide_meters, which are also in the at-once
    // list, so these two groups overlap and cannot simply be added up.
    EXPECT_EQ(std::ranges::count_if(names, [](const std::string& n) { return n.starts_with("systemwide_"); }), 20);
    for (const std::string& name : kMeasurementAndFileRows) EXPECT_EQ(std::ranges::count(names, name), 1) << name;
    for (const char* name : {"catalog_refresh", "fetch_update_manifest"}) {
        EXPECT_EQ(std::ranges::count(names, name), 1) << name;
    }
    // A new row outside the groups counted above would slip past them; the total catches it.
    EXPECT_EQ(names.size(), 37U);
}

// Adds nothing to CommandsTest but a suite name. GoogleTest builds a new fixture object for each
// TEST_F, so members that one test changes, such as network, start afresh in the next.
class CommandDispatch : public CommandsTest {};

// Every row answers a well-formed call; the order walks correction on and off again. The
// network rows reach a loopback HTTPS server with a catalog and a manifest.
TEST_F(CommandDispatch, EveryRowAnswersAWellFormedCall) {
    sonmerith::testing::TempDir site{"sonmerith-site"};
    sonmerith::testing::HttpsServer server{site.path()};
    // An ofstream creates a file but not its parent directories, so both levels have to exist
    // before the writes below. Each stream is a temporary that closes at the end of its statement,
    // which leaves finished files on disk before the first request.
    std::filesystem::create_directories(site / "catalog" / "snapshots");
    std::ofstream(site / "catalog" / "snapshots" / "v1.jsonl", std::ios::binary) << "";
    // The snapshot's path counts from catalog/, where the index itself lies, not from the site's
    // root.
    std::ofstream(site / "catalog" / "index.json")
        << R"({"schema_version": 1, "latest": {"version": "v1", "path": "snapshots/v1.jsonl", "bytes": 0,)"
           R"( "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}})";
    std::ofstream(site / "latest.json") << R"({"build": 1})";
    // The mirror setting takes the site's root, while the manifest setting names the JSON file
    // itself.
    network.mirror_url = server.base_url();
    network.manifest_url = server.base_url() + "/latest.json";
    network.extra_ca_file = server.ca_file();
    ScopedEnv home_env{"HOME", home.path().string()};  // the catalog lands in this data directory

    // A vector of pairs keeps the calls in the order written, which a map keyed by name would not.
    // Enable hands in builtin.out as the current default, the settings calls follow while
    // correction is on, and disable comes after them, so the last check of the test can expect
    // builtin.out again.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"engine_ready", Json::object()},
        {"get_engine_url", Json::object()},
        {"systemwide_enabled", Json::object()},
        {"systemwide_meters", Json::object()},
        {"systemwide_status", Json::object()},
        {"systemwide_list_outputs", Json::object()},
        {"systemwide_suggest_default_profile",
         Json{{"output_label", "Studio Headphones"},
              {"profiles", Json::array({Json{{"id", "warm"}, {"kind", "headphone"}}})}}},
        {"systemwide_get_current_default_output", Json::object()},
        {"systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", "builtin.out"}}},
        {"systemwide_select_profile", Json{{"profile_id", "bright"}, {"available", Json::array({kUsb34})}}},
        {"systemwide_select_output", Json{{"output", kUsb34}}},
        {"systemwide_set_intensity", Json{{"intensity", 6}}},
        {"systemwide_set_bypass", Json{{"bypass", false}}},
        {"systemwide_set_mono", Json{{"mono", false}}},
        {"systemwide_set_dim", Json{{"dim", false}}},
        {"systemwide_set_mute", Json{{"mute", false}}},
        {"systemwide_set_dim_amount", Json{{"amount_db", -20.0}}},
        {"systemwide_set_bypass_trim", Json{{"trim_db", 0.0}}},
        {"systemwide_set_output_gain", Json{{"gain_db", 0.0}}},
        {"systemwide_set_auto_prefs", Json{{"auto_activate", true}}},
        {"systemwide_driver_status", Json::object()},
        {"systemwide_disable", Json::object()},
        {"catalog_refresh", Json{{"installed_hint", "v0"}}},
        {"fetch_update_manifest", Json::object()},
    };
    std::vector<std::string> answered;
    for (const auto& [command, args] : calls) {
        ok(command, args);
        answered.push_back(command);
    }
    std::vector<std::string> names;
    for (const CommandRow& row : command_table()) {
        // The 37 rows less the 13 listed ones leave 24 names, to be matched by the 24 calls above.
        if (std::ranges::count(kMeasurementAndFileRows, row.name) == 0) names.emplace_back(row.name);
    }
    // The calls follow their own order, not the table's, so both sides are sorted first. They stay
    // vectors rather than sets, so a command called twice fails the comparison just as one left
    // out does.
    std::ranges::sort(answered);
    std::ranges::sort(names);
    EXPECT_EQ(answered, names) << "the walk covers every row but the measurement and file rows";
    EXPECT_EQ(ok("systemwide_driver_status"),
              (Json{{"installed", true}, {"healthy", true}, {"detail", "Sonmerith Audio — 2 ch"}}));
    EXPECT_EQ(ok("systemwide_get_current_default_output"), "builtin.out") << "disable handed the default back";
}

// Names are matched whole and byte for byte: a changed case, a trailing space or the bare prefix
// of the system-wide names finds no row.
TEST_F(CommandDispatch, NamesOutsideTheTableGetTheShellsNotFoundError) {
    for (const std::string name :
         {"Engine_ready", "engine_ready ", "ENGINE_READY", "systemwide_Status", "systemwide", ""}) {
        // The expected text is built from the name as it was sent, so the refusal has to carry it
        // untrimmed. The quotes in the message make a trailing space visible when a case fails.
        EXPECT_EQ(err(name), Json(shell::not_found_text(name))) << '"' << name << '"';
    }
}

TEST_F(CommandDispatch, TheSidecarsStateBeforeAndAfterItProvedItself) {
    EXPECT_EQ(ok("engine_ready"), false);
    EXPECT_EQ(ok("get_engine_url"), "http://127.0.0.1:8002");
    // Changes the state behind the rows, not the table: the next calls must pick up port 8123 in
    // place of 8002 without a new handler.
    engine_url->set("http://127.0.0.1:8123");
    engine_ready->ready = true;
    EXPECT_EQ(ok("engine_ready"), true);
    EXPECT_EQ(ok("get_engine_url"), "http://127.0.0.1:8123");
}

// "True" counts as on despite its capital, while "yes" counts as off. The variable changes between
// two calls, so an answer remembered from the first would fail the second.
TEST_F(CommandDispatch, TheSwitchAnsweredAtOnceIsReadAfreshEachTime) {
    ScopedEnv flag("SONMERITH_SYSTEMWIDE", "True");
    EXPECT_EQ(ok("systemwide_enabled"), true);
    flag.set("yes");
    EXPECT_EQ(ok("systemwide_enabled"), false);
}

struct BadCall {
    std::string command;
    Json args;
    std::string key;  // the argument named in the error
};

TEST_F(CommandDispatch, ABadArgumentNamesKeyAndCommandAndNothingRuns) {
    // 5.0 and 1e2 are whole numbers but JSON floats, so an integer argument refuses both. 1e39
    // fits a double yet exceeds a float's limit of about 3.4e38. Where several arguments are bad,
    // the first one read is blamed: profile 1 beside output 2 must name profile.
    const BadCall cases[] = {
        {"systemwide_set_intensity", Json{{"intensity", 5.0}}, "intensity"},
        {"systemwide_set_intensity", Json::parse(R"({"intensity": 1e2})"), "intensity"},
        {"systemwide_set_intensity", Json{{"intensity", nullptr}}, "intensity"},
        {"systemwide_set_intensity", Json{{"intensity", 7}, {"for_profile", 3}}, "for_profile"},
        {"systemwide_enable", Json{{"output", kUsb34}, {"intensity", -1}}, "intensity"},
        {"systemwide_enable", Json{{"profile", "warm"}}, "output"},
        {"systemwide_enable", Json{{"profile", 1}, {"output", 2}}, "profile"},
        {"systemwide_select_profile", Json::object(), "profile_id"},
        {"systemwide_select_profile", Json{{"profile_id", "warm"}, {"available", Json::array()}, {"intensity", 1.5}},
         "intensity"},
        {"systemwide_select_output", Json::object(), "output"},
        {"systemwide_set_output_gain", Json::parse(R"({"gain_db": 1e39})"), "gain_db"},
        {"systemwide_set_bypass", Json{{"bypass", "true"}}, "bypass"},
        {"systemwide_set_dim_amount", Json{{"amount_db", "-20"}}, "amount_db"},
        {"systemwide_set_auto_prefs", Json{{"auto_activate", 1}}, "auto_activate"},
        {"systemwide_suggest_default_profile", Json{{"output_label", "x"}, {"profiles", Json::array({"warm"})}},
         "profiles"},
    };
    const Json before = ok("systemwide_status");
    for (const BadCall& bad : cases) {
        const Json answer = err(bad.command, bad.args);
        // The frame is spelled out by hand, so a change to the shell's wording fails here. The
        // reason after it varies by case and is left open.
        const std::string prefix = "command `" + bad.command + "`: argument `" + bad.key + "` is invalid: ";
        // Reading a non-string Json as std::string throws, so this check has to end the test
        // before the next line does so.
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        EXPECT_TRUE(answer.get<std::string>().starts_with(prefix))
            << bad.command << ' ' << bad.args.dump() << " → " << answer;
    }
    // Compares the whole status with the snapshot taken before the loop, so a change to a field
    // that no case mentions shows up too.
    EXPECT_EQ(ok("systemwide_status"), before) << "no body ran";
    EXPECT_FALSE(saved_settings()) << "nothing was saved";
}

TEST_F(CommandDispatch, IntensityIsAStrictIntegerAndTheEnableLevelSaturates) {
    EXPECT_EQ(ok("systemwide_set_intensity", Json{{"intensity", 7}})["intensity"], 7);
    EXPECT_EQ(ok("systemwide_set_intensity", Json{{"intensity", 40}})["intensity"], 10) << "the executor clamps";

    // An unsigned level past the signed range plays at the top level, never wrapped to a low one.
    Json status = ok("systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"intensity", 4294967295U}});
    // 4294967295 is the largest 32-bit unsigned value. Read as a signed 32-bit integer it would be
    // -1, which a clamp would send to the bottom of the range instead of to 10.
    EXPECT_EQ(status["intensity"], 10);
    EXPECT_EQ(status["routing"]["state"], "engaged");
    ok("systemwide_disable");

    // Null is no level: the profile's remembered one (10, from the engage above) is used.
    status = ok("systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"intensity", nullptr}});
    EXPECT_EQ(status["intensity"], 10);
    ok("systemwide_disable");
    // Leaving the key out has to mean the same as sending null.
    status = ok("systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}});
    EXPECT_EQ(status["intensity"], 10);
}

TEST_F(CommandDispatch, AnOutputArrayIsTheSameAsTheObject) {
    const Json by_array =
        ok("systemwide_select_output", Json{{"output", Json::array({"usb", 2, 3})}, {"unused", true}});
    // Checks against the expected output itself, because the two answers would also be equal if
    // both forms were ignored.
    EXPECT_EQ(by_array["state"]["current_output"], kUsb34);
    const Json by_object = ok("systemwide_select_output", Json{{"output", kUsb34}});
    EXPECT_EQ(by_array, by_object);
}

TEST_F(CommandDispatch, ABodyThatFailsToRunAnswersTheSystemwideTaskText) {
    // An armed failure is spent by one body, so it is armed again before the second call, and the
    // last call runs normally.
    fail_next_body("the pool refused");
    EXPECT_EQ(err("systemwide_status"), "systemwide task failed to run: the pool refused");
    fail_next_body("again");
    EXPECT_EQ(err("systemwide_set_mono", Json{{"mono", true}}), "systemwide task failed to run: again");
    EXPECT_EQ(ok("systemwide_status")["mono"], false) << "the failed body changed nothing";
}

class CommandDispatchConcurrency : public CommandsTest {};

TEST_F(CommandDispatchConcurrency, AtOnceRowsAnswerWhileAnotherThreadHoldsTheExecutorLock) {
    start();
    // The holder stays in scope to the end of the test, so the lock is held through all four
    // calls. A row that waited for this mutex would stall the test rather than fail a comparison.
    HeldOnAnotherThread holder([this] { return handle().mutex().lock_anyway(); });
    EXPECT_EQ(ok("systemwide_meters"), (Json{{"in_l", 0.0}, {"in_r", 0.0}, {"out_l", 0.0}, {"out_r", 0.0}}));
    EXPECT_EQ(ok("engine_ready"), false);
    EXPECT_EQ(ok("get_engine_url"), "http://127.0.0.1:8002");
    EXPECT_EQ(ok("systemwide_enabled"), true);
}

}  // namespace
}  // namespace sonmerith::commands::test
