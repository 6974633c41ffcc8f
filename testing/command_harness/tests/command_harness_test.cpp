// The command harness as a separate program on a rig file: scripts of JSON lines in, one JSON
// line per answer out, and a second process on the same rig after the first was killed.

#include "harness_process.hpp"

#include "sonmerith/testing/systemwide_rig.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::testing::test {
namespace {

using Json = nlohmann::ordered_json;

// Channel numbers count from zero: on the rig's four-output USB device, 2 and 3 are the third and
// fourth outputs. `Json` is the ordered type, whose objects compare equal only with their keys in
// the same order, so this order matters wherever a test compares against it.
const Json kUsb34 = Json{{"device_uid", "usb"}, {"ch_l", 2}, {"ch_r", 3}};
// Log lines like this one do not start with a brace, so `run()` drops them; only the kill test,
// which reads raw lines, can see them.
constexpr const char* kHealedLine =
    "[sonmerith systemwide] startup self-heal: default output reset off Sonmerith Audio";
constexpr const char* kEngagedLine = "[sonmerith systemwide] auto-engaged on launch";
constexpr const char* kDisabledText = "systemwide correction is disabled (set SONMERITH_SYSTEMWIDE=1)";

// With no arguments given, `args` is still sent, as an empty object.
Json call(int id, const std::string& command, Json args = Json::object()) {
    return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}};
}
// Fields land beside the `harness` key, not under an `args` object as in `call()`: unplugging
// gives {"harness":"unplug","uid":"usb"}. A field itself named `harness` would replace the
// action's name.
Json action(const std::string& name, Json fields = Json::object()) {
    Json line = Json{{"harness", name}};
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    return line;
}

// A rig file, a home directory with two gain-ladder profiles, and the harness's environment.
class CommandHarnessIntegration : public ::testing::Test {
protected:
    CommandHarnessIntegration() {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test can start a harness that reads it.
        std::ofstream(rig_file)
            << Json{{"devices",
                     Json::array(
                         {Json{{"uid", "builtin.out"},
                               {"name", "Built-in Output"},
                               {"outputs", {2}},
                               {"transport", "built_in"}},
                          Json{{"uid", "usb"},
                               {"name", "USB Audio"},
                               {"inputs", {2}},
                               {"outputs", {4}},
                               {"transport", "usb"}},
                          Json{{"uid", "desk"}, {"name", "Desk Speakers"}, {"outputs", {2}}, {"transport", "usb"}}})},
                    {"default_output", "builtin.out"}}
                   .dump();
        std::filesystem::create_directories(dir / "profiles");
        std::vector<float> warm;
        // Ten rising values, level / 20: 0.05 for level 1 up to 0.5 for level 10. The cast comes
        // first because dividing the integers would give 0 for each of them.
        for (int level = 1; level <= 10; ++level) warm.push_back(static_cast<float>(level) / 20);
        write_gain_profile(dir / "profiles" / "warm.sonmerith", warm);
    }

    // Every harness a test starts gets the same rig file, home and profiles directory, which is
    // how a second process can pick up what a first one left. Without a flag the switch is left
    // out of the map altogether, which is a different case from an empty or a "0" value; a given
    // flag is passed on verbatim, spaces included.
    std::map<std::string, std::string> env(std::optional<std::string> flag = std::nullopt) const {
        std::map<std::string, std::string> vars{{"SONMERITH_SIM_AUDIO", rig_file.string()},
                                                {"HOME", (dir / "home").string()},
                                                {"SONMERITH_PROFILES_DIR", (dir / "profiles").string()}};
        if (flag) vars["SONMERITH_SYSTEMWIDE"] = *flag;
        return vars;
    }

    // Runs a script to its end; answers every output line parsed, keys in their order.
    std::vector<Json> run(const std::vector<Json>& script, std::optional<std::string> flag = std::nullopt) {
        HarnessProcess harness(SONMERITH_COMMAND_HARNESS, env(std::move(flag)));
        // The whole script is written before anything is read, so this suits only scripts whose
        // lines do not depend on earlier answers. Tests that must react to an answer drive a
        // `HarnessProcess` themselves.
        for (const Json& line : script) harness.write_line(line.dump());
        harness.close_input();
        std::vector<Json> out;
        for (const std::string& line : harness.read_all()) {
            if (line.starts_with("{")) out.push_back(Json::parse(line));
        }
        // An EXPECT rather than an ASSERT, because gtest's fatal assertions return from the
        // function without a value and so compile only in void functions.
        EXPECT_EQ(harness.wait_exit(), 0);
        return out;
    }

    // The answer to call `id` among the output lines.
    static Json answer(const std::vector<Json>& out, int id) {
        for (const Json& line : out) {
            // Events and answers to actions carry no id, and indexing a const object by a missing
            // key is undefined, so `contains` has to come first. The first match wins: when a
            // script sends one id twice, the later answer cannot be reached from here.
            if (line.contains("id") && line["id"] == id) return line;
        }
        ADD_FAILURE() << "no answer to call " << id;
        // After the recorded failure the caller goes on with an empty object; indexing that
        // temporary by "ok" yields null, so the caller's own comparison fails too instead of
        // crashing.
        return Json::object();
    }

    ::sonmerith::testing::TempDir dir{"sonmerith-harness"};
    // Built from `dir`, so it has to stay declared below it: members are initialised in the order
    // of their declaration.
    std::filesystem::path rig_file = dir / "rig.json";
};

TEST_F(CommandHarnessIntegration, TheRowsAnswerNamesOutsideAreNotFoundAndTheSidecarArrives) {
    const std::vector<std::string> rows = {"engine_ready",
                                           "get_engine_url",
                                           "systemwide_enabled",
                                           "systemwide_meters",
                                           "systemwide_status",
                                           "systemwide_list_outputs",
                                           "systemwide_driver_status",
                                           "systemwide_get_current_default_output"};
    std::vector<Json> script;
    // Row i is sent as call i + 1, so `engine_ready` is call 1 and the default-output row is call
    // 8; the checks below use these ids, and reordering `rows` would break them.
    for (std::size_t i = 0; i < rows.size(); ++i) script.push_back(call(static_cast<int>(i) + 1, rows[i]));
    // Names must match exactly: a capital letter or a trailing space makes an unknown command, and
    // the error quotes the name as it was sent, space included.
    script.push_back(call(20, "Engine_ready"));
    script.push_back(call(21, "engine_ready "));
    // The action sits between two rounds of the same questions: calls 1 and 2 see the engine not
    // ready and the initial URL, calls 30 and 31 see it ready at the announced one.
    script.push_back(action("engine_ready", Json{{"url", "http://127.0.0.1:8123"}}));
    script.push_back(call(30, "engine_ready"));
    script.push_back(call(31, "get_engine_url"));
    const std::vector<Json> out = run(script);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(answer(out, static_cast<int>(i) + 1).contains("ok"))
            << rows[i] << ": " << answer(out, static_cast<int>(i) + 1);
    }
    EXPECT_EQ(answer(out, 1)["ok"], false);
    EXPECT_EQ(answer(out, 2)["ok"], "http://127.0.0.1:8002");
    EXPECT_EQ(answer(out, 3)["ok"], true) << "the harness sets the switch when it is absent";
    EXPECT_EQ(answer(out, 8)["ok"], "builtin.out");
    EXPECT_EQ(answer(out, 20), (Json{{"id", 20}, {"err", "unknown command `Engine_ready`"}}));
    EXPECT_EQ(answer(out, 21), (Json{{"id", 21}, {"err", "unknown command `engine_ready `"}}));
    // The event is looked up as a whole line, because it has no id for `answer()` to find.
    EXPECT_NE(std::ranges::find(out, Json{{"event", "engine-ready"}, {"payload", "http://127.0.0.1:8123"}}), out.end());
    EXPECT_EQ(answer(out, 30)["ok"], true);
    EXPECT_EQ(answer(out, 31)["ok"], "http://127.0.0.1:8123");
}

// Arguments nested up to the bound reach the command; one level more, and far more (about
// 100 KB of brackets), are refused with the key named, and the harness lives on to answer the
// next call.
TEST_F(CommandHarnessIntegration, ArgumentsNestedPastTheBoundAreRefusedWithTheirKey) {
    // Builds the line as raw text, with doubled braces standing for literal ones in fmt. A depth
    // of 2 gives "deep":[[]]. The harmless `flat` comes first so that the refusal has to pick out
    // the right key.
    auto nested = [](int id, std::size_t depth) {
        return fmt::format(R"({{"id":{},"cmd":"engine_ready","args":{{"flat":1,"deep":{}{}}}}})", id,
                           std::string(depth, '['), std::string(depth, ']'));
    };
    HarnessProcess harness(SONMERITH_COMMAND_HARNESS, env());
    // The levels are counted from the argument's own value: 512 brackets pass although the `args`
    // object encloses them, and 513 are refused.
    harness.write_line(nested(1, 512));
    harness.write_line(nested(2, 513));
    harness.write_line(nested(3, 50000));
    harness.write_line(call(4, "engine_ready").dump());
    harness.close_input();
    std::vector<Json> out;
    for (const std::string& line : harness.read_all()) {
        if (line.starts_with("{")) out.push_back(Json::parse(line));
    }
    EXPECT_EQ(harness.wait_exit(), 0);
    const std::string refused = "command `engine_ready`: argument `deep` is invalid: nested deeper than 512 levels";
    EXPECT_EQ(answer(out, 1), (Json{{"id", 1}, {"ok", false}}));
    EXPECT_EQ(answer(out, 2), (Json{{"id", 2}, {"err", refused}}));
    EXPECT_EQ(answer(out, 3), (Json{{"id", 3}, {"err", refused}}));
    // The last call is an ordinary one, and its answer shows that the reader stayed in step after
    // the oversized line.
    EXPECT_EQ(answer(out, 4), (Json{{"id", 4}, {"ok", false}}));
}

TEST_F(CommandHarnessIntegration, DecodingAndAnIdleStatusInKeyOrder) {
    // Intensity must be a JSON integer: 5.0 and 1e2 are refused although their values are whole,
    // and so is -1, while 4294967295 (2^32 - 1) is accepted and limited to 10. 1e39 fits a double
    // but exceeds the largest float, about 3.4e38. Call 7 leaves its argument out, and call 4 adds
    // an unknown one that is ignored.
    const std::vector<Json> out = run({
        call(1, "systemwide_set_intensity", Json{{"intensity", 5.0}}),
        call(2, "systemwide_set_intensity", Json::parse(R"({"intensity": 1e2})")),
        call(3, "systemwide_status"),
        call(4, "systemwide_set_intensity", Json{{"intensity", 5}, {"ignored", [] { return Json::array({1}); }()}}),
        call(5, "systemwide_set_output_gain", Json::parse(R"({"gain_db": 1e39})")),
        call(6, "systemwide_set_bypass", Json{{"bypass", "true"}}),
        call(7, "systemwide_select_profile", Json::object()),
        call(8, "systemwide_enable",
             Json{{"profile", "warm"}, {"output", Json::array({"usb", 2, 3})}, {"intensity", 4294967295U}}),
        call(9, "systemwide_disable"),
        call(10, "systemwide_enable", Json{{"output", kUsb34}, {"intensity", -1}}),
    });
    // A missing argument (call 7) is reported in the same words as a malformed one. Only this part
    // of the message is checked, not the reason that follows it.
    for (const auto& [id, key] : std::vector<std::pair<int, std::string>>{
             {1, "intensity"}, {2, "intensity"}, {5, "gain_db"}, {6, "bypass"}, {7, "profile_id"}, {10, "intensity"}}) {
        const Json line = answer(out, id);
        ASSERT_TRUE(line.contains("err")) << line;
        EXPECT_NE(line["err"].get<std::string>().find("argument `" + key + "` is invalid"), std::string::npos) << line;
    }
    // This status was asked after the two refused intensities but before call 4 set 5, so the 5
    // expected below is the value the harness started with.
    const Json idle = answer(out, 3)["ok"];
    std::vector<std::string> keys;
    for (auto it = idle.begin(); it != idle.end(); ++it) keys.push_back(it.key());
    // The keys are compared as a list, so a reordered, added or missing key fails the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"flag_enabled", "is_engaged", "routing", "intensity", "bypass", "mono",
                                              "output_gain_db", "dim", "dim_amount_db", "bypass_trim_db",
                                              "bypass_trim_max_db", "mute", "engine_degraded", "last_bridge_fault",
                                              "state", "profile_outputs"}));
    EXPECT_EQ(idle["intensity"], 5) << "the refused calls left the executor untouched";
    EXPECT_EQ(idle["bypass_trim_max_db"], 0.0);
    EXPECT_EQ(idle["engine_degraded"], nullptr);
    EXPECT_EQ(idle["last_bridge_fault"], nullptr);
    EXPECT_EQ(answer(out, 4)["ok"]["intensity"], 5);
    const Json engaged = answer(out, 8)["ok"];
    EXPECT_EQ(engaged["intensity"], 10);
    // Call 8 gave the output as the array ["usb", 2, 3]; it comes back in the object form, so both
    // spellings name the same output.
    EXPECT_EQ(engaged["state"]["current_output"], kUsb34);
    EXPECT_EQ(engaged["routing"]["state"], "engaged");
}

// The unplug comes while correction is engaged and muted, so the test can tell that the revert
// clears the mute and returns the system's default output as well as ending the routing.
TEST_F(CommandHarnessIntegration, WatchdogOnAnUnpluggedOutput) {
    const std::vector<Json> out = run({
        call(1, "systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", "builtin.out"}}),
        call(2, "systemwide_set_mute", Json{{"mute", true}}),
        action("unplug", Json{{"uid", "usb"}}),
        call(3, "systemwide_status"),
        call(4, "systemwide_get_current_default_output"),
    });
    EXPECT_EQ(answer(out, 1)["ok"]["is_engaged"], true);
    const Json status = answer(out, 3)["ok"];
    EXPECT_EQ(status["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(status["bypass"], false);
    // Call 2 had set this to true; it does not outlive the revert.
    EXPECT_EQ(status["mute"], false);
    EXPECT_EQ(answer(out, 4)["ok"], "builtin.out");
}

TEST_F(CommandHarnessIntegration, AnUnsupportedOutputRateIsReportedUntilAnEnableSucceeds) {
    HarnessProcess harness(SONMERITH_COMMAND_HARNESS, env());
    // Strictly one line out and one line back: each request, actions included, must have its
    // answer read, or later answers would be paired with the wrong question. If the harness ends
    // early, the "{}" stands in, and the checks fail on a null instead of on a parse error.
    auto ask = [&harness](const Json& line) {
        harness.write_line(line.dump());
        return Json::parse(harness.read_line().value_or("{}"));
    };
    const Json enable =
        call(1, "systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", "builtin.out"}});
    ASSERT_EQ(ask(enable)["ok"]["is_engaged"], true);
    ASSERT_EQ(ask(action("outside_rate", Json{{"uid", "usb"}, {"rate", 192000}})),
              (Json{{"harness", "outside_rate"}, {"ok", true}}));

    // The bridge notices on its own threads; the page's polls see it at the latest poll after.
    const Json fault = Json{{"kind", "unsupported_rate"}, {"rate_hz", 192000}};
    Json status;
    // At most 200 polls with 199 sleeps of 25 ms between them, so about 5 seconds before giving
    // up; the first poll does not wait. `status` starts as null, for which `contains` answers
    // false, so the comparison is not reached before there is an answer.
    for (int poll = 0; poll < 200 && !(status.contains("last_bridge_fault") && status["last_bridge_fault"] == fault);
         ++poll) {
        if (poll > 0) ask(action("sleep_ms", Json{{"ms", 25}}));
        status = ask(call(2, "systemwide_status"))["ok"];
    }
    EXPECT_EQ(status["last_bridge_fault"], fault);
    // Asked once more because the poll that first showed the fault must not use it up.
    status = ask(call(3, "systemwide_status"))["ok"];
    EXPECT_EQ(status["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(status["last_bridge_fault"], fault) << "kept after the revert";

    // The device goes back to 48000 Hz first, so that the same enable line which worked at the
    // start can succeed again and clear the fault.
    ASSERT_TRUE(ask(action("outside_rate", Json{{"uid", "usb"}, {"rate", 48000}})).contains("ok"));
    status = ask(enable)["ok"];
    EXPECT_EQ(status["is_engaged"], true);
    EXPECT_EQ(status["last_bridge_fault"], nullptr);
    harness.close_input();
    EXPECT_EQ(harness.wait_exit(), 0);
}

TEST_F(CommandHarnessIntegration, SwitchOffPoisonedLockAndABodyThatFailsToRun) {
    // The flag is "true " with a trailing space, which counts as off, whereas "True" further down
    // counts as on. With the switch off the commands that change something are refused, but
    // `systemwide_enabled` still answers.
    std::vector<Json> out = run({call(1, "systemwide_enable", Json{{"output", kUsb34}}),
                                 call(2, "systemwide_set_intensity", Json{{"intensity", 3}}),
                                 call(3, "systemwide_set_mute", Json{{"mute", true}}), call(4, "systemwide_enabled")},
                                "true ");
    for (int id : {1, 2, 3}) EXPECT_EQ(answer(out, id)["err"], kDisabledText);
    EXPECT_EQ(answer(out, 4)["ok"], false);
    // `run()` has already dropped the log lines, so the only call's answer is the first element.
    EXPECT_EQ(run({call(1, "systemwide_enabled")}, "True").at(0)["ok"], true);

    // Correction is engaged before the lock is poisoned, so that call 7 has something to undo.
    // Calls 2 to 5 still answer on a poisoned lock and `systemwide_set_mono` is refused, yet
    // turning correction off must work, or the system would be left on the virtual device.
    out = run({
        call(1, "systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", "builtin.out"}}),
        action("poison_lock"),
        call(2, "systemwide_status"),
        call(3, "systemwide_driver_status"),
        call(4, "systemwide_get_current_default_output"),
        call(5, "systemwide_suggest_default_profile",
             Json{{"output_label", "Desk Speakers"}, {"profiles", Json::array()}}),
        call(6, "systemwide_set_mono", Json{{"mono", true}}),
        call(7, "systemwide_disable"),
        action("fail_next_body", Json{{"text", "injected"}}),
        call(8, "systemwide_status"),
        call(9, "systemwide_get_current_default_output"),
    });
    for (int id : {2, 3, 4, 5}) EXPECT_TRUE(answer(out, id).contains("ok")) << answer(out, id);
    // While correction is engaged, the system's default output is the virtual device.
    EXPECT_EQ(answer(out, 4)["ok"], "sonmerith.audio");
    EXPECT_EQ(answer(out, 6)["err"], "systemwide state lock poisoned");
    EXPECT_EQ(answer(out, 7)["ok"]["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(answer(out, 8)["err"], "systemwide task failed to run: injected");
    // The injected failure hits one call only: call 8 fails and this one answers. The value also
    // shows that call 7 really handed the output back.
    EXPECT_EQ(answer(out, 9)["ok"], "builtin.out");
}

// Engaged, the user moves the system's output to the desk speakers (the page's banner comes
// after two polls); turning correction off, as a quit with auto-revert does, leaves it there.
// While the default is still the virtual device, it is handed back as before.
TEST_F(CommandHarnessIntegration, TurningCorrectionOffKeepsTheOutputTheUserChose) {
    // Sent twice under the same id, so `answer(out, 1)` sees only the first enable. The second
    // time it still claims `builtin.out` as the current default although the system is on `desk`;
    // the last check shows that the real default wins.
    const Json enable =
        call(1, "systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", "builtin.out"}});
    const std::vector<Json> out = run({
        enable,
        action("outside_default", Json{{"uid", "desk"}}),
        call(2, "systemwide_status"),
        call(3, "systemwide_status"),
        call(4, "systemwide_disable"),
        call(5, "systemwide_get_current_default_output"),
        enable,
        call(6, "systemwide_disable"),
        call(7, "systemwide_get_current_default_output"),
    });
    EXPECT_EQ(answer(out, 1)["ok"]["is_engaged"], true);
    // Checked on the second status after the move, not on the first, since it takes two polls for
    // the change to be reported.
    EXPECT_EQ(answer(out, 3)["ok"]["engine_degraded"], "default_output_moved");
    EXPECT_EQ(answer(out, 4)["ok"]["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(answer(out, 5)["ok"], "desk");
    EXPECT_EQ(answer(out, 6)["ok"]["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(answer(out, 7)["ok"], "desk") << "handed back to the default it found";
}

struct KillCase {
    // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    std::optional<std::string> second_flag;  // the switch of the second harness
    bool auto_activate = true;               // as set before the kill
    // The expected outcome, not an input: whether the second harness engages again on its own
    // after healing.
    bool engages = true;
};

// The base fixture already derives from `::testing::Test`, so only the parameter interface is
// added; `TestWithParam` would bring in `Test` a second time. Each case gets its own fixture, and
// so its own rig and home.
class CommandHarnessKilled : public CommandHarnessIntegration, public ::testing::WithParamInterface<KillCase> {};

TEST_P(CommandHarnessKilled, TheNextHarnessHealsTheDefaultOutput) {
    const KillCase& c = GetParam();
    {
        // Each request waits for its answer before the next step, so the preference is stored and
        // the default output is on the virtual device by the time of the kill.
        HarnessProcess first(SONMERITH_COMMAND_HARNESS, env());
        first.write_line(call(1, "systemwide_enable",
                              Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", "builtin.out"}})
                             .dump());
        ASSERT_EQ(Json::parse(*first.read_line())["ok"]["is_engaged"], true);
        first.write_line(call(2, "systemwide_set_auto_prefs", Json{{"auto_activate", c.auto_activate}}).dump());
        ASSERT_TRUE(Json::parse(*first.read_line()).contains("ok"));
        first.write_line(call(3, "systemwide_get_current_default_output").dump());
        ASSERT_EQ(Json::parse(*first.read_line())["ok"], "sonmerith.audio");
        // The process gets no chance to revert, so the rig file keeps the virtual device as
        // default output. That is the state the next harness has to heal.
        first.kill_hard();
    }

    // Nothing tells this process about `auto_activate`; it can know the setting only from what the
    // killed one left in the shared environment.
    HarnessProcess second(SONMERITH_COMMAND_HARNESS, env(c.second_flag));
    second.write_line(call(1, "systemwide_status").dump());
    // What a quit with auto-revert does: correction turned off through the executor.
    second.write_line(call(2, "systemwide_disable").dump());
    second.write_line(call(3, "systemwide_get_current_default_output").dump());
    second.close_input();
    const std::vector<std::string> lines = second.read_all();
    EXPECT_EQ(second.wait_exit(), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.at(0), kHealedLine);
    if (c.engages) {
        // The order is healed line, engaged line, then the answers to calls 1, 2 and 3, which puts
        // the status at index 2 and the default output at index 4.
        ASSERT_GE(lines.size(), 5U);
        EXPECT_EQ(lines.at(1), kEngagedLine);
        const Json status = Json::parse(lines.at(2))["ok"];
        EXPECT_EQ(status["routing"], (Json{{"state", "engaged"}, {"data", Json{{"saved_output", "builtin.out"}}}}))
            << "the default went back to the device it was on before correction, which took it again";
        EXPECT_EQ(Json::parse(lines.at(4))["ok"], "builtin.out") << "and is handed back there, not to the interface";
    } else {
        // Without the engaged line each answer moves up by one: healed line, status, disable,
        // default output.
        ASSERT_EQ(lines.size(), 4U);
        const Json status = Json::parse(lines.at(1))["ok"];
        EXPECT_EQ(status["routing"], (Json{{"state", "idle"}}));
        // A further process reads the default output, which shows that the healed value was kept
        // in the rig and not just in the second harness's memory. The last line is taken because
        // log lines may come before the answer.
        HarnessProcess third(SONMERITH_COMMAND_HARNESS, env(c.second_flag));
        third.write_line(call(1, "systemwide_get_current_default_output").dump());
        third.close_input();
        const std::vector<std::string> after = third.read_all();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(Json::parse(after.back())["ok"], "builtin.out") << "healed onto the device before correction";
    }
}

// The "0" case shows that healing does not depend on the switch: the default output is repaired
// even where correction is disabled. The lambda uses each case's name in place of gtest's numeric
// suffix.
INSTANTIATE_TEST_SUITE_P(Cases, CommandHarnessKilled,
                         ::testing::Values(KillCase{"EngagesAgain", std::nullopt, true, true},
                                           KillCase{"SwitchOffHealsOnly", "0", true, false},
                                           KillCase{"AutoActivateOffHealsOnly", std::nullopt, false, false}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace sonmerith::testing::test
