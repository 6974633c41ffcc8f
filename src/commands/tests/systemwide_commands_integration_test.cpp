// System-wide correction through the commands, as the page drives it: the real executor and
// bridge on the simulated audio system with the real plug-in, sound played by an application
// to the default output and measured where the chosen output plays it.

#include "commands_fixture.hpp"

#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/sim/fault.hpp"

namespace sonmerith::commands::test {
namespace {

using hal::sim::Call;
using hal::sim::Fault;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SystemwideCommandsIntegration : public CommandsTest {
protected:
    Json enable_warm() {
        const Json current = ok("systemwide_get_current_default_output");
        return ok("systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", current}});
    }
};

TEST_F(SystemwideCommandsIntegration, AGainLadderProfileOnUsbThreeAndFour) {
    rig.play_tone(1000.0, kToneLevel, 30.0);

    // Values set while idle are only stored: the application still plays straight out.
    Json status = ok("systemwide_set_output_gain", Json{{"gain_db", -6.0}});
    EXPECT_EQ(status["output_gain_db"], -6.0);
    EXPECT_NEAR(gain_on(rig.builtin, 0), 1.0, kTolerance);

    status = enable_warm();
    EXPECT_EQ(status["is_engaged"], true);
    EXPECT_EQ(status["routing"], (Json{{"state", "engaged"}, {"data", Json{{"saved_output", "builtin.out"}}}}));
    EXPECT_EQ(ok("systemwide_get_current_default_output"), core::kVirtualDeviceUid);
    // Level 5 of warm is 0.25, and the stored gain of −6 dB went to the engine at the start.
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.25 * 0.50119, kTolerance);
    EXPECT_NEAR(gain_on(rig.usb, 3), 0.25 * 0.50119, kTolerance);
    EXPECT_NEAR(gain_on(rig.usb, 0), 0.0, 1e-6);
    EXPECT_NEAR(gain_on(rig.builtin, 0), 0.0, 1e-6);

    // Live values change the sound while engaged.
    ok("systemwide_set_output_gain", Json{{"gain_db", 0.0}});
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.25, kTolerance);
    status = ok("systemwide_set_intensity", Json{{"intensity", 8}});
    EXPECT_EQ(status["intensity"], 8);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40, kTolerance);
    ok("systemwide_set_mute", Json{{"mute", true}});
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.0, 1e-6);
    ok("systemwide_set_mute", Json{{"mute", false}});
    status = ok("systemwide_set_dim", Json{{"dim", true}});
    EXPECT_EQ(status["dim"], true);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40 * 0.1, kTolerance) << "dimmed by the default −20 dB";
    ok("systemwide_set_dim", Json{{"dim", false}});
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40, kTolerance);

    // Dim amount: limited and saved. Trim: limited, not saved. Gain: as given.
    status = ok("systemwide_set_dim_amount", Json{{"amount_db", -80}});
    EXPECT_EQ(status["dim_amount_db"], -60.0);
    EXPECT_EQ(saved_settings()->state.dim_amount_db, -60.0);
    const std::string saved_before_trim = file_text(data_dir / "systemwide.json");
    status = ok("systemwide_set_bypass_trim", Json{{"trim_db", 4.5}});
    EXPECT_EQ(status["bypass_trim_db"], 3.0);
    EXPECT_EQ(file_text(data_dir / "systemwide.json"), saved_before_trim) << "the trim is not saved";
    status = ok("systemwide_set_output_gain", Json{{"gain_db", -12.5}});
    EXPECT_EQ(status["output_gain_db"], -12.5);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40 * 0.23714, kTolerance);

    // Disable hands the default output back.
    status = ok("systemwide_disable");
    EXPECT_EQ(status["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(ok("systemwide_get_current_default_output"), "builtin.out");
    EXPECT_NEAR(gain_on(rig.builtin, 0), 1.0, kTolerance);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.0, 1e-6);
}

TEST_F(SystemwideCommandsIntegration, WatchdogRevertsWhenTheOutputIsUnplugged) {
    enable_warm();
    ok("systemwide_set_bypass", Json{{"bypass", true}});
    EXPECT_EQ(ok("systemwide_set_mute", Json{{"mute", true}})["mute"], true);
    rig.system().unplug(rig.usb);
    rig.settle();

    const Json status = ok("systemwide_status");
    EXPECT_EQ(status["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(status["is_engaged"], false);
    EXPECT_EQ(status["bypass"], false);
    EXPECT_EQ(status["mute"], false);
    EXPECT_EQ(ok("systemwide_get_current_default_output"), "builtin.out");
}

TEST_F(SystemwideCommandsIntegration, AnUnsupportedOutputRateStaysReportedUntilAnEnableSucceeds) {
    enable_warm();
    rig.system().change_rate_from_outside(rig.usb, 192000);
    rig.settle();
    ASSERT_TRUE(await_bridge_fault());

    const Json fault = Json{{"kind", "unsupported_rate"}, {"rate_hz", 192000}};
    // The bridge records its fault before the revert it leads to has run on its own thread.
    Json status = ok("systemwide_status");
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (status["routing"] != Json{{"state", "idle"}} && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
        status = ok("systemwide_status");
    }
    EXPECT_EQ(status["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(status["last_bridge_fault"], fault);
    EXPECT_EQ(ok("systemwide_status")["last_bridge_fault"], fault);
    EXPECT_EQ(ok("systemwide_set_mono", Json{{"mono", true}})["last_bridge_fault"], fault);

    // A refused enable keeps it; a successful one clears it.
    EXPECT_FALSE(invoke("systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}}).ok);
    EXPECT_EQ(ok("systemwide_status")["last_bridge_fault"], fault);
    rig.system().change_rate_from_outside(rig.usb, 48000);
    rig.settle();
    status = enable_warm();
    EXPECT_EQ(status["is_engaged"], true);
    EXPECT_EQ(status["last_bridge_fault"], nullptr);
}

TEST_F(SystemwideCommandsIntegration, ADeviceListThatCannotBeReadNeverReverts) {
    enable_warm();
    rig.system().inject(Fault::fail_nth(Call::read_property, 1, hal::status::unspecified, hal::system_object)
                            .on(hal::selector::devices));
    const Json status = ok("systemwide_status");
    EXPECT_EQ(status["is_engaged"], true);
    EXPECT_EQ(ok("systemwide_status")["is_engaged"], true);
}

TEST_F(SystemwideCommandsIntegration, AnIdleStatusListsNoDevices) {
    // Had the idle status listed devices, it would have taken the one failure meant for the
    // listing after it.
    rig.system().inject(Fault::fail_nth(Call::read_property, 1, hal::status::unspecified, hal::system_object)
                            .on(hal::selector::devices));
    EXPECT_EQ(ok("systemwide_status")["is_engaged"], false);
    const Json listing = err("systemwide_list_outputs");
    ASSERT_TRUE(listing.is_string());
    EXPECT_TRUE(listing.get<std::string>().starts_with("audio device error: enumerate devices")) << listing;
}

TEST_F(SystemwideCommandsIntegration, ListOutputsOffersStereoPairsWithoutTheVirtualDevice) {
    std::vector<std::string> offered;
    for (const Json& option : ok("systemwide_list_outputs")) {
        offered.push_back(option["device_uid"].get<std::string>() + " " + option["pair_label"].get<std::string>());
    }
    for (const std::string& option : offered) EXPECT_FALSE(option.starts_with(core::kVirtualDeviceUid)) << option;
    EXPECT_NE(std::ranges::find(offered, "usb 3 & 4"), offered.end());
}

TEST_F(SystemwideCommandsIntegration, WithTheSwitchOffTheGatedCommandsTouchNoLockAndNoDevice) {
    for (const char* value : {"0", "yes", "true ", ""}) {
        ScopedEnv flag("SONMERITH_SYSTEMWIDE", value);
        start();
        // A gated command that took the lock would wait for this holder for ever.
        HeldOnAnotherThread holder([this] { return handle().mutex().lock_anyway(); });
        for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
                 {"systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}}},
                 {"systemwide_set_intensity", Json{{"intensity", 7}}},
                 {"systemwide_set_mute", Json{{"mute", true}}}}) {
            EXPECT_EQ(err(command, args), "systemwide correction is disabled (set SONMERITH_SYSTEMWIDE=1)")
                << command << " with \"" << value << '"';
        }
        holder.release();
        EXPECT_EQ(ok("systemwide_enabled"), false);
        const Json status = ok("systemwide_set_mono", Json{{"mono", true}});
        EXPECT_EQ(status["flag_enabled"], false);
        EXPECT_EQ(status["mono"], true) << "set_mono is not gated";
        EXPECT_EQ(status["mute"], false);
        EXPECT_EQ(status["intensity"], 5);
    }
}

TEST_F(SystemwideCommandsIntegration, AfterAHolderFailedTheQueriesGoOnAndDisableStillReverts) {
    enable_warm();
    poison(handle());
    const Json status = ok("systemwide_status");
    EXPECT_EQ(status["is_engaged"], true);
    EXPECT_EQ(ok("systemwide_driver_status")["installed"], true);
    EXPECT_EQ(ok("systemwide_get_current_default_output"), core::kVirtualDeviceUid);
    ok("systemwide_suggest_default_profile",
       Json{{"output_label", "Desk Speakers"}, {"profiles", Json::array({Json{{"id", "warm"}, {"kind", "room"}}})}});
    for (const auto& [command, args] :
         std::vector<std::pair<std::string, Json>>{{"systemwide_set_mono", Json{{"mono", true}}},
                                                   {"systemwide_set_mute", Json{{"mute", true}}},
                                                   {"systemwide_set_intensity", Json{{"intensity", 3}}},
                                                   {"systemwide_set_dim_amount", Json{{"amount_db", -10}}},
                                                   {"systemwide_select_output", Json{{"output", kUsb34}}},
                                                   {"systemwide_enable", Json{{"output", kUsb34}}}}) {
        EXPECT_EQ(err(command, args), "systemwide state lock poisoned") << command;
    }
    EXPECT_EQ(ok("systemwide_status")["mono"], false) << "nothing changed";
    EXPECT_EQ(ok("systemwide_disable")["routing"], (Json{{"state", "idle"}}));
    EXPECT_EQ(ok("systemwide_get_current_default_output"), "builtin.out");
}

// Every live value goes one way: stored within its bound, saved when the settings keep it,
// then handed to the bridge. A bridge that refuses it (here, gone behind the executor's back)
// is answered with its error; the value stays as stored and as saved, and the next bridge
// start hands it over.
TEST_F(SystemwideCommandsIntegration, AValueTheBridgeRefusesIsAnsweredAndStaysStoredAndSaved) {
    struct Case {
        std::string command;
        Json args;
        std::string key;  // in the status
        Json stored;
        std::optional<double> saved_dim_amount;  // in the settings file, when the command saves
        std::optional<std::uint32_t> saved_intensity;
    };
    const Case cases[] = {
        {"systemwide_set_bypass", Json{{"bypass", true}}, "bypass", true, std::nullopt, std::nullopt},
        {"systemwide_set_mono", Json{{"mono", true}}, "mono", true, std::nullopt, std::nullopt},
        {"systemwide_set_dim", Json{{"dim", true}}, "dim", true, std::nullopt, std::nullopt},
        {"systemwide_set_mute", Json{{"mute", true}}, "mute", true, std::nullopt, std::nullopt},
        {"systemwide_set_output_gain", Json{{"gain_db", -3.5}}, "output_gain_db", -3.5, std::nullopt, std::nullopt},
        {"systemwide_set_bypass_trim", Json{{"trim_db", 9}}, "bypass_trim_db", 3.0, std::nullopt, std::nullopt},
        {"systemwide_set_dim_amount", Json{{"amount_db", -6}}, "dim_amount_db", -6.0, -6.0, std::nullopt},
        {"systemwide_set_intensity", Json{{"intensity", 8}}, "intensity", 8, std::nullopt, 8U},
    };
    rig.play_tone(1000.0, kToneLevel, 30.0);
    enable_warm();
    audio::stop_systemwide();  // the executor still holds correction engaged
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(err(c.command, c.args), R"(systemwide bridge error: Device("systemwide drift bridge not running"))");
        const Json status = ok("systemwide_status");
        EXPECT_EQ(status["is_engaged"], true);
        EXPECT_EQ(status[c.key], c.stored);
        if (c.saved_dim_amount) {
            EXPECT_EQ(saved_settings()->state.dim_amount_db, *c.saved_dim_amount);
        }
        if (c.saved_intensity) {
            EXPECT_EQ(saved_settings()->state.intensity, *c.saved_intensity);
        }
    }

    // Engaged again, the new bridge plays with the values the old one refused: level 8, −3.5 dB
    // of gain, dimmed by −6 dB (the turn-off cleared bypass and mute, as it always does).
    ok("systemwide_disable");
    const Json engaged = enable_warm();
    EXPECT_EQ(engaged["mono"], true);
    EXPECT_EQ(engaged["bypass_trim_db"], 3.0);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40 * 0.66834 * 0.50119, kTolerance);
}

class SystemwideBypassReroute : public SystemwideCommandsIntegration {
protected:
    // Engaged, then something else takes the default output, and the page polls twice.
    void SetUp() override {
        enable_warm();
        rig.system().set_default_output_from_outside(rig.builtin);
        rig.settle();
        EXPECT_EQ(ok("systemwide_status")["engine_degraded"], nullptr) << "one sighting is not yet a move";
        EXPECT_EQ(ok("systemwide_status")["engine_degraded"], "default_output_moved");
    }
};

TEST_F(SystemwideBypassReroute, TurningBypassOffRoutesTheDefaultBackToTheVirtualDevice) {
    const Json status = ok("systemwide_set_bypass", Json{{"bypass", false}});
    EXPECT_EQ(status["engine_degraded"], nullptr);
    EXPECT_EQ(status["bypass"], false);
    EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
}

TEST_F(SystemwideBypassReroute, TurningBypassOnNeverReroutes) {
    EXPECT_EQ(ok("systemwide_set_bypass", Json{{"bypass", true}})["bypass"], true);
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
}

TEST_F(SystemwideCommandsIntegration, WithoutTheMovedDegradationBypassOffDoesNotReroute) {
    enable_warm();
    rig.system().set_default_output_from_outside(rig.builtin);
    rig.settle();
    // One sighting only: the engine is not degraded, so nothing is routed back.
    EXPECT_EQ(ok("systemwide_status")["engine_degraded"], nullptr);
    EXPECT_EQ(ok("systemwide_set_bypass", Json{{"bypass", false}})["engine_degraded"], nullptr);
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
}

TEST_F(SystemwideBypassReroute, ARefusedRerouteAnswersItsTextAndKeepsBypass) {
    ok("systemwide_set_bypass", Json{{"bypass", true}});
    rig.system().inject(
        Fault::refuse_write(hal::system_object, hal::selector::default_output, hal::status::illegal_operation));
    EXPECT_EQ(err("systemwide_set_bypass", Json{{"bypass", false}}),
              "could not route the Mac back to Sonmerith Audio: audio device error: failed to set default output to "
              "sonmerith.audio");
    EXPECT_EQ(ok("systemwide_status")["bypass"], true);
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
}

}  // namespace
}  // namespace sonmerith::commands::test
