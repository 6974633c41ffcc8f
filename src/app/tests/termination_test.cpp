// Stopping a sidecar that ignores the termination signal: the checks run on the audio
// platform's manual clock, so the whole wait before the hard kill costs no real time.

#include "program_fixture.hpp"

#include "sonmerith/app/engine_supervisor.hpp"
#include "sonmerith/hal/sim/system.hpp"

namespace sonmerith::app::test {
namespace {

// A real child process is stopped here while the supervisor's waiting is measured on the simulated
// clock. The callback owns its shared state by value, so an event that arrives after an early test
// failure still writes to live objects.
TEST(SidecarTerminationIntegration, ASidecarThatIgnoresTermIsKilledAfterThirtyChecksOfAHundredMs) {
    ScopedEnv mode("SONMERITH_TEST_SIDECAR", "ignore-term");
    auto exited = std::make_shared<std::atomic<bool>>(false);
    auto listening = std::make_shared<std::promise<void>>();
    auto code = std::make_shared<std::optional<shell::ChildTerminated>>();
    auto told = std::make_shared<bool>(false);
    auto child = shell::spawn_child(
        shell::ChildCommand{"/usr/bin/python3", {SONMERITH_TEST_SIDECAR_SCRIPT}, {{"SONMERITH_ENGINE_PORT", "0"}}, {}},
        [exited, listening, code, told](shell::ChildEvent event) {
            // A promise can be fulfilled once only; a second matching line would make set_value
            // throw, which the told flag prevents.
            if (auto* line = std::get_if<shell::ChildStdoutLine>(&event);
                line != nullptr && !*told && line->bytes.find("listening on") != std::string::npos) {
                *told = true;
                listening->set_value();
            }
            if (auto* end = std::get_if<shell::ChildTerminated>(&event)) {
                *code = *end;
                // Set after the ending is stored, so a reader that sees true can also read code.
                exited->store(true);
            }
        });
    ASSERT_TRUE(child.has_value());
    ASSERT_EQ(listening->get_future().wait_for(kSafetyLimit), std::future_status::ready);

    hal::sim::System system;  // the manual clock
    hal::TimeSource& time = system.time();
    const auto before = time.now();
    terminate_engine_child(EngineChild{*child, exited}, ShellTimings{}, time);
    const auto waited = time.now() - before;
    // Thirty checks of 100 ms add up to 3 s of manual time.
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 7s);

    // The kill reaches a real process, so its end is awaited in real time, for at most about 6000
    // × 10 ms = 60 s.
    for (int i = 0; i < 6000 && !exited->load(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(exited->load());
    ASSERT_TRUE(code->has_value());
    // A process ended by a signal has no exit code. Signal 9 is SIGKILL; 15 would mean that the
    // polite TERM had worked after all.
    EXPECT_FALSE((*code)->code.has_value());
    EXPECT_EQ((*code)->signal, 9);
}

}  // namespace
}  // namespace sonmerith::app::test
