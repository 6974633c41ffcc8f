// The table as a whole: the names it exposes, that each of them reaches a row, and how each
// family writes a bad argument, its body's error and a body that failed to run.

#include "commands_fixture.hpp"

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/long_measurements.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace sonmerith::commands::test {
namespace {

// The page's typed module lists these; a row added, renamed or moved must show up here.
const std::vector<std::string_view> kCommandNames = {
    "engine_ready",
    "get_engine_url",
    "systemwide_enabled",
    "systemwide_meters",
    "list_audio_devices",
    "probe_channel_caps",
    "play_pink_noise",
    "play_channel_burst",
    "stop_playback",
    "start_mic_meter",
    "stop_mic_meter",
    "measure_pre_sweep_noise",
    "capture_position",
    "cancel_capture",
    "start_centering",
    "stop_centering",
    "save_file_with_dialog",
    "catalog_refresh",
    "fetch_update_manifest",
    "systemwide_status",
    "systemwide_list_outputs",
    "systemwide_suggest_default_profile",
    "systemwide_enable",
    "systemwide_disable",
    "systemwide_select_profile",
    "systemwide_select_output",
    "systemwide_set_intensity",
    "systemwide_set_bypass",
    "systemwide_set_mono",
    "systemwide_set_dim",
    "systemwide_set_mute",
    "systemwide_set_dim_amount",
    "systemwide_set_bypass_trim",
    "systemwide_set_output_gain",
    "systemwide_set_auto_prefs",
    "systemwide_driver_status",
    "systemwide_get_current_default_output",
};

// Compares by position, so moving a row fails here as much as renaming one. The list is written
// out by hand above instead of being derived from the table, which is what lets it notice a
// change.
TEST(CommandNames, AreTheTablesThirtySevenNamesInTableOrder) {
    const std::vector<std::string_view> names = command_names();
    EXPECT_EQ(names, kCommandNames);
    // The loop below indexes the table by positions in names, so unequal lengths must end the test
    // before it could read past the end.
    ASSERT_EQ(names.size(), command_table().size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], command_table()[i].name) << i;
    // A set drops repeats, so it reaches 37 entries only if all the names differ.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 37U) << "no name twice";
}

TEST(ArgumentDecoderChannel, OverBareJsonEveryChannelIsRefusedWithTheShellsReason) {
    std::optional<shell::PageChannel> channel;
    const Json empty = Json::object();
    ArgumentDecoder missing(empty);
    // The decoder does not report through the call itself; the refusal is kept and read afterwards
    // with failure().
    missing.channel("on_event", channel);
    EXPECT_EQ(missing.failure(), (BadArgument{"on_event", std::string(shell::missing_argument_reason)}));

    // The argument is present and is an object this time, so the reason changes from a missing
    // argument to one that needs a channel from the page. No page stands behind a decoder built
    // over bare Json.
    const Json args = Json{{"on_event", Json{{"sonmerith_channel", 1}}}};
    ArgumentDecoder no_page(args);
    no_page.channel("on_event", channel);
    EXPECT_EQ(no_page.failure(), (BadArgument{"on_event", "expected a channel from the page"}));
    EXPECT_FALSE(channel.has_value());

    // An earlier failure is the one reported; the channel is not looked at.
    ArgumentDecoder earlier(args);
    std::string id;
    // Both arguments would fail here: input_id is absent and on_event has no page behind it. The
    // first failure recorded stays, so the order of the chained calls decides which key the page
    // sees.
    earlier.required("input_id", id).channel("on_event", channel);
    EXPECT_EQ(earlier.failure()->key, "input_id");
}

class CommandTableDispatch : public CommandsTest {};

TEST_F(CommandTableDispatch, EveryNameReachesItsRowAndIsAnswered) {
    for (std::string_view name : command_names()) {
        // A key no row takes: rows with required arguments refuse the call, the others run.
        const shell::Answer answer = invoke(std::string(name), Json{{"no_such_argument", 1}});
        // The answer may be a value or an error, since some bodies run and others are refused for
        // their arguments. What is ruled out is the shell's pair of texts for a name without a row
        // and for a call left unanswered.
        EXPECT_NE(answer.value, Json(shell::not_found_text(name))) << name;
        EXPECT_NE(answer.value, Json(shell::unanswered_text(name))) << name;
    }
}

TEST_F(CommandTableDispatch, NamesNearATableNameAreNotFound) {
    // Shortened names, a trailing newline and a changed capital all miss, so the lookup neither
    // completes prefixes nor trims. command_names is a function in the code but not a row.
    for (const std::string name : {"systemwide_stat", "command_names", "cancel_capture\n", "stop", "Stop_playback"}) {
        EXPECT_EQ(err(name), Json(shell::not_found_text(name))) << name;
    }
}

TEST_F(CommandTableDispatch, RowsWithoutArgumentsIgnoreWhatThePageSent) {
    // A number as profile is refused by systemwide_enable, which reads that key. The rows called
    // here read no arguments, so the same value must not turn into an error.
    const Json junk = Json{{"profile", 3}, {"output", "x"}};
    EXPECT_EQ(ok("cancel_capture", junk), Json(nullptr));
    EXPECT_EQ(ok("engine_ready", junk), false);
    EXPECT_EQ(ok("systemwide_driver_status", junk)["installed"], true);
    EXPECT_TRUE(ok("list_audio_devices", junk).contains("outputs"));
}

// Each family's form for a bad argument (always the shell's text naming key and command), for
// its body's own error and for a body that failed to run.
struct FamilyCase {
    // Used just in the failure message, to tell which family's form broke; the call and the
    // comparison do not depend on it.
    std::string family;
    std::string command;
    Json args;
    std::optional<std::string> fail_body;  // the next body fails to run with this text
    Json expected;
};

// Builds the expected text with the shell's own function, so these cases pin the key and the
// reason but not the wording around them. The prefix spelled out in the CommandDispatch suite
// covers that wording.
std::string invalid(std::string_view command, std::string_view key, std::string_view reason) {
    return shell::invalid_argument_text(command, key, reason);
}
const std::string kMissing(shell::missing_argument_reason);

TEST_F(CommandTableDispatch, EachFamilyWritesItsFailuresInItsOwnForm) {
    const Json meter_args = Json{{"input_id", "usb"}, {"input_channel", 0}};
    // Carries the call's other arguments and leaves out on_progress, so the missing channel is the
    // failure reported. Dropping another required argument here could change the key named in the
    // answer.
    const Json capture_args =
        Json{{"input_id", "usb"}, {"output_id", "usb"},     {"input_channel", 0}, {"ch_l", 0},
             {"ch_r", 1},         {"long_duration_s", 1.0}, {"start_hz", 20.0},   {"end_hz", 20000.0}};
    // One injected text, "boom", shows the forms side by side: a prefixed text for system-wide, an
    // object with kind device for measurement, kind internal for the catalog, and the bare word
    // for the manifest. Handle 4000000000 lies above the signed 32-bit limit of 2147483647, so its
    // detail also shows that the number stays unsigned.
    const std::vector<FamilyCase> cases = {
        // System-wide: a text.
        {"systemwide", "systemwide_set_mono", Json::object(), std::nullopt,
         invalid("systemwide_set_mono", "mono", kMissing)},
        {"systemwide", "systemwide_enable", Json{{"output", kUsb34}, {"intensity", -1}}, std::nullopt,
         invalid("systemwide_enable", "intensity", "invalid value: integer `-1`, expected u32")},
        {"systemwide", "systemwide_status", Json::object(), "boom", "systemwide task failed to run: boom"},
        {"systemwide", "systemwide_set_dim", Json{{"dim", true}}, "pool gone",
         "systemwide task failed to run: pool gone"},
        // Measurement: {"kind","detail"}; its arguments, channels included, still the shell's text.
        {"measurement", "probe_channel_caps", Json{{"input_id", "usb"}}, std::nullopt,
         invalid("probe_channel_caps", "output_id", kMissing)},
        {"measurement", "start_mic_meter", meter_args, std::nullopt, invalid("start_mic_meter", "on_event", kMissing)},
        {"measurement", "start_mic_meter", Json{{"input_id", "usb"}, {"input_channel", 0}, {"on_event", 5}},
         std::nullopt, invalid("start_mic_meter", "on_event", "expected a channel from the page")},
        {"measurement", "capture_position", capture_args, std::nullopt,
         invalid("capture_position", "on_progress", kMissing)},
        {"measurement", "stop_playback", Json{{"handle", 4000000000U}}, std::nullopt,
         Json{{"kind", "device_not_found"}, {"detail", "playback handle 4000000000"}}},
        {"measurement", "list_audio_devices", Json::object(), "boom",
         Json{{"kind", "device"}, {"detail", "audio task failed to run: boom"}}},
        {"measurement", "play_channel_burst", Json{{"output_id", "usb"}, {"channel", "L"}, {"ch_l", 0}, {"ch_r", 1}},
         "long boom", Json{{"kind", "device"}, {"detail", "audio task failed to run: long boom"}}},
        // The file save: a text.
        {"save", "save_file_with_dialog", Json{{"suggested_name", "a.txt"}}, std::nullopt,
         invalid("save_file_with_dialog", "contents", kMissing)},
        // The catalog: {"kind","message"}.
        {"catalog", "catalog_refresh", Json{{"installed_hint", true}}, std::nullopt,
         invalid("catalog_refresh", "installed_hint", "invalid type: boolean `true`, expected a string")},
        {"catalog", "catalog_refresh", Json::object(), "boom",
         Json{{"kind", "internal"}, {"message", "the catalog refresh task failed to run: boom"}}},
        // The update manifest: the runtime's description alone.
        {"plain text", "fetch_update_manifest", Json::object(), "boom", "boom"},
    };
    for (const FamilyCase& c : cases) {
        // Armed just before the call that is meant to spend it. A case with fail_body therefore
        // needs arguments that decode: if they were refused first, no body would run and the
        // failure could hit a later case.
        if (c.fail_body) fail_next_body(*c.fail_body);
        EXPECT_EQ(err(c.command, c.args), c.expected) << c.family << ": " << c.command << ' ' << c.args.dump();
        // Read straight after the answer, without waiting, so a long measurement has to give its
        // place back before its answer goes out. This covers calls refused for their arguments as
        // well as bodies that failed.
        EXPECT_EQ(long_measurements_in_flight(), 0U) << c.command << " gave its place back";
    }
    // The set_dim case asked for true but its body failed to run, so false shows that the request
    // left no trace.
    EXPECT_EQ(ok("systemwide_status")["dim"], false) << "the failed body changed nothing";
    EXPECT_FALSE(saved_settings()) << "nothing was saved";
}

TEST_F(CommandTableDispatch, BodyErrorsKeepTheirFamilysForm) {
    // Switches the feature off for the rest of the test. The intensity sent next is valid, so the
    // error comes from the body and not from the decoder.
    switch_on.set("0");
    EXPECT_EQ(err("systemwide_set_intensity", Json{{"intensity", 3}}), Json(std::string(kSystemwideDisabledText)));

    // Nothing listens at the suites' network address.
    const Json manifest = err("fetch_update_manifest");
    ASSERT_TRUE(manifest.is_string()) << manifest.dump();
    // Compares the start alone: the answer opens with the address that was tried, and the rest is
    // the text of the network failure.
    EXPECT_TRUE(manifest.get<std::string>().starts_with("https://127.0.0.1:9/latest.json: ")) << manifest;

    // Set before the refresh, so that a catalog directory found through HOME falls inside the
    // test's temporary home.
    ScopedEnv home_env{"HOME", home.path().string()};
    const Json refresh = err("catalog_refresh");
    ASSERT_TRUE(refresh.is_object()) << refresh.dump();
    // With exactly two members, and kind and message checked below, the object can hold no further
    // field. The kind transport also sets a failed request apart from internal, used when the task
    // itself failed to run.
    EXPECT_EQ(refresh.size(), 2U) << refresh.dump();
    EXPECT_EQ(refresh["kind"], "transport") << refresh.dump();
    EXPECT_TRUE(refresh["message"].is_string()) << refresh.dump();
}

// The page's side of calls made straight to the handler: the one answer of each call.
class AnswerBox : public shell::PageLink {
public:
    // May be called from a different thread than the one waiting in take(), hence the lock and the
    // notification. The box has room for one answer, so a second one arriving before take()
    // replaces the first.
    void answer(std::uint64_t, shell::Answer answer) override {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        changed_.notify_all();
    }
    std::expected<void, shell::ShellError> channel_message(std::uint64_t, Json) override { return {}; }
    void event(std::uint64_t, std::string_view, const Json&) override {}
    // Blocks until an answer is there and empties the box, so the next take() waits for the next
    // call. There is no timeout: a call that is never answered hangs the test.
    shell::Answer take() {
        std::unique_lock lock(mutex_);
        // The predicate also covers an answer that arrived before the wait began, whose
        // notification nobody heard, and wakeups without cause.
        changed_.wait(lock, [&] { return answer_.has_value(); });
        return *std::exchange(answer_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<shell::Answer> answer_;
};

TEST(CommandTableHandler, WithoutTheSystemwideStateARowAnswersItsTaskTextAndUnknownNamesComeBack) {
    // The runtime and the registry are declared before the handler, so they are destroyed after it
    // and the context it shares. The registry stays empty, which is the condition under test.
    runtime::Runtime runtime;
    shell::StateRegistry state;
    auto box = std::make_shared<AnswerBox>();
    const shell::InvokeHandler handler =
        make_invoke_handler(std::make_shared<CommandContext>(CommandContext{runtime, state, {}}));
    // The command is copied into the invocation, not moved, because the responder needs it too.
    // The fixed id 1 does no harm, as the box ignores ids and the calls are made one at a time.
    const auto call = [&](std::string command, Json args) {
        return shell::Invocation{command, std::move(args), "main", shell::Responder(box, 1, command), box};
    };

    // An empty result means the handler took the call; its answer then comes through the box.
    EXPECT_FALSE(handler(call("systemwide_set_mono", Json{{"mono", true}})));
    EXPECT_EQ(box->take().value, Json("systemwide task failed to run: the system-wide state is not set up"));
    // Its arguments are read first.
    EXPECT_FALSE(handler(call("systemwide_set_mono", Json::object())));
    EXPECT_EQ(box->take().value,
              Json(shell::invalid_argument_text("systemwide_set_mono", "mono", shell::missing_argument_reason)));

    std::optional<shell::Invocation> unknown = handler(call("systemwide_set_mono ", Json{{"mono", true}}));
    // The result is dereferenced next, so an empty one must end the test here. The checks that
    // follow show that the name, its trailing space included, and the arguments come back
    // unchanged, with a responder that can still answer.
    ASSERT_TRUE(unknown) << "a name outside the table is given back";
    EXPECT_EQ(unknown->command, "systemwide_set_mono ");
    EXPECT_EQ(unknown->args, (Json{{"mono", true}}));
    unknown->responder.reject(Json("given back"));
    EXPECT_EQ(box->take().value, Json("given back"));
}

}  // namespace
}  // namespace sonmerith::commands::test
