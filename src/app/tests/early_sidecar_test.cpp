// The sidecar spawned at the program's entry, before the shell exists: it shows nothing until
// the set-up step takes it over, which then shows it exactly as a spawn of its own.

#include "program_fixture.hpp"
#include "sonmerith/app/health_check.hpp"

#include <algorithm>
#include <regex>

namespace sonmerith::app::test {
namespace {

class EarlySidecarIntegration : public ProgramTest {
protected:
    void start_early() {
        early_sidecar =
            EarlySidecar::start(timings, console.console(),
                                [r = resources]() -> std::expected<std::filesystem::path, std::string> { return r; });
    }

    // Until the early child answers on `base` (the safety limit fails the test).
    static bool answers(const std::string& base) {
        const auto until = std::chrono::steady_clock::now() + kSafetyLimit;
        while (std::chrono::steady_clock::now() < until) {
            if (std::holds_alternative<HealthJson>(fetch_health(base, 800ms))) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::ptrdiff_t index_of(const std::string& part) const {
        const auto lines = console.lines();
        const auto at = std::find_if(lines.begin(), lines.end(),
                                     [&part](const std::string& line) { return line.find(part) != std::string::npos; });
        return at == lines.end() ? -1 : at - lines.begin();
    }

    std::filesystem::path log_path() const {
        return home / "Library" / "Application Support" / "Sonmerith" / "runtime" / "engine-sidecar.log";
    }
};

TEST_F(EarlySidecarIntegration, ShowsNothingUntilTheSetUpStepThenShowsItsSpawnAsTheStartUpWould) {
    auto foreign = hold_ports("8002");
    start_early();
    // Up and listening on the next free port, and still nothing said or logged.
    ASSERT_TRUE(answers("http://127.0.0.1:8003"));
    EXPECT_TRUE(console.lines().empty()) << ::testing::PrintToString(console.lines());
    EXPECT_FALSE(std::filesystem::exists(log_path()));

    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], (std::pair<std::string, Json>{"engine-ready", Json("http://127.0.0.1:8003")}));
    EXPECT_EQ(invoke("get_engine_url"), Json("http://127.0.0.1:8003"));
    EXPECT_EQ(invoke("engine_ready"), Json(true));

    // The lines of a start without it, in its order: the skipped port, the spawn, the proof.
    const auto skipped =
        index_of("err: [sonmerith] port 8002 already has a listener (stale engine or another service) \u2014 skipping");
    const auto spawned = index_of("out: [sonmerith] engine sidecar spawned for http://127.0.0.1:8003 (pid: ");
    const auto healthy =
        index_of("out: [sonmerith] engine healthy on http://127.0.0.1:8003 (nonce verified, version test-sidecar-1.0)");
    ASSERT_GE(skipped, 0) << ::testing::PrintToString(console.lines());
    EXPECT_LT(skipped, spawned);
    EXPECT_LT(spawned, healthy);
    EXPECT_EQ(console.count("engine sidecar spawned"), 1u);
    EXPECT_EQ(console.count("skipping"), 1u);
    // What the child wrote before it was taken over is relayed and logged after all, after the
    // spawn line as when the child starts writing only once spawned.
    const auto first_child_line =
        index_of("out: [engine:out] sonmerith-engine (test sidecar) starting on http://127.0.0.1:8003");
    ASSERT_GE(first_child_line, 0) << ::testing::PrintToString(console.lines());
    EXPECT_LT(spawned, first_child_line) << ::testing::PrintToString(console.lines());

    std::smatch pid;
    const std::string spawned_line = console.lines()[static_cast<std::size_t>(spawned)];
    ASSERT_TRUE(std::regex_search(spawned_line, pid, std::regex(R"(\(pid: (\d+)\))"))) << spawned_line;
    const std::string log = log_text();
    EXPECT_TRUE(std::regex_search(log, std::regex("^=== spawn port=8003 pid=" + pid[1].str() + R"( epoch=\d+ ===\n)")))
        << log;
    EXPECT_NE(log.find("\n[stdout] sonmerith-engine (test sidecar) starting on http://127.0.0.1:8003\n"),
              std::string::npos)
        << log;

    // The exit sequence stops it as its own.
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    EXPECT_TRUE(console.has("out: [engine] terminated: code=Some(0)"));
    EXPECT_TRUE(log_text().ends_with("=== terminated: code=Some(0) ===\n"));
}

// The shell could not be built, or a second launch handed its arguments over: no set-up step
// takes the child, which is stopped without a word.
TEST_F(EarlySidecarIntegration, ADiscardedSidecarIsStoppedWithoutALineOrALog) {
    start_early();
    ASSERT_TRUE(answers("http://127.0.0.1:8002"));
    early_sidecar->discard();
    EXPECT_TRUE(std::holds_alternative<HealthNoAnswer>(fetch_health("http://127.0.0.1:8002", 800ms)));
    EXPECT_TRUE(console.lines().empty()) << ::testing::PrintToString(console.lines());
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    early_sidecar.reset();
}

// Every port answered: the set-up step shows each skip and the failure, as without it.
TEST_F(EarlySidecarIntegration, EveryPortAnsweredShowsEachSkipAtTheSetUpStep) {
    auto foreign = hold_ports("8002-8011");
    start_early();
    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0].first, "engine-error");
    EXPECT_EQ(console.count("skipping"), 10u);
    EXPECT_EQ(console.count("spawned"), 0u);
    EXPECT_TRUE(console.has("err: [sonmerith] engine failed to start on ports 8002-8011"));
    EXPECT_LT(index_of("port 8011 already has a listener"), index_of("engine failed to start on ports"));
}

}  // namespace
}  // namespace sonmerith::app::test
