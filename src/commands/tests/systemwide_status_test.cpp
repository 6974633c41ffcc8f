// The status record as the page reads it: keys in their fixed order, nulls, and what an idle
// correction shows whatever the audio layer's cells hold.

#include "commands_fixture.hpp"

#include "sonmerith/commands/systemwide_status.hpp"
#include "sonmerith/core/field_count.hpp"

namespace sonmerith::commands::test {
namespace {

// Keys come out in the object's own iteration order, so comparing the vectors checks the order as
// well as the names.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

class SystemwideStatusRecord : public CommandsTest {};

// A value of each kind unlike the one a fresh start holds, within its bound.
struct Unlike {
    // Only the argument's type matters: it selects the overload, and its value is ignored. Each
    // replacement must differ from the start value, such as 7 against intensity 5 or -33 against a
    // dim amount of -20, and stay inside the limits, or a limited value would not read back equal.
    // The fractions -7.5 and -2.5 are exact in binary, so they can be compared without a
    // tolerance.
    audio::LiveParam operator()(audio::LiveParam::Intensity) const { return audio::LiveParam::Intensity{7}; }
    audio::LiveParam operator()(audio::LiveParam::Bypass) const { return audio::LiveParam::Bypass{true}; }
    audio::LiveParam operator()(audio::LiveParam::Mono) const { return audio::LiveParam::Mono{true}; }
    audio::LiveParam operator()(audio::LiveParam::OutputGain) const { return audio::LiveParam::OutputGain{-7.5f}; }
    audio::LiveParam operator()(audio::LiveParam::DimAmountDb) const { return audio::LiveParam::DimAmountDb{-33.0}; }
    audio::LiveParam operator()(audio::LiveParam::Dim) const { return audio::LiveParam::Dim{true}; }
    audio::LiveParam operator()(audio::LiveParam::BypassTrimDb) const { return audio::LiveParam::BypassTrimDb{-2.5}; }
    audio::LiveParam operator()(audio::LiveParam::Mute) const { return audio::LiveParam::Mute{true}; }
};

// The value of a kind read back from what the status holds under its key.
struct ReadBack {
    // A reference into the status object, so a ReadBack must be used before that key is erased. As
    // in Unlike, the argument only selects the kind, and the result is built from the held value.
    const core::JsonValue& held;
    audio::LiveParam operator()(audio::LiveParam::Intensity) const {
        return audio::LiveParam::Intensity{held.get<std::int32_t>()};
    }
    audio::LiveParam operator()(audio::LiveParam::Bypass) const { return audio::LiveParam::Bypass{held.get<bool>()}; }
    audio::LiveParam operator()(audio::LiveParam::Mono) const { return audio::LiveParam::Mono{held.get<bool>()}; }
    audio::LiveParam operator()(audio::LiveParam::OutputGain) const {
        return audio::LiveParam::OutputGain{held.get<float>()};
    }
    audio::LiveParam operator()(audio::LiveParam::DimAmountDb) const {
        return audio::LiveParam::DimAmountDb{held.get<double>()};
    }
    audio::LiveParam operator()(audio::LiveParam::Dim) const { return audio::LiveParam::Dim{held.get<bool>()}; }
    audio::LiveParam operator()(audio::LiveParam::BypassTrimDb) const {
        return audio::LiveParam::BypassTrimDb{held.get<double>()};
    }
    audio::LiveParam operator()(audio::LiveParam::Mute) const { return audio::LiveParam::Mute{held.get<bool>()}; }
};

// Every live value reaches the page under its own key, and only there: a kind whose field is
// never written, or written under no key or another's, fails here by its name. And every field
// of the record has its key.
TEST(SystemwideStatusKeys, EveryLiveValueGoesOutUnderItsOwnKeyAndReadsBack) {
    SystemwideStatus fresh;
    // The baseline goes through the same store_live_values and to_json calls as the changed
    // record, so any difference between the two comes from the one value changed in the loop.
    store_live_values(fresh, audio::LiveValues{});
    const core::JsonValue before = to_json(fresh);
    for (audio::LiveParam param : audio::live_params(audio::LiveValues{})) {
        // Replaces the loop's own copy with an unlike value of the same kind. From here on, param
        // is both what is stored and what must be read back.
        param = audio::visit_live(param, Unlike{});
        SCOPED_TRACE(audio::debug_form(param));
        // A new set for each kind keeps the other values at their start, so changes from earlier
        // rounds cannot pile up.
        audio::LiveValues live;
        audio::store(live, param);
        SystemwideStatus status;
        store_live_values(status, live);
        core::JsonValue after = to_json(status);
        const std::string key(status_key(param));
        // Stops here if the key is absent, because the lines below index the object by it.
        ASSERT_TRUE(after.contains(key)) << key;
        // For intensity, 7 is stored, written under its key and read back as Intensity{7}, which
        // must equal param.
        EXPECT_EQ(audio::visit_live(param, ReadBack{after[key]}), param) << key;
        // Guards the check itself: if the unlike value matched the baseline, a field that is never
        // written could still pass the comparison above.
        EXPECT_NE(after[key], before[key]) << key;
        // With the key removed from both records, the rest must match exactly. This catches a
        // value that is also written under a second key.
        core::JsonValue others_before = before;
        others_before.erase(key);
        after.erase(key);
        EXPECT_EQ(after, others_before) << "only " << key << " changes";
    }
    // Compares the number of keys with the number of struct fields, so a field added to
    // SystemwideStatus without a key of its own fails here, even if it is not a live value.
    EXPECT_EQ(before.size(), core::field_count<SystemwideStatus>());
}

TEST_F(SystemwideStatusRecord, AnIdleStatusInExactKeyOrder) {
    // A degradation that only a running bridge should show: the default output seen away
    // from the virtual device twice.
    audio::systemwide_note_default_output(false);
    audio::systemwide_note_default_output(false);
    // Makes sure the degradation is really set. Otherwise the null expected for engine_degraded
    // would prove nothing about an idle status hiding it.
    ASSERT_EQ(audio::systemwide_engine_degraded(), audio::EngineDegradation::DefaultOutputMoved);

    const Json status = ok("systemwide_status");
    EXPECT_EQ(keys_of(status), (std::vector<std::string>{
                                   "flag_enabled", "is_engaged", "routing", "intensity", "bypass", "mono",
                                   "output_gain_db", "dim", "dim_amount_db", "bypass_trim_db", "bypass_trim_max_db",
                                   "mute", "engine_degraded", "last_bridge_fault", "state", "profile_outputs"}));
    // Filled in the same order as the key list above, because the final comparison of the dumped
    // text depends on the order of insertion.
    Json expected = Json::object();
    expected["flag_enabled"] = true;
    expected["is_engaged"] = false;
    expected["routing"] = Json{{"state", "idle"}};
    expected["intensity"] = 5;
    expected["bypass"] = false;
    expected["mono"] = false;
    expected["output_gain_db"] = 0.0;
    expected["dim"] = false;
    expected["dim_amount_db"] = -20.0;
    expected["bypass_trim_db"] = 0.0;
    expected["bypass_trim_max_db"] = 0.0;
    expected["mute"] = false;
    expected["engine_degraded"] = nullptr;
    expected["last_bridge_fault"] = nullptr;
    expected["state"] = core::to_json(core::SystemwideState{});
    expected["profile_outputs"] = Json::object();
    EXPECT_EQ(status, expected);
    // The text comparison adds what equality of values may let through: the order of the keys and
    // the way numbers are written, such as 0.0 for a gain.
    EXPECT_EQ(status.dump(), expected.dump());
    // The bridge health is reached through free functions, not through the fixture, so it is reset
    // here to keep the degradation from reaching later tests in the same process.
    audio::reset_bridge_health();
}

TEST_F(SystemwideStatusRecord, ProfileOutputsAreWrittenInAscendingOrderOfTheirIds) {
    core::SystemwideSettings saved;
    // "b" is put in before "a", so the expected order cannot be mere insertion order.
    saved.profile_outputs["b"] = core::ProfileOutput::from_output_sel({"desk", 0, 1});
    // The left channel has no value, and the record must then omit output_ch_l rather than write
    // null. The other profile's channel 0 must still be written, since zero is a real channel.
    saved.profile_outputs["a"] = core::ProfileOutput{std::string("usb"), std::nullopt, 3U};
    ASSERT_TRUE(effects.save_settings(saved));

    const Json outputs = ok("systemwide_status")["profile_outputs"];
    EXPECT_EQ(keys_of(outputs), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outputs["a"], (Json{{"output_device_uid", "usb"}, {"output_ch_r", 3}}));
    EXPECT_EQ(outputs["b"], (Json{{"output_device_uid", "desk"}, {"output_ch_l", 0}, {"output_ch_r", 1}}));
}

TEST_F(SystemwideStatusRecord, AProfileWithNoOutputToResolveNeedsASelection) {
    // An empty list of available outputs leaves nothing to resolve to, even though warm is a known
    // profile. The command still succeeds: the outcome asks for a selection, and the routing stays
    // idle.
    const Json outcome = ok("systemwide_select_profile", Json{{"profile_id", "warm"}, {"available", Json::array()}});
    EXPECT_EQ(keys_of(outcome), (std::vector<std::string>{"resolution", "status"}));
    EXPECT_EQ(outcome["resolution"], (Json{{"kind", "needs_selection"}}));
    EXPECT_EQ(outcome["status"]["routing"], (Json{{"state", "idle"}}));
}

TEST_F(SystemwideStatusRecord, MetersShowThePeaksBeforeAndAfterCorrectionOnceThenZero) {
    rig.play_tone(1000.0, kToneLevel, 10.0);
    ok("systemwide_enable", Json{{"profile", "warm"}, {"output", Json::array({"usb", 2, 3})}});
    // Reading the meters also clears them, so this call throws away the peaks gathered while
    // engaging. What the next reading shows comes from the 300 ms listened to in between.
    ok("systemwide_meters");
    (void)rig.listen(300ms);
    const Json peaks = ok("systemwide_meters");
    // The input peaks are taken before the correction and match the tone itself. The output peaks
    // below are the same level times warm's gain of 0.25.
    EXPECT_NEAR(peaks["in_l"].get<double>(), kToneLevel, 0.01) << peaks;
    EXPECT_NEAR(peaks["in_r"].get<double>(), kToneLevel, 0.01) << peaks;
    EXPECT_NEAR(peaks["out_l"].get<double>(), kToneLevel * 0.25, 0.01) << "level 5 of warm: " << peaks;
    EXPECT_NEAR(peaks["out_r"].get<double>(), kToneLevel * 0.25, 0.01) << peaks;
    // No simulated time passed since: nothing new reached the cells.
    EXPECT_EQ(ok("systemwide_meters"), (Json{{"in_l", 0.0}, {"in_r", 0.0}, {"out_l", 0.0}, {"out_r", 0.0}}));
}

}  // namespace
}  // namespace sonmerith::commands::test
