// The start-up pass on the simulated system: a default output left on the virtual device by an
// earlier run is moved back to a real output, then the last active profile engages again when
// the switch and the preference allow it.

#include "commands_fixture.hpp"

#include "sonmerith/commands/systemwide_startup.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <functional>

namespace sonmerith::commands::test {
namespace {

constexpr std::string_view kHealedLine =
    "[sonmerith systemwide] startup self-heal: default output reset off Sonmerith Audio";
constexpr std::string_view kEngagedLine = "[sonmerith systemwide] auto-engaged on launch";

// Declared ahead because arrange takes the fixture by reference, while the fixture in turn names
// StartupCase in its base class.
class SystemwideStartupIntegration;

struct StartupCase {
    std::string name;
    // Changes the previous run's leftovers before the pass.
    std::function<void(SystemwideStartupIntegration&)> arrange;
    // The default output's uid once the pass is over and any engaged bridge has been stopped, so
    // an engaged case expects the real device here, not the virtual one.
    std::string default_after;
    std::optional<std::string> engaged_profile;  // none: idle afterwards
    // Whole lines, compared exactly and in order, so healing must be reported before engaging.
    std::vector<std::string> out;
    // Only the beginnings of the expected lines. The test also requires more text after each one.
    std::vector<std::string> err;
};

// The previous run ended engaged with warm on usb 3/4 and left the default output on the
// virtual device; the sidecar recorded warm as last active.
class SystemwideStartupIntegration : public CommandsTest, public ::testing::WithParamInterface<StartupCase> {
public:
    // The settings stay in memory until run_pass() saves them, so a case's arrange can still edit
    // them. The last-active record is written to disk at once, so a case changes it by rewriting
    // or removing the file.
    void SetUp() override {
        settings.state.enabled = true;
        settings.state.active_profile = "warm";
        settings.state.current_output = core::OutputSel{"usb", 2, 3};
        settings.profile_outputs["warm"] = core::ProfileOutput::from_output_sel({"usb", 2, 3});
        write_last_active("warm.sonmerith");
        leave_default_on_virtual = true;
    }

    // Opening the stream truncates the file, so a second call replaces the earlier record. The
    // temporary stream closes at the end of the statement, which leaves the record complete before
    // the pass reads it.
    void write_last_active(const std::string& profile) {
        std::filesystem::create_directories(data_dir / "runtime");
        std::ofstream(data_dir / "runtime" / "last_active.json")
            << Json{{"intensity", 5}, {"profile", profile}, {"schema_version", 1}, {"ts_epoch_ms", 0}}.dump();
    }

    // The order matters: the settings must be on disk before Executor::load reads them, and the
    // default output must already sit on the virtual device when the pass looks for something to
    // heal.
    void run_pass() {
        ASSERT_TRUE(effects.save_settings(settings));
        if (leave_default_on_virtual) {
            rig.system().set_default_output_from_outside(rig.virtual_device);
            rig.settle();
        }
        // A separate handle loaded from the saved files stands for a new launch. Its executor
        // writes to the fixture's lines, while the pass writes to out and errors, so the
        // executor's own lines do not disturb the exact comparison of out.
        SystemwideHandle startup_handle(Executor::load(effects, 5, lines.sink()));
        systemwide_startup(startup_handle, data_dir, {out.sink(), errors.sink()});
        auto guard = startup_handle.mutex().lock_anyway();
        // The profile has to be noted before disable(), because nothing runs afterwards. If the
        // pass stayed idle, engaged_profile keeps no value, which is what the idle cases expect.
        if (guard->running()) engaged_profile = guard->controller().state().active_profile;
        (void)guard->disable();
    }

    core::SystemwideSettings settings;
    bool leave_default_on_virtual = true;
    CapturedLines out;
    CapturedLines errors;
    std::optional<std::string> engaged_profile;
};

// Strings, because the case vectors hold std::string and a string_view does not convert to one
// implicitly. They must stand above kCases, since globals in one file are initialised in order of
// definition.
const std::string kHealed(kHealedLine);
const std::string kEngaged(kEngagedLine);

const StartupCase kCases[] = {
    {"HealsToTheRememberedOutputThenEngagesTheLastProfile", [](auto&) {}, "usb", "warm", {kHealed, kEngaged}, {}},
    {"RememberedOutputGoneHealsToTheFirstAllowedOutput",
     [](auto& t) {
         // The remembered output and warm's own output are both usb, so unplugging it removes
         // both. The default then heals to builtin.out, and the pass stays idle without an error
         // line.
         t.rig.system().unplug(t.rig.usb);
         t.rig.settle();
     },
     "builtin.out",
     std::nullopt,
     {kHealed},
     {}},
    {"DefaultOnARealDeviceChangesNothing",
     [](auto& t) { t.leave_default_on_virtual = false; },
     "builtin.out",
     "warm",
     {kEngaged},
     {}},
    {"SwitchOffHealsWithoutEngaging",
     [](auto&) { ::setenv("SONMERITH_SYSTEMWIDE", "0", 1); },
     "usb",
     std::nullopt,
     {kHealed},
     {}},
    {"AutoActivateOffHealsWithoutEngaging",
     [](auto& t) { t.settings.state.auto_activate = false; },
     "usb",
     std::nullopt,
     {kHealed},
     {}},
    {"NoLastActiveRecordEngagesTheExecutorsOwnChoice",
     [](auto& t) { std::filesystem::remove(t.data_dir / "runtime" / "last_active.json"); },
     "usb",
     "warm",
     {kHealed, kEngaged},
     {}},
    {"ALastActiveProfileWithoutItsFileFailsAndStaysIdle",
     [](auto& t) {
         // The record now names a profile that has no file. The next line gives "gone" the same
         // usb output as warm, so that a lacking output is not what stops it.
         t.write_last_active("gone.sonmerith");
         t.settings.profile_outputs["gone"] = core::ProfileOutput::from_output_sel({"usb", 2, 3});
     },
     "usb",
     std::nullopt,
     {kHealed},
     {"[sonmerith systemwide] auto-engage failed (staying idle): "}},
};

// arrange must run before run_pass(), which turns the fixture's fields into the files and device
// state that the pass sees.
TEST_P(SystemwideStartupIntegration, OnePass) {
    const StartupCase& c = GetParam();
    c.arrange(*this);
    run_pass();
    EXPECT_EQ(engaged_profile, c.engaged_profile);
    EXPECT_EQ(out.lines(), c.out);
    const std::vector<std::string> err_lines = errors.lines();
    // This stops the test on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(err_lines.size(), c.err.size());
    for (std::size_t i = 0; i < err_lines.size(); ++i) {
        EXPECT_TRUE(err_lines[i].starts_with(c.err[i])) << err_lines[i];
        EXPECT_GT(err_lines[i].size(), c.err[i].size()) << "the executor's error text follows";
    }
    EXPECT_EQ(rig.default_output_uid(), c.default_after) << "after the pass (and the engaged bridge stopped)";
}

// The case name becomes part of the test's name, so each must be unique and made of letters and
// digits only, without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, SystemwideStartupIntegration, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace sonmerith::commands::test
