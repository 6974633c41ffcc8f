// The status record as the page reads it: keys in their fixed order, nulls, and what an idle
// correction shows whatever the audio layer's cells hold.

#include "commands_fixture.hpp"


namespace sonmerith::commands::test {
namespace {

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

class SystemwideStatusRecord : public CommandsTest {};

TEST_F(SystemwideStatusRecord, AnIdleStatusInExactKeyOrder) {
    // Health cells that only a running bridge should show.
    audio::set_trim_ceiling_db(2.5);
    audio::set_engine_degradation(audio::EngineDegradation::DefaultOutputMoved);

    const Json status = ok("systemwide_status");
    EXPECT_EQ(keys_of(status),
              (std::vector<std::string>{"flag_enabled", "is_engaged", "routing", "intensity", "bypass", "mono",
                                        "output_gain_db", "dim", "dim_amount_db", "bypass_trim_db", "bypass_trim_max_db",
                                        "mute", "engine_degraded", "last_bridge_fault", "state", "profile_outputs"}));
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
    EXPECT_EQ(status.dump(), expected.dump());
    audio::reset_bridge_health();
    audio::clear_trim_ceiling();
}

TEST_F(SystemwideStatusRecord, ProfileOutputsAreWrittenInAscendingOrderOfTheirIds) {
    core::SystemwideSettings saved;
    saved.profile_outputs["b"] = core::ProfileOutput::from_output_sel({"desk", 0, 1});
    saved.profile_outputs["a"] = core::ProfileOutput{std::string("usb"), std::nullopt, 3U};
    ASSERT_TRUE(effects.save_settings(saved));

    const Json outputs = ok("systemwide_status")["profile_outputs"];
    EXPECT_EQ(keys_of(outputs), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outputs["a"], (Json{{"output_device_uid", "usb"}, {"output_ch_r", 3}}));
    EXPECT_EQ(outputs["b"], (Json{{"output_device_uid", "desk"}, {"output_ch_l", 0}, {"output_ch_r", 1}}));
}

TEST_F(SystemwideStatusRecord, AProfileWithNoOutputToResolveNeedsASelection) {
    const Json outcome = ok("systemwide_select_profile", Json{{"profile_id", "warm"}, {"available", Json::array()}});
    EXPECT_EQ(keys_of(outcome), (std::vector<std::string>{"resolution", "status"}));
    EXPECT_EQ(outcome["resolution"], (Json{{"kind", "needs_selection"}}));
    EXPECT_EQ(outcome["status"]["routing"], (Json{{"state", "idle"}}));
}

TEST_F(SystemwideStatusRecord, MetersAreTakenOnceThenZero) {
    audio::raise_meter(audio::MeterCell::InputLeft, 0.5f);
    audio::raise_meter(audio::MeterCell::OutputRight, 0.25f);
    EXPECT_EQ(ok("systemwide_meters"), (Json{{"in_l", 0.5}, {"in_r", 0.0}, {"out_l", 0.0}, {"out_r", 0.25}}));
    EXPECT_EQ(ok("systemwide_meters"), (Json{{"in_l", 0.0}, {"in_r", 0.0}, {"out_l", 0.0}, {"out_r", 0.0}}));
}

}  // namespace
}  // namespace sonmerith::commands::test
