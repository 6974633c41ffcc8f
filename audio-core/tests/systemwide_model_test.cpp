/*
 * Checks the core of a system-wide audio feature: the routing state machine, recent-use lists,
 * output selection, level clamps, flag parsing and the settings document. Values go through the
 * pure functions and come out as states, JSON text or debug text, which are compared exactly, so a
 * change in key order or error wording fails here. The tests share no mutable state and can run in
 * any order. Reading returns either a value or an error with a message, and the settings tests
 * build on the smaller types checked before them.
 */
#include "core_printers.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/recent_list.hpp"
#include "sonmerith/core/routing.hpp"
#include "sonmerith/core/systemwide_flag.hpp"
#include "sonmerith/core/systemwide_levels.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::core {

namespace {

using State = RoutingState;
using Event = RoutingEvent;

// Feeds five events to each starting state, so a changed transition shows up as one wrong cell.
// Events that don't fit a state leave it as it was: disabling while engaging stays engaging, and a
// dead engine while reverting keeps waiting for the revert confirmation.
TEST(RouteNext, WholeGrid) {
    const State idle = State::idle();
    const State engaging = State::engaging("s0");
    const State engaging_none = State::engaging(std::nullopt);
    const State engaged = State::engaged("s0");
    const State reverting = State::reverting();
    // The event carries "s" while the states hold "s0". A second enable that overwrote the saved
    // output would therefore show: engaged("s0") has to keep "s0", since that is the output in
    // place before routing began.
    const Event enable = Event::enable("s");

    struct Row {
        State from;
        State on_enable, on_confirmed, on_disable, on_reverted, on_died;
    };
    const Row rows[] = {
        {idle, State::engaging("s"), idle, idle, idle, idle},
        {engaging, engaging, State::engaged("s0"), engaging, engaging, engaging},
        {engaging_none, engaging_none, State::engaged(std::nullopt), engaging_none, engaging_none, engaging_none},
        {engaged, engaged, engaged, reverting, engaged, reverting},
        {reverting, reverting, reverting, reverting, idle, reverting},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(debug_form(row.from));
        EXPECT_EQ(route_next(row.from, enable), row.on_enable);
        EXPECT_EQ(route_next(row.from, Event::engage_confirmed()), row.on_confirmed);
        EXPECT_EQ(route_next(row.from, Event::disable()), row.on_disable);
        EXPECT_EQ(route_next(row.from, Event::revert_confirmed()), row.on_reverted);
        EXPECT_EQ(route_next(row.from, Event::engine_died()), row.on_died);
    }
    // A missing saved output is carried into the new state as missing, and does not block the
    // enable.
    EXPECT_EQ(route_next(idle, Event::enable(std::nullopt)), State::engaging(std::nullopt));
}

TEST(RoutingState, JsonAndDiagnosticForms) {
    struct Case {
        State state;
        const char* json;
        const char* debug;
    };
    // States without a payload leave out the "data" key altogether, while an engaging state with
    // no saved output keeps the key and writes null. The two are different documents to a reader.
    const Case cases[] = {
        {State::idle(), R"({"state":"idle"})", "Idle"},
        {State::engaging(std::nullopt), R"({"state":"engaging","data":{"saved_output":null}})",
         "Engaging { saved_output: None }"},
        {State::engaged("abc"), R"({"state":"engaged","data":{"saved_output":"abc"}})",
         R"(Engaged { saved_output: Some("abc") })"},
        {State::reverting(), R"({"state":"reverting"})", "Reverting"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(c.state), c.json);
        EXPECT_EQ(debug_form(c.state), c.debug);
    }
}

TEST(RecentList, PushMovesToFrontAndCuts) {
    // With cap 3, pushing "a" changes nothing because it is already in front. Pushing "c" moves it
    // from last to first, giving c, a, b. Pushing the new "d" makes four entries, so the oldest,
    // "b", is cut.
    RecentList<std::string> list{3, {"a", "b", "c"}};
    list.push("a");
    EXPECT_EQ(list.items, (std::vector<std::string>{"a", "b", "c"}));
    list.push("c");
    EXPECT_EQ(list.items, (std::vector<std::string>{"c", "a", "b"}));
    list.push("d");
    EXPECT_EQ(list.items, (std::vector<std::string>{"d", "c", "a"}));

    // A cap of zero is legal: the pushed item is cut at once and the list stays empty.
    RecentList<std::string> zero{0, {}};
    zero.push("x");
    EXPECT_TRUE(zero.items.empty());

    RecentList<OutputSel> outputs{3, {{"dev", 0, 1}}};
    outputs.push({"dev", 0, 2});  // differs only in ch_r: another entry
    EXPECT_EQ(outputs.items, (std::vector<OutputSel>{{"dev", 0, 2}, {"dev", 0, 1}}));
}

TEST(RecentList, CapIsStoredWithTheList) {
    auto list = from_json_text<RecentList<std::string>>(R"({"cap": 1, "items": ["a", "b", "c"]})");
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->cap, 1u);
    EXPECT_EQ(list->items.size(), 3u);  // kept until the next push
    // "b" is moved to the front of a, b, c and the list is then cut to the stored cap of 1, which
    // drops both "a" and "c". An oversized list from a file thus shrinks on its first use.
    list->push("b");
    EXPECT_EQ(list->items, (std::vector<std::string>{"b"}));
    EXPECT_EQ(to_json_text(*list), R"({"cap":1,"items":["b"]})");

    // Structs also read from arrays, with values taken in field order: here the cap, then the
    // items, whose own entries are arrays too.
    const auto from_array = from_json_text<RecentList<OutputSel>>(R"([5, [["u", 0, 1]]])");
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->cap, 5u);
    EXPECT_EQ(from_array->items, (std::vector<OutputSel>{{"u", 0, 1}}));
}

TEST(RecentList, ReadingErrors) {
    // Both fields are required, in the object form and in the array form. The cap is unsigned, so
    // -1 is reported as a bad value, whereas a number in a list of strings is reported as a bad
    // type.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"items": []})", "missing field `cap`"},
        {R"({"cap": 3})", "missing field `items`"},
        {R"([3])", "invalid length 1, expected struct RecentList with 2 elements"},
        {R"([3, [], 1])", "invalid length 3, expected fewer elements in array"},
        {R"({"cap": -1, "items": []})", "invalid value: integer `-1`, expected u64"},
        {R"({"cap": 3, "items": [1]})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [text, error] : cases) {
        const auto list = from_json_text<RecentList<std::string>>(text);
        ASSERT_FALSE(list) << text;
        EXPECT_EQ(list.error().message, error);
    }
}

TEST(OutputSel, JsonDiagnosticAndReadingForms) {
    const OutputSel sel{"abc", 0, 1};
    EXPECT_EQ(to_json_text(sel), R"({"device_uid":"abc","ch_l":0,"ch_r":1})");
    EXPECT_EQ(debug_form(sel), R"(OutputSel { device_uid: "abc", ch_l: 0, ch_r: 1 })");
    EXPECT_EQ(from_json_text<OutputSel>(R"(["abc", 0, 1])").value(), sel);
    // Keys may come in any order, and the unknown key "x" is skipped.
    EXPECT_EQ(from_json_text<OutputSel>(R"({"ch_r": 1, "ch_l": 0, "device_uid": "abc", "x": 1})").value(), sel);

    // Channels must be written as integers: 1.0 is refused although it is whole. 4294967296 is one
    // more than an unsigned 32-bit number can hold, and it is rejected instead of wrapping to
    // channel 0.
    const std::pair<const char*, const char*> errors[] = {
        {R"(["abc", 0])", "invalid length 2, expected struct OutputSel with 3 elements"},
        {R"(["abc", 0, 1, 2])", "invalid length 4, expected fewer elements in array"},
        {R"({"device_uid": "abc", "ch_l": 0})", "missing field `ch_r`"},
        {R"({"device_uid": "abc", "ch_l": 0, "ch_r": 1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"device_uid": "abc", "ch_l": 4294967296, "ch_r": 1})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"("abc")", "invalid type: string \"abc\", expected struct OutputSel"},
    };
    for (const auto& [text, error] : errors) EXPECT_EQ(from_json_text<OutputSel>(text).error().message, error) << text;
}

TEST(ProfileOutput, PresentKeysOnlyAndNullIsAbsent) {
    EXPECT_EQ(to_json_text(ProfileOutput{}), "{}");
    const ProfileOutput only_uid{"dev", std::nullopt, std::nullopt};
    EXPECT_EQ(to_json_text(only_uid), R"({"output_device_uid":"dev"})");
    // A device without both channels does not make a usable selection, so the conversion yields
    // nothing instead of assuming channels 0 and 1.
    EXPECT_EQ(only_uid.as_output_sel(), std::nullopt);

    const auto read = from_json_text<ProfileOutput>(R"({"output_device_uid": "dev", "output_ch_l": null})");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, only_uid);

    const OutputSel sel{"dev", 2, 3};
    EXPECT_EQ(ProfileOutput::from_output_sel(sel).as_output_sel(), sel);
    EXPECT_EQ(to_json_text(ProfileOutput::from_output_sel(sel)),
              R"({"output_device_uid":"dev","output_ch_l":2,"output_ch_r":3})");
    // A short array is accepted here, with the remaining fields left absent, because each field is
    // optional. OutputSel refuses the same shortcut.
    EXPECT_EQ(from_json_text<ProfileOutput>(R"(["dev"])").value(), only_uid);
}

TEST(ExpandOutputOptions, WholePairsPerDevice) {
    // Five channels give the pairs 0/1 and 2/3, and channel 4 has no partner and is dropped. For
    // the same reason one channel or none yields no option. An unsuitable device is still listed,
    // with its flag set to false. Indexes count from 0 but labels from 1, so channels 2 and 3 read
    // "3 & 4".
    const std::vector<AudioDevice> devices = {
        {"five", "Five", 5, true, std::nullopt},
        {"mono", "Mono", 1, true, std::nullopt},
        {"none", "None", 0, true, std::nullopt},
        {"bt", "BT", 2, false, "Bluetooth speaker — not suitable."},
    };
    const std::vector<OutputOption> expected = {
        {"five", "Five", 0, 1, "1 & 2", true},
        {"five", "Five", 2, 3, "3 & 4", true},
        {"bt", "BT", 0, 1, "1 & 2", false},
    };
    EXPECT_EQ(expand_output_options(devices), expected);
    EXPECT_TRUE(expand_output_options({}).empty());
    EXPECT_EQ(expected[1].sel(), (OutputSel{"five", 2, 3}));
    EXPECT_EQ(to_json_text(expected[0]),
              R"({"device_uid":"five","device_label":"Five","ch_l":0,"ch_r":1,"pair_label":"1 & 2","suitable":true})");

    // 65535 channels make 32767 whole pairs. The last one has indexes 65532 and 65533, hence the
    // label "65533 & 65534", and the odd channel is left out. This exercises the top of the 16-bit
    // range, where a narrow loop counter could wrap.
    const std::vector<AudioDevice> wide = {{"w", "W", 65535, true, std::nullopt}};
    const auto options = expand_output_options(wide);
    ASSERT_EQ(options.size(), 32767u);
    EXPECT_EQ(options.back().pair_label, "65533 & 65534");
}

TEST(SystemwideLevels, Clamps) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(clamp_dim_amount_db(-100), -60);
    EXPECT_EQ(clamp_dim_amount_db(6), 0);
    EXPECT_EQ(clamp_dim_amount_db(-12.5), -12.5);
    // NaN compares false with both bounds, so a plain range check would let it through. It maps to
    // -20, the same value a fresh state has, while infinity simply lands on the nearest bound.
    EXPECT_EQ(clamp_dim_amount_db(nan), -20);
    EXPECT_EQ(clamp_dim_amount_db(-INFINITY), -60);
    EXPECT_EQ(clamp_bypass_trim_db(10), 3);
    EXPECT_EQ(clamp_bypass_trim_db(-10), -6);
    EXPECT_EQ(clamp_bypass_trim_db(nan), 0);
    // The signed type matters: -5 converted to unsigned first would become 4294967291 and clamp to
    // 10, the loudest end of the range, instead of 1.
    EXPECT_EQ(clamp_intensity(std::int32_t{-5}), 1u);
    EXPECT_EQ(clamp_intensity(0), 1u);
    EXPECT_EQ(clamp_intensity(7), 7u);
    EXPECT_EQ(clamp_intensity(std::int32_t{INT32_MIN}), 1u);
    EXPECT_EQ(clamp_intensity(std::uint32_t{4294967295u}), 10u);  // never wraps to a small value
}

TEST(SystemwideFlag, ExactBytesOnly) {
    // The fallback passed is the opposite of the expected result, here and in the loop below, so a
    // pass proves that the text decided. Letter case is ignored, but spaces and extra letters are
    // not, and any text that is present overrides the fallback.
    for (const char* on : {"TRUE", "True", "tRuE", "true", "1"}) EXPECT_TRUE(resolve_systemwide_flag(on, false)) << on;
    for (const char* off : {"2", "on", "0", "yes", " 1", "true ", "", "truee", "ttrue"}) {
        EXPECT_FALSE(resolve_systemwide_flag(off, true)) << off;
    }
    EXPECT_TRUE(resolve_systemwide_flag(std::nullopt, true));
    EXPECT_FALSE(resolve_systemwide_flag(std::nullopt, false));
}

// Builds a document that touches each kind of value: set optionals, lists, a fractional level,
// partial and empty profile outputs, and a negative intensity. Map keys are inserted out of order
// on purpose to the output, which sorts them. The two auto switches keep their defaults.
SystemwideSettings sample_settings() {
    SystemwideSettings settings;
    settings.state.enabled = true;
    settings.state.active_profile = "room-1";
    settings.state.current_output = OutputSel{"usb", 2, 3};
    settings.state.recent_profiles.push("room-1");
    settings.state.recent_outputs.push({"usb", 2, 3});
    settings.state.intensity = 7;
    settings.state.dim_amount_db = -12.5;
    settings.profile_outputs["room-1"] = ProfileOutput::from_output_sel({"usb", 2, 3});
    settings.profile_outputs["Zeta"] = ProfileOutput{"only-uid", std::nullopt, std::nullopt};
    settings.profile_outputs["éclair"] = ProfileOutput{};
    settings.profile_intensities["room-1"] = 7;
    settings.profile_intensities["odd"] = -3;
    return settings;
}

TEST(SystemwideSettings, PrettyFileTextRoundTrips) {
    const SystemwideSettings settings = sample_settings();
    const std::string text = settings_file_text(settings);
    // Map keys come out in byte order: "Z" is 0x5A, "r" is 0x72 and "é" starts with 0xC3, so the
    // order is Zeta, room-1, éclair. The non-ASCII key is written as it is, not escaped, an empty
    // object stays on one line, and the text ends without a newline.
    EXPECT_EQ(text,
              "{\n"
              "  \"state\": {\n"
              "    \"enabled\": true,\n"
              "    \"active_profile\": \"room-1\",\n"
              "    \"current_output\": {\n"
              "      \"device_uid\": \"usb\",\n"
              "      \"ch_l\": 2,\n"
              "      \"ch_r\": 3\n"
              "    },\n"
              "    \"recent_profiles\": {\n"
              "      \"cap\": 3,\n"
              "      \"items\": [\n"
              "        \"room-1\"\n"
              "      ]\n"
              "    },\n"
              "    \"recent_outputs\": {\n"
              "      \"cap\": 3,\n"
              "      \"items\": [\n"
              "        {\n"
              "          \"device_uid\": \"usb\",\n"
              "          \"ch_l\": 2,\n"
              "          \"ch_r\": 3\n"
              "        }\n"
              "      ]\n"
              "    },\n"
              "    \"auto_activate\": true,\n"
              "    \"auto_revert\": true,\n"
              "    \"intensity\": 7,\n"
              "    \"dim_amount_db\": -12.5\n"
              "  },\n"
              "  \"profile_outputs\": {\n"
              "    \"Zeta\": {\n"
              "      \"output_device_uid\": \"only-uid\"\n"
              "    },\n"
              "    \"room-1\": {\n"
              "      \"output_device_uid\": \"usb\",\n"
              "      \"output_ch_l\": 2,\n"
              "      \"output_ch_r\": 3\n"
              "    },\n"
              "    \"éclair\": {}\n"
              "  },\n"
              "  \"profile_intensities\": {\n"
              "    \"odd\": -3,\n"
              "    \"room-1\": 7\n"
              "  }\n"
              "}");
    const auto read = parse_settings_file(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, settings);
}

TEST(SystemwideSettings, DefaultsPerKey) {
    const auto empty = parse_settings_file("{}");
    ASSERT_TRUE(empty);
    // An empty object equals a default-constructed value, so a new field needs the same default in
    // both places.
    EXPECT_EQ(*empty, SystemwideSettings{});
    EXPECT_EQ(to_json_text(SystemwideState{}),
              R"({"enabled":false,"active_profile":null,"current_output":null,)"
              R"("recent_profiles":{"cap":3,"items":[]},"recent_outputs":{"cap":3,"items":[]},)"
              R"("auto_activate":true,"auto_revert":true,"intensity":5,"dim_amount_db":-20.0})");

    // Each missing key on its own; unknown keys ignored; nothing clamped.
    const auto partial = parse_settings_file(
        R"({"state": {"enabled": true, "auto_activate": false, "intensity": 99, "dim_amount_db": 4, "future": [1]}})");
    ASSERT_TRUE(partial) << partial.error().message;
    SystemwideState expected;
    expected.enabled = true;
    expected.auto_activate = false;
    // 99 and 4 lie outside what the clamp functions return (at most 10 and 0), yet reading keeps
    // them. Code that uses loaded levels has to clamp them itself.
    expected.intensity = 99;
    expected.dim_amount_db = 4;
    EXPECT_EQ(partial->state, expected);
    EXPECT_TRUE(partial->state.auto_revert);

    // The array form takes leading fields, the rest default.
    const auto array_state = from_json_text<SystemwideState>(R"([true, "p", ["u", 0, 1]])");
    ASSERT_TRUE(array_state) << array_state.error().message;
    EXPECT_EQ(array_state->active_profile, "p");
    EXPECT_EQ(array_state->current_output, (OutputSel{"u", 0, 1}));
    EXPECT_EQ(array_state->intensity, 5u);

    // Omitted and null optionals read alike.
    const auto null_optionals = from_json_text<SystemwideState>(R"({"active_profile": null, "current_output": null})");
    ASSERT_TRUE(null_optionals);
    EXPECT_EQ(*null_optionals, SystemwideState{});
}

TEST(SystemwideSettings, UnreadableDocuments) {
    // Defaults apply to missing keys, not to bad ones: null for a boolean or a repeated key fails
    // the whole document. A recent list may be left out, but once given it needs its cap.
    // 2147483648 is one above the signed 32-bit maximum. A null message marks text that must be
    // readable: an empty array works since each field has a default.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"state": {"recent_outputs": {"items": []}}})", "missing field `cap`"},
        {R"({"state": {"enabled": true, "enabled": false}})", "duplicate field `enabled`"},
        {R"({"state": {}, "state": {}})", "duplicate field `state`"},
        {R"({"profile_intensities": {"a": 1, "a": 2}})", "duplicate field `a`"},
        {R"({"state": {"intensity": 5.0}})", "invalid type: floating point `5.0`, expected u32"},
        {R"({"state": {"intensity": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"state": {"intensity": -1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"state": {"enabled": null}})", "invalid type: null, expected a boolean"},
        {R"({"profile_intensities": {"a": 2147483648}})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"profile_outputs": {"a": {"output_ch_l": 1.5}}})", "invalid type: floating point `1.5`, expected u32"},
        {R"([{}, {}, {}, {}])", "invalid length 4, expected fewer elements in array"},
        {R"([])", nullptr},
        {R"(7)", "invalid type: integer `7`, expected struct SystemwideSettings"},
    };
    for (const auto& [text, error] : cases) {
        const auto read = parse_settings_file(text);
        if (error == nullptr) {
            EXPECT_TRUE(read) << text;
        } else {
            ASSERT_FALSE(read) << text;
            EXPECT_EQ(read.error().message, error) << text;
        }
    }
    // Cut-off JSON must fail, but the wording of that error is left open.
    EXPECT_FALSE(parse_settings_file("{"));
}

}  // namespace
}  // namespace sonmerith::core
