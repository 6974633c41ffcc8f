// Every executor operation from every routing state: what it does to the world (the calls
// that act, in order), what it answers and where routing ends.

#include "systemwide_executor_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace sonmerith::audio::test {
namespace {

// Keyed by the name that the rows use. The arguments differ from what an engaged executor already
// has (HDMI instead of USB, profile b instead of a, intensity 9 instead of 7), so that a request
// that is carried out shows up in the calls. A new entry here needs four rows below, one for each
// routing state.
const std::map<std::string, std::function<std::string(Executor&)>> kOperations = {
    {"enable", [](Executor& e) { return outcome(e.enable("b", kHdmi, std::nullopt, "speakers")); }},
    {"disable", [](Executor& e) { return outcome(e.disable()); }},
    {"engage_last", [](Executor& e) { return outcome(e.engage_last("b", {kUsb, kHdmi})); }},
    {"select_output", [](Executor& e) { return outcome(e.select_output(kHdmi)); }},
    {"select_profile", [](Executor& e) { return outcome(e.select_profile("b", {kUsb, kHdmi}, std::nullopt)); }},
    {"set_intensity", [](Executor& e) { return outcome(e.set_intensity(9, std::nullopt)); }},
    {"set_live_bypass", [](Executor& e) { return outcome(e.set_live(LiveParam::Bypass{true})); }},
    {"set_live_dim_amount", [](Executor& e) { return outcome(e.set_live(LiveParam::DimAmountDb{-35})); }},
    {"dead_bridge", [](Executor& e) { return e.check_liveness(false) ? "true" : "false"; }},
    {"live_bridge", [](Executor& e) { return e.check_liveness(true) ? "true" : "false"; }},
    {"self_heal", [](Executor& e) { return outcome(e.self_heal({"usb", "hdmi"})); }},
};

// Answer and actions are checked separately because one does not imply the other: engage_last from
// Reverting answers "true" and dead_bridge from Engaging does too, both without an acting call.
struct OperationCase {
    std::string operation;
    Routing from;
    // Empty means that no acting call may be made. The order counts: set_intensity must save
    // before it tells the bridge.
    std::vector<std::string> actions;
    std::string answer;
    // Differs from the starting state in four rows only: enable and engage_last take Idle to
    // Engaged, disable and dead_bridge take Engaged to Idle. A restart for a new output or profile
    // ends in Engaged again.
    Routing to;
};

// Needed in each select_profile row, since the output is resolved in the same way whether or not a
// bridge runs. It must stay above the table, which copies it during initialisation.
const std::string kResolvedHdmi = R"(Resolved(OutputSel { device_uid: "hdmi", ch_l: 2, ch_r: 3 }))";

// Engaging and Reverting only exist inside an operation; they are here so that no state is
// left unchecked.
const OperationCase kOperationCases[] = {
    {"enable", Routing::Idle, calls({"start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)", kLiveDefaults, "save_settings"}),
     "ok", Routing::Engaged},
    {"enable", Routing::Engaging, {}, "ok", Routing::Engaging},
    {"enable", Routing::Engaged, {}, "ok", Routing::Engaged},
    {"enable", Routing::Reverting, {}, "ok", Routing::Reverting},

    {"disable", Routing::Idle, {}, "ok", Routing::Idle},
    {"disable", Routing::Engaging, {}, "ok", Routing::Engaging},
    {"disable", Routing::Engaged, {"stop_bridge", "save_settings"}, "ok", Routing::Idle},
    {"disable", Routing::Reverting, {}, "ok", Routing::Reverting},

    {"engage_last", Routing::Idle,
     calls({"start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)", kLiveDefaults, "save_settings"}), "true",
     Routing::Engaged},
    {"engage_last", Routing::Engaging, {}, "false", Routing::Engaging},
    {"engage_last", Routing::Engaged, {}, "false", Routing::Engaged},
    {"engage_last", Routing::Reverting, {}, "true", Routing::Reverting},

    {"select_output", Routing::Idle, {"save_settings"}, "ok", Routing::Idle},
    {"select_output", Routing::Engaging, calls({kLiveDefaults, "save_settings"}), "ok", Routing::Engaging},
    {"select_output", Routing::Engaged,
     calls({"stop_bridge", "start_bridge(hdmi 2 3, p/a.sonmerith, 7, true)", kLiveDefaults, "save_settings"}), "ok",
     Routing::Engaged},
    {"select_output", Routing::Reverting, {"save_settings"}, "ok", Routing::Reverting},

    {"select_profile", Routing::Idle, {"save_settings"}, kResolvedHdmi, Routing::Idle},
    {"select_profile", Routing::Engaging, calls({kLiveDefaults, "save_settings"}), kResolvedHdmi, Routing::Engaging},
    {"select_profile", Routing::Engaged,
     calls({"stop_bridge", "start_bridge(hdmi 2 3, p/b.sonmerith, 3, true)", kLiveDefaults, "save_settings"}),
     kResolvedHdmi, Routing::Engaged},
    {"select_profile", Routing::Reverting, {"save_settings"}, kResolvedHdmi, Routing::Reverting},

    {"set_intensity", Routing::Idle, {"save_settings"}, "ok", Routing::Idle},
    {"set_intensity", Routing::Engaging, {"save_settings", "set_live_param(Intensity(9))"}, "ok", Routing::Engaging},
    {"set_intensity", Routing::Engaged, {"save_settings", "set_live_param(Intensity(9))"}, "ok", Routing::Engaged},
    {"set_intensity", Routing::Reverting, {"save_settings"}, "ok", Routing::Reverting},

    {"set_live_bypass", Routing::Idle, {}, "ok", Routing::Idle},
    {"set_live_bypass", Routing::Engaging, {"set_live_param(Bypass(true))"}, "ok", Routing::Engaging},
    {"set_live_bypass", Routing::Engaged, {"set_live_param(Bypass(true))"}, "ok", Routing::Engaged},
    {"set_live_bypass", Routing::Reverting, {}, "ok", Routing::Reverting},

    // A value the settings keep is saved before the bridge hears of it, as the intensity is.
    {"set_live_dim_amount", Routing::Idle, {"save_settings"}, "ok", Routing::Idle},
    {"set_live_dim_amount",
     Routing::Engaging,
     {"save_settings", "set_live_param(DimAmountDb(-35.0))"},
     "ok",
     Routing::Engaging},
    {"set_live_dim_amount",
     Routing::Engaged,
     {"save_settings", "set_live_param(DimAmountDb(-35.0))"},
     "ok",
     Routing::Engaged},
    {"set_live_dim_amount", Routing::Reverting, {"save_settings"}, "ok", Routing::Reverting},

    {"dead_bridge", Routing::Idle, {}, "false", Routing::Idle},
    {"dead_bridge", Routing::Engaging, {}, "true", Routing::Engaging},
    {"dead_bridge", Routing::Engaged, {"stop_bridge", "save_settings"}, "true", Routing::Idle},
    {"dead_bridge", Routing::Reverting, {}, "false", Routing::Reverting},

    {"live_bridge", Routing::Idle, {}, "false", Routing::Idle},
    {"live_bridge", Routing::Engaging, {}, "false", Routing::Engaging},
    {"live_bridge", Routing::Engaged, {}, "false", Routing::Engaged},
    {"live_bridge", Routing::Reverting, {}, "false", Routing::Reverting},

    {"self_heal", Routing::Idle, {"set_default_output(usb)"}, "true", Routing::Idle},
    {"self_heal", Routing::Engaging, {}, "false", Routing::Engaging},
    {"self_heal", Routing::Engaged, {}, "false", Routing::Engaged},
    {"self_heal", Routing::Reverting, {}, "false", Routing::Reverting},
};

class SystemwideExecutorOperations : public ::testing::TestWithParam<OperationCase> {};

// For example, select_output from Engaged stops the bridge, starts it on HDMI with profile a still
// at 7, saves, answers "ok" and stays Engaged. From Idle the same request only saves, so the
// choice is kept for later without any sound being routed.
TEST_P(SystemwideExecutorOperations, ActAnswerAndEndWhereTheRoutingSays) {
    const OperationCase& c = GetParam();
    FakeSystemwideEffects effects = used_effects();
    Executor executor = executor_in(c.from, effects);

    // Runs the operation, so it has to come before the checks on the calls and the routing. at()
    // throws for a name that kOperations does not have, which makes a misspelt row fail instead of
    // passing unnoticed.
    EXPECT_EQ(kOperations.at(c.operation)(executor), c.answer);
    EXPECT_EQ(effects.actions(), c.actions);
    EXPECT_EQ(executor.routing().kind(), c.to);
}

INSTANTIATE_TEST_SUITE_P(EveryRoutingState, SystemwideExecutorOperations, ::testing::ValuesIn(kOperationCases),
                         [](const ::testing::TestParamInfo<OperationCase>& row) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs them to be unique, so the keys of kOperations are limited
                             // to those characters.
                             return row.param.operation + "_from_" + routing_name(row.param.from);
                         });

// Every operation is covered in every routing state.
TEST(SystemwideExecutorOperationTable, CoversEveryOperationInEveryState) {
    // Counts the rows of each operation; with eleven operations the table has 44.
    std::map<std::string, int> states;
    for (const OperationCase& c : kOperationCases) ++states[c.operation];
    // Catches an operation that was added to kOperations without any row.
    EXPECT_EQ(states.size(), kOperations.size());
    // Four rows mean four different states, because a repeated pair of operation and state would
    // produce the same test name twice, which gtest refuses.
    for (const auto& [operation, count] : states) EXPECT_EQ(count, 4) << operation;
}

}  // namespace
}  // namespace sonmerith::audio::test
