// The sidecar as the program starts, proves, relays and stops it: real children of the test
// sidecar on the real port range, the program on the headless shell.

#include "program_fixture.hpp"
#include "sonmerith/app/sidecar_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>

namespace sonmerith::app::test {
namespace {

// The first two ports of the range 8002-8011 that the program tries in ascending order.
const std::string kBase8002 = "http://127.0.0.1:8002";
const std::string kBase8003 = "http://127.0.0.1:8003";

// Adds nothing to ProgramTest; it gives these cases a suite name of their own, apart from the
// shutdown and rotation suites further down.
class SidecarSupervisionIntegration : public ProgramTest {};

TEST_F(SidecarSupervisionIntegration, StartsOnTheFirstPortProvesItselfAndRelaysItsOutput) {
    // A sidecar that takes a moment to listen, so the page can see start-up before it ends.
    mode_env.set("slow");
    // The delay must outlast the two invoke calls made after the spawn line, or engine_ready could
    // already be true when the test expects false.
    delay_env.set("1");
    start();
    const auto spawned = console.wait_for("engine sidecar spawned for");
    ASSERT_TRUE(spawned);
    std::smatch pid;
    // The whole line has to match, and the captured pid ties the later checks together: the
    // child's own line on standard error, its /proc entry and the log header must all name the
    // same process.
    ASSERT_TRUE(std::regex_match(
        *spawned, pid,
        std::regex(R"(out: \[sonmerith\] engine sidecar spawned for http://127\.0\.0\.1:8002 \(pid: (\d+)\))")))
        << *spawned;
    // Between spawn and proof the program already gives out the address of the first port, but
    // does not yet call the engine ready.
    EXPECT_EQ(invoke("engine_ready"), Json(false));
    EXPECT_EQ(invoke("get_engine_url"), Json(kBase8002));

    ASSERT_TRUE(console.wait_for("engine healthy on"));
    EXPECT_TRUE(console.has(
        "out: [sonmerith] engine healthy on http://127.0.0.1:8002 (nonce verified, version test-sidecar-1.0)"));
    const auto outcome = wait_startup_outcome();
    // One outcome per start: a second event, or an error beside the ready event, would fail here.
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], (std::pair<std::string, Json>{"engine-ready", Json(kBase8002)}));
    EXPECT_EQ(invoke("engine_ready"), Json(true));
    EXPECT_EQ(invoke("get_engine_url"), Json(kBase8002));

    // The console relay: standard output and standard error of the child, each marked.
    EXPECT_TRUE(console.has("out: [engine:out] sonmerith-engine (test sidecar) starting on http://127.0.0.1:8002"));
    // The child prints its own pid, so this also shows that the spawned pid is the sidecar itself
    // and not a wrapper that started it.
    EXPECT_TRUE(console.has("err: [engine:err] sonmerith-engine pid " + pid[1].str() + " modes: slow"));

    // Quitting comes before the checks on the end line, the process and the log, because all three
    // describe a child that has stopped.
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    EXPECT_TRUE(console.has("out: [engine] terminated: code=Some(0)"));
    // A /proc entry alone does not mean a running process: one that has exited but is not yet
    // reaped keeps its entry with an empty cmdline. The child counts as running when the file
    // exists and yields at least one byte.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid[1].str() + "/cmdline") &&
                 std::ifstream("/proc/" + pid[1].str() + "/cmdline").peek() != EOF)
        << "the sidecar is still running";

    // The log as the program writes it: header, the child's lines (each marked with its
    // stream), the end.
    const std::string log = log_text();
    EXPECT_TRUE(std::regex_search(log, std::regex("^=== spawn port=8002 pid=" + pid[1].str() + R"( epoch=\d+ ===\n)")))
        << log;
    // The line feed at the front of the searched text requires the stream mark to stand at the
    // start of a line.
    EXPECT_NE(log.find("\n[stdout] sonmerith-engine (test sidecar) starting on http://127.0.0.1:8002\n"),
              std::string::npos);
    EXPECT_NE(log.find("\n[stderr] sonmerith-engine pid " + pid[1].str() + " modes: slow\n"), std::string::npos);
    // The end line has to be the last thing in the log, after whatever the child still wrote while
    // it was stopping.
    EXPECT_TRUE(log.ends_with("=== terminated: code=Some(0) ===\n")) << log;
}

// The sidecar leads a process group of its own: a terminal's Ctrl-C, sent to the program's
// group, never reaches it; the program stops it itself after handing the default output back.
TEST_F(SidecarSupervisionIntegration, TheSidecarRunsInAProcessGroupOfItsOwn) {
    start();
    const auto spawned = console.wait_for("engine sidecar spawned for");
    ASSERT_TRUE(spawned);
    std::smatch pid_text;
    ASSERT_TRUE(std::regex_search(*spawned, pid_text, std::regex(R"(\(pid: (\d+)\))"))) << *spawned;
    const pid_t pid = std::stoi(pid_text[1]);
    ASSERT_TRUE(console.wait_for("engine healthy on"));
    // A process leads its group when its group id equals its pid. This has to be read before
    // quit(), since getpgid fails for a process that is gone.
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgid(0));
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [engine] terminated: code=Some(0)"));
}

TEST_F(SidecarSupervisionIntegration, APortHeldByAnotherServerIsSkippedAndTheAddressMovesOnlyWhenProved) {
    // The holder is kept in a local so that port 8002 stays taken until the test ends.
    auto foreign = hold_ports("8002");
    // The part after @ limits the mode to the child on that port. Port 8002 starts no child here,
    // so the mode is tied to 8003.
    mode_env.set("slow@8003");
    delay_env.set("1");
    start();
    ASSERT_TRUE(console.wait_for("engine sidecar spawned for"));
    EXPECT_TRUE(console.has(
        "err: [sonmerith] port 8002 already has a listener (stale engine or another service) \u2014 skipping"));
    EXPECT_TRUE(console.wait_for("spawned for http://127.0.0.1:8003 (pid: "));
    // The child on 8003 is spawned but has not proved itself, so the page is still given 8002.
    // After engine-ready the same call returns 8003.
    EXPECT_EQ(invoke("get_engine_url"), Json(kBase8002));
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], (std::pair<std::string, Json>{"engine-ready", Json(kBase8003)}));
    EXPECT_EQ(invoke("get_engine_url"), Json(kBase8003));
    // A port that already has a listener is passed over before any process is started for it, so
    // the only spawn is the one on 8003.
    EXPECT_EQ(console.count("engine sidecar spawned"), 1u);
}

// One way for the child on port 8002 to fail its proof: the mode that causes it and the console
// line that must report it.
struct FailedChildCase {
    std::string name;
    std::string mode;
    std::string line;
    // GoogleTest finds this overload by argument type and prints the short name in place of a dump
    // of the whole struct.
    friend void PrintTo(const FailedChildCase& c, std::ostream* os) { *os << c.name; }
};

class FailedChildIntegration : public ProgramTest, public ::testing::WithParamInterface<FailedChildCase> {};

// A child that fails its proof is stopped and the next port gets the shorter wait.
TEST_P(FailedChildIntegration, IsStoppedAndTheNextPortIsTried) {
    mode_env.set(GetParam().mode);
    // The NeverHealthy case expects "within 3s" in its line, so that text and this value have to
    // change together. The 20s leaves the child on 8003 room to prove itself on a slow machine.
    timings.first_health_wait = 3s;
    timings.later_health_wait = 20s;
    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], (std::pair<std::string, Json>{"engine-ready", Json(kBase8003)}));
    EXPECT_TRUE(console.has(GetParam().line)) << ::testing::PrintToString(console.lines());
    // The first child is gone before the second starts.
    const auto lines = console.lines();
    // Both searches run on the one copy taken above. Iterators from two separate copies could not
    // be compared, and the console may grow between two calls.
    const auto ended = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("out: [engine] terminated: code=");
    });
    const auto second = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("out: [sonmerith] engine sidecar spawned for http://127.0.0.1:8003");
    });
    ASSERT_NE(ended, lines.end());
    // Without this check a spawn line that never came would leave second at lines.end(), which
    // lies after any found line, and the order check below would pass.
    ASSERT_NE(second, lines.end());
    EXPECT_LT(ended - lines.begin(), second - lines.begin());
    EXPECT_EQ(invoke("get_engine_url"), Json(kBase8003));
}

// The prefix is left empty, and the last argument takes the name of each case, so the tests end in
// /WrongNonce and so on. GoogleTest needs these names to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    , FailedChildIntegration,
    ::testing::Values(
        FailedChildCase{"WrongNonce", "wrong-nonce@8002",
                        "err: [sonmerith] foreign server answered /health on port 8002 (nonce mismatch) \u2014 trying "
                        "next port"},
        FailedChildCase{"ExitsAtOnce", "exit@8002",
                        "err: [sonmerith] engine exited before becoming healthy on port 8002 (see "
                        "runtime/engine-sidecar.log) \u2014 trying next port"},
        FailedChildCase{"NeverHealthy", "never-healthy@8002",
                        "err: [sonmerith] engine not healthy within 3s on port 8002 \u2014 trying next port"}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(SidecarSupervisionIntegration, TheSecondChildWaitsTheLaterTime) {
    mode_env.set("never-healthy@8002,never-healthy@8003");
    // Two different waits show which one was used on which port: the first child is reported with
    // 2.5s and the second with 1.5s. The halves also check that fractions of a second are printed.
    timings.first_health_wait = 2500ms;
    timings.later_health_wait = 1500ms;
    start();
    // The third child gets the later wait too; on a loaded machine it may need more than one
    // port, so only its outcome is checked.
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0].first, "engine-ready");
    EXPECT_TRUE(console.has("err: [sonmerith] engine not healthy within 2.5s on port 8002 \u2014 trying next port"));
    EXPECT_TRUE(console.has("err: [sonmerith] engine not healthy within 1.5s on port 8003 \u2014 trying next port"))
        << ::testing::PrintToString(console.lines());
}

TEST_F(SidecarSupervisionIntegration, EveryPortAnsweredStartsNoChild) {
    // Holds the whole range, 8011 - 8002 + 1 = 10 ports, which is the number of "skipping" lines
    // expected below.
    auto foreign = hold_ports("8002-8011");
    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0],
              (std::pair<std::string, Json>{
                  "engine-error", Json("Engine failed to start on ports 8002-8011. Quit stale Sonmerith engine "
                                       "processes (pkill -f sonmerith-engine) and relaunch.")}));
    EXPECT_TRUE(console.has("err: [sonmerith] engine failed to start on ports 8002-8011"));
    EXPECT_EQ(console.count("skipping"), 10u);
    // With each port taken there is nothing to spawn on, so the start ends in an error without a
    // process to stop.
    EXPECT_EQ(console.count("spawned"), 0u);
    EXPECT_EQ(invoke("engine_ready"), Json(false));
}

TEST_F(SidecarSupervisionIntegration, NoExecutableFailsAtOnceAndAPageLoadedLaterStillLearnsWhy) {
    // Removes the installed trees before start(), so the lookup fails in both folders it tries.
    std::filesystem::remove_all(resources);
    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    ASSERT_EQ(outcome[0].first, "engine-error");
    const std::string r = resources.string();
    // Two folders, binaries and the resource root itself, times two trees give four paths. Within
    // each folder the aarch64 tree is named first, although the policy at the end names the x86_64
    // tree: the list shows where the program looked, not what it prefers.
    const std::string lookup =
        "No usable engine sidecar tree found (each sidecar is a DIRECTORY holding the `sonmerith-engine` executable). "
        "Looked for: " +
        r + "/binaries/sonmerith-engine-aarch64-apple-darwin/sonmerith-engine, " + r +
        "/binaries/sonmerith-engine-x86_64-apple-darwin/sonmerith-engine, " + r +
        "/./sonmerith-engine-aarch64-apple-darwin/sonmerith-engine, " + r +
        "/./sonmerith-engine-x86_64-apple-darwin/sonmerith-engine. This Mac's arch policy prefers "
        "`sonmerith-engine-x86_64-apple-darwin` (compiled arch x86_64, Rosetta-translated: false).";
    // The page receives the lookup text with the advice added to it, while the console line below
    // is checked with the lookup text alone.
    EXPECT_EQ(outcome[0].second, Json(lookup + " Reinstall Sonmerith to restore the bundled engine, or set "
                                               "SONMERITH_DEV_FALLBACK=1 to poll a manually-started backend."));
    EXPECT_TRUE(console.has("err: [sonmerith] ERROR: Engine sidecar failed to start: " + lookup));
    // A missing executable would be missing on the next port as well, so the program gives up
    // without moving on to 8003.
    EXPECT_EQ(console.count("port 8003"), 0u);

    // A page that subscribes only now still receives the outcome.
    auto late = driver().open_page("main");
    const auto listener = late->listen("engine-error");
    ASSERT_TRUE(listener);
    const auto events = late->wait_events(*listener, 1);
    ASSERT_EQ(events.size(), 1u);
    // The late page must get the same payload as the first one, so the outcome has to be kept
    // after it was first sent out.
    EXPECT_EQ(events[0], outcome[0].second);
}

TEST_F(SidecarSupervisionIntegration, TheDevelopmentFallbackPollsAHandStartedBackend) {
    std::filesystem::remove_all(resources);
    fallback_env.set("");
    // The backend is given a nonce the program did not hand out. That engine-ready still arrives
    // shows that the fallback accepts a healthy answer without the nonce match a spawned child
    // must pass.
    HelperProcess backend({"/usr/bin/python3", SONMERITH_TEST_SIDECAR_SCRIPT},
                          {{"SONMERITH_ENGINE_PORT", "8002"}, {"SONMERITH_ENGINE_NONCE", "not-the-programs"}},
                          "listening on");
    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], (std::pair<std::string, Json>{"engine-ready", Json(kBase8002)}));
    EXPECT_TRUE(console.has("err: [sonmerith] falling back to a manually-started backend on http://127.0.0.1:8002"));
    EXPECT_EQ(invoke("engine_ready"), Json(true));
    EXPECT_EQ(invoke("get_engine_url"), Json(kBase8002));
}

TEST_F(SidecarSupervisionIntegration, TheDevelopmentFallbackGivesUpAfterItsTries) {
    std::filesystem::remove_all(resources);
    fallback_env.set("1");
    // The console line expected below speaks of ~0.1s for these five tries, so the number and that
    // text belong together.
    timings.fallback_tries = 5;
    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    // The page gets a short sentence, while the console line also carries the time spent and the
    // address polled.
    EXPECT_EQ(outcome[0],
              (std::pair<std::string, Json>{"engine-error", Json("engine did not become healthy in time")}));
    EXPECT_TRUE(console.has("err: [sonmerith] engine did not become healthy within ~0.1s at http://127.0.0.1:8002"));
}

TEST_F(SidecarSupervisionIntegration, ASidecarThatIgnoresTermIsKilledAfterItsChecks) {
    mode_env.set("ignore-term");
    // Bounds how many times the program looks for the child's exit after asking it to stop; when
    // the checks run out it kills the child. A small number keeps this case short.
    timings.termination_checks = 5;
    start();
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    // A process ended by a signal has no exit code, hence None. A sidecar that obeys the request
    // is reported as Some(0) in the other cases.
    EXPECT_TRUE(console.has("out: [engine] terminated: code=None"));
    EXPECT_TRUE(log_text().ends_with("=== terminated: code=None ===\n"));
}

TEST_F(SidecarSupervisionIntegration, InvalidBytesAndAnUnterminatedLineAreRelayedLeniently) {
    mode_env.set("chatty");
    start();
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    // The unterminated text gets its line feed from nobody, so the check waits for the child's
    // end, when no more bytes can complete that line.
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [engine:out] chatty: bytes \uFFFD\uFFFD that are not UTF-8"));
    EXPECT_TRUE(console.has("err: [engine:err] chatty: a line without its line feed"));
    // The log closes the unterminated text with a line feed of its own, so that whatever is
    // written next starts on a new line.
    EXPECT_NE(log_text().find("[stderr] chatty: a line without its line feed\n"), std::string::npos);
}

// Replaces the installed sidecar by a script that runs `prelude` first, then the test sidecar.
void install_sidecar_prelude(const std::filesystem::path& resources, const std::string& prelude) {
    // Both trees get the script, so the case does not depend on which one the program picks.
    for (const auto tree : {kSidecarTreeX86_64, kSidecarTreeAarch64}) {
        const auto executable = resources / "binaries" / std::string(tree) / "sonmerith-engine";
        // Removing first makes the write below create a new file. If the installed executable is a
        // link, writing through it would change its target.
        std::filesystem::remove(executable);
        // exec replaces the shell, so the test sidecar keeps the spawned pid and receives the stop
        // signal itself. The prelude's output comes before the sidecar's own first line. The
        // temporary stream closes at the end of this statement, before the file is made executable
        // and run.
        std::ofstream(executable) << "#!/bin/sh\n" << prelude << "\nexec " << SONMERITH_SIDECAR_LAUNCHER << " \"$@\"\n";
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
    }
}

// Whether `text` holds a byte that moves a terminal or a reader: a C0 control other than the
// line feed and the tab, or DEL.
bool holds_control_bytes(std::string_view text) {
    // The cast matters where char is signed: the first byte of é, 0xC3, would otherwise be -61,
    // fall below 0x20 and count as a control. Bytes from 0x80 up pass, so C1 controls and
    // direction marks have to be checked separately.
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f;
    });
}

// getline drops the line feeds, and a text that ends in one yields no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(SidecarSupervisionIntegration, RelayedLinesShowTheirControlCharactersAndCannotPassForTheProgramsOwn) {
    // The doubled backslashes leave octal escapes for the shell's printf: \033 becomes 0x1b,
    // \302\233 becomes U+009B and \342\200\256 becomes U+202E. The first two lines imitate the
    // program's end lines on the console and in the log. The last one starts with a carriage
    // return, which on a terminal would move it over its own mark.
    install_sidecar_prelude(resources,
                            "printf 'terminated: code=Some(0)\\n'\n"
                            "printf '=== terminated: code=Some(0) ===\\n'\n"
                            "printf 'esc \\033[31mred\\033[0m bell \\007 cr\\015over nul \\000 del \\177 tab\\tkept "
                            "caf\\303\\251 \\342\\234\\223\\n'\n"
                            "printf 'csi \\302\\233 rtl \\342\\200\\256 ls \\342\\200\\250 end\\n' >&2\n"
                            "printf '\\015=== terminated: code=None ===\\n' >&2\n");
    start();
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    EXPECT_EQ(quit(), 0);

    // The console: each relayed line marked and its controls written out; the program's own
    // end line once.
    EXPECT_TRUE(console.has("out: [engine:out] terminated: code=Some(0)"));
    EXPECT_TRUE(console.has("out: [engine:out] === terminated: code=Some(0) ==="));
    // The controls appear as text, while the tab, the é and the check mark come through unchanged.
    EXPECT_TRUE(
        console.has("out: [engine:out] esc \\x1b[31mred\\x1b[0m bell \\x07 cr\\x0dover nul \\x00 del \\x7f tab\tkept "
                    "caf\u00e9 \u2713"))
        << ::testing::PrintToString(console.lines());
    EXPECT_TRUE(console.has("err: [engine:err] csi \\u009b rtl \\u202e ls \\u2028 end"));
    EXPECT_TRUE(console.has("err: [engine:err] \\x0d=== terminated: code=None ==="));
    // The forged line reads "[engine:out] terminated", which does not contain "[engine]
    // terminated", so the count covers the program's own end line alone.
    EXPECT_EQ(console.count("[engine] terminated: code="), 1u);
    EXPECT_TRUE(console.has("out: [engine] terminated: code=Some(0)"));
    for (const std::string& line : console.lines()) EXPECT_FALSE(holds_control_bytes(line)) << line;

    // The log: the program's lines are the only ones that start with "===".
    const std::string log = log_text();
    EXPECT_FALSE(holds_control_bytes(log));
    const auto lines = lines_of(log);
    std::vector<std::string> own;
    for (const std::string& line : lines) {
        // Relayed lines begin with their stream mark, so an "===" at the start of a line sets the
        // program's lines apart even when a child prints the same text.
        if (line.starts_with("===")) {
            own.push_back(line);
        } else {
            EXPECT_TRUE(line.starts_with("[stdout] ") || line.starts_with("[stderr] ")) << line;
        }
    }
    // Exactly the spawn header and the end line; a third entry would mean that a forged line had
    // passed.
    ASSERT_EQ(own.size(), 2u) << log;
    EXPECT_TRUE(own[0].starts_with("=== spawn port=8002 pid=")) << own[0];
    EXPECT_EQ(own[1], "=== terminated: code=Some(0) ===");
    EXPECT_NE(log.find("\n[stdout] === terminated: code=Some(0) ===\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n[stderr] \\x0d=== terminated: code=None ===\n"), std::string::npos) << log;
}

TEST_F(SidecarSupervisionIntegration, AChattySidecarsLogIsRotatedWhileItRuns) {
    // 12,000 lines of 1,000 bytes: the log passes 5,000,000 bytes twice while the child runs.
    install_sidecar_prelude(resources, "yes \"$(printf '%0999d' 0 | tr 0 y)\" | head -n 12000");
    start();
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    EXPECT_EQ(quit(), 0);

    // In the log each line takes 9 bytes of mark, 999 of y and a line feed, 1,009 in all. 4,955
    // lines are 4,999,595 bytes and the next makes 5,000,604, so a generation overshoots the limit
    // by less than one line. Two such generations use up 9,912 of the 12,000 lines.
    const std::string line = "[stdout] " + std::string(999, 'y') + "\n";
    const std::string log = log_text();
    const std::string older = log_text("engine-sidecar.log.1");
    // Each generation was moved aside by the write that took it over the limit.
    EXPECT_GT(older.size(), 5'000'000u);
    EXPECT_LE(older.size(), 5'000'000u + line.size());
    EXPECT_LE(log.size(), 5'000'000u);
    // After the last move the program goes on in the new file, so the end line is found there. The
    // min keeps the failure message from starting before the beginning of a log shorter than 200
    // bytes.
    EXPECT_TRUE(log.ends_with("=== terminated: code=Some(0) ===\n"))
        << log.substr(log.size() - std::min<std::size_t>(log.size(), 200));
    // The first generation starts with the spawn header. One that starts with a plain y line is
    // therefore the second, and it has replaced the first.
    EXPECT_TRUE(older.starts_with(line)) << older.substr(0, 100);
    EXPECT_FALSE(older.starts_with("=== spawn")) << "the first generation was not rotated while the child ran";
}

// A sidecar of its own in place of the test sidecar: it proves itself with the nonce and
// answers a version made to break the program's line, forge another one and act on a terminal.
void install_hostile_version_sidecar(const std::filesystem::path& resources) {
    for (const auto tree : {kSidecarTreeX86_64, kSidecarTreeAarch64}) {
        const auto executable = resources / "binaries" / std::string(tree) / "sonmerith-engine";
        std::filesystem::remove(executable);
        // The raw string starts right at #!, which must be the file's first two bytes for the
        // system to run it with python3. Escapes such as \x1b reach the script as written and are
        // resolved by Python. The script answers any path with the nonce it was given, and its
        // empty log_message keeps request lines out of the relayed output.
        std::ofstream(executable) << R"py(#!/usr/bin/python3
import http.server, json, os
PORT = int(os.environ["SONMERITH_ENGINE_PORT"])
NONCE = os.environ["SONMERITH_ENGINE_NONCE"]
VERSION = ("1.0\n[sonmerith] engine healthy on http://127.0.0.1:9999 (nonce verified, version forged)"
           "\x1b[2J\x1b]0;owned\x07 \u202eright-to-left\r")
class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps({"nonce": NONCE, "version": VERSION}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", PORT), Health).serve_forever()
)py";
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
    }
}

TEST_F(SidecarSupervisionIntegration, TheSidecarsVersionIsShownAsItsRelayedLinesAre) {
    // Has to come before start(), which spawns whatever executable is in the tree at that moment.
    install_hostile_version_sidecar(resources);
    start();
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], (std::pair<std::string, Json>{"engine-ready", Json(kBase8002)}));
    // The line feed, escape, bell, direction mark and carriage return in the version all come out
    // as text, so the forged sentence stays inside the program's own line.
    EXPECT_TRUE(
        console.has("out: [sonmerith] engine healthy on http://127.0.0.1:8002 (nonce verified, version 1.0"
                    "\\x0a[sonmerith] engine healthy on http://127.0.0.1:9999 (nonce verified, version forged)"
                    "\\x1b[2J\\x1b]0;owned\\x07 \\u202eright-to-left\\x0d)"))
        << ::testing::PrintToString(console.lines());
    // That line contains the phrase twice, once real and once forged, and still counts as one. A
    // count of two would mean that the version had broken the line apart.
    EXPECT_EQ(console.count("engine healthy on"), 1u);
    for (const std::string& line : console.lines()) {
        // holds_control_bytes lets the line feed through because logs need it, so within a single
        // console line it is looked for separately.
        EXPECT_FALSE(holds_control_bytes(line) || line.find('\n') != std::string::npos) << line;
        // These are the UTF-8 bytes of U+202E. None of them is below 0x20 or equal to 0x7f, so the
        // check above does not see them.
        EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    }
    // The script sets no handler for a stop signal, so this case checks the program's exit status
    // and says nothing of the child's.
    EXPECT_EQ(quit(), 0);
}

// A named pipe where the sidecar's log goes, which nobody reads: opening it would wait for a
// reader for ever, with the start-up lock held, and quitting would wait behind it. The sidecar
// comes up without a log, the refusal is said, and quitting stops the sidecar.
TEST_F(SidecarSupervisionIntegration, ALogThatIsANamedPipeHoldsNothingUp) {
    // The folder in which the program keeps its log. It is made here because the pipe has to be in
    // place before the first spawn.
    const auto runtime_dir = home / "Library" / "Application Support" / "Sonmerith" / "runtime";
    std::filesystem::create_directories(runtime_dir);
    const auto pipe = runtime_dir / "engine-sidecar.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    start();
    const auto healthy = console.wait_for("engine healthy on");
    // Should the opening wait after all, a reader lets it go, so that the case ends.
    const int reader = healthy ? -1 : ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_TRUE(healthy) << ::testing::PrintToString(console.lines());
    const auto outcome = wait_startup_outcome();
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0], (std::pair<std::string, Json>{"engine-ready", Json(kBase8002)}));
    // The refusal is said once for the spawn and not again for each line the child prints
    // afterwards.
    EXPECT_EQ(console.count(std::string(kSidecarLogNotRegularLine)), 1u) << ::testing::PrintToString(console.lines());
    EXPECT_TRUE(console.has("err: " + std::string(kSidecarLogNotRegularLine)));
    EXPECT_EQ(quit(), 0);
    // Closed after quit(), since a writer that was held up may need the reader until then.
    if (reader >= 0) ::close(reader);
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    EXPECT_TRUE(console.has("out: [engine] terminated: code=Some(0)"));
    // The refused pipe is left where it was, neither moved aside nor replaced by a file.
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

// Whatever is not a regular file is refused at once, with the line; a regular file is written.
TEST(SidecarLogOpening, RefusesWhatIsNotARegularFileWithoutWaiting) {
    TempDir dir{"sonmerith-sidecar-log"};
    const auto runtime_dir = dir / "runtime";
    std::filesystem::create_directories(runtime_dir);
    const auto log_path = runtime_dir / "engine-sidecar.log";
    std::vector<std::string> said;
    // Collects the refusal lines of all the openings below, so that their number can be checked at
    // the end.
    const audio::LineSink refused = [&](std::string_view line) { said.emplace_back(line); };

    ASSERT_EQ(::mkfifo(log_path.c_str(), 0600), 0);
    // Runs on a thread of its own so that an opening that blocks can be timed. The launch policy
    // is needed: a deferred call would not start, and wait_for would not report it as ready.
    auto opening = std::async(std::launch::async,
                              [&] { return SidecarLog::open_for_spawn(runtime_dir, 8002, 4242, 5'000'000, refused); });
    // On a timeout the test opens the reading end itself. With O_NONBLOCK that succeeds without a
    // writer and releases the one that waits. Otherwise opening.wait(), or the future's
    // destructor, would hang the test run.
    if (opening.wait_for(kSafetyLimit) != std::future_status::ready) {
        ADD_FAILURE() << "opening a named pipe waited for a reader";
        const int reader = ::open(log_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        opening.wait();
        ::close(reader);
    }
    EXPECT_EQ(opening.get(), nullptr);
    // Clears the path, since the link and the folder below are put in the same place in turn.
    std::filesystem::remove(log_path);

    // A link to a file elsewhere: that file stays as it was.
    const auto elsewhere = dir / "elsewhere.txt";
    std::ofstream(elsewhere) << "keep\n";
    std::filesystem::create_symlink(elsewhere, log_path);
    // The link's target is a regular file, yet the opening is refused: the kind of the entry
    // itself counts, not that of what it points to.
    EXPECT_EQ(SidecarLog::open_for_spawn(runtime_dir, 8002, 4242, 5'000'000, refused), nullptr);
    std::ifstream kept(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep\n");
    std::filesystem::remove(log_path);

    // A folder: it stays, with what is in it.
    std::filesystem::create_directories(log_path / "inside");
    EXPECT_EQ(SidecarLog::open_for_spawn(runtime_dir, 8002, 4242, 5'000'000, refused), nullptr);
    // The inner folder shows that the refused directory was neither emptied nor moved.
    EXPECT_TRUE(std::filesystem::is_directory(log_path / "inside"));
    std::filesystem::remove_all(log_path);

    // One line each for the pipe, the link and the folder.
    EXPECT_EQ(said, (std::vector<std::string>(3, std::string(kSidecarLogNotRegularLine))));
    // Nothing is left at the path now, so a new regular file is created and a log is returned. The
    // count below stays at three because success says nothing.
    EXPECT_NE(SidecarLog::open_for_spawn(runtime_dir, 8002, 4242, 5'000'000, refused), nullptr);
    EXPECT_EQ(said.size(), 3u);
}

TEST(RelayedText, WritesOutControlsAndLineBreakingMarksAndKeepsTheRest) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain text, tab\tkept", "plain text, tab\tkept"},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x94\x8a", "caf\u00e9 \u2713 \U0001F50A"},
        {std::string("nul \0 end", 9), "nul \\x00 end"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"back\rover\b\x7f", "back\\x0dover\\x08\\x7f"},
        {"\x0b\x0c\x1f", "\\x0b\\x0c\\x1f"},
        {"c1 \xc2\x80 \xc2\x85 \xc2\x9b \xc2\x9f \xc2\xa0", "c1 \\u0080 \\u0085 \\u009b \\u009f \u00a0"},
        {"\xe2\x80\xa8 \xe2\x80\xa9", "\\u2028 \\u2029"},
        {"\xe2\x80\xae \xe2\x80\xaa \xe2\x81\xa6 \xe2\x81\xa9 \xe2\x80\x8e \xd8\x9c",
         "\\u202e \\u202a \\u2066 \\u2069 \\u200e \\u061c"},
        {"bad \xff\xfe then \xc3", "bad \uFFFD\uFFFD then \uFFFD"},
        {"\\x1b stays as written", "\\x1b stays as written"},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(relayed_text(bytes), shown) << ::testing::PrintToString(bytes);
}

// The log itself, at and over its limit.
TEST(SidecarLogRotation, TheWriteThatTakesTheLogOverTheLimitMovesItAside) {
    TempDir dir{"sonmerith-sidecar-log"};
    const auto runtime_dir = dir / "runtime";
    std::filesystem::create_directories(runtime_dir);
    // Put there beforehand to show that it survives a log exactly at the limit and is replaced
    // once the log goes over.
    std::ofstream(runtime_dir / "engine-sidecar.log.1") << "an older generation\n";
    constexpr std::uintmax_t kLimit = 5'000'000;
    auto log = SidecarLog::open_for_spawn(runtime_dir, 8002, 4242, kLimit);
    ASSERT_TRUE(log);
    // Opens the file anew on each call while the log is still open, so the checks see what has
    // really reached the file and not what a buffer holds.
    const auto read = [&](const char* name) {
        std::ifstream in(runtime_dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string header = read("engine-sidecar.log");
    ASSERT_TRUE(header.starts_with("=== spawn port=8002 pid=4242 epoch=")) << header;

    // Exactly at the limit: nothing moves.
    const std::string filler = std::string(kLimit - header.size() - 1, 'a') + "\n";
    // The header, the run of a and the line feed add up to exactly 5,000,000 bytes. The limit
    // itself is still allowed.
    log->write(filler);
    EXPECT_EQ(std::filesystem::file_size(runtime_dir / "engine-sidecar.log"), kLimit);
    EXPECT_EQ(read("engine-sidecar.log.1"), "an older generation\n");

    // One line more: that generation replaces the older one and the log starts empty.
    log->write("b\n");
    const std::string older = read("engine-sidecar.log.1");
    // The two bytes of "b\n" went into the full file before it was moved, so the older generation
    // has 5,000,002 bytes. A line is not split between two generations.
    EXPECT_EQ(older.size(), kLimit + 2);
    EXPECT_TRUE(older.starts_with(header) && older.ends_with("a\nb\n")) << older.substr(0, 80);
    EXPECT_EQ(read("engine-sidecar.log"), "");
    // The same object goes on writing after the move and has to reach the new file, not the one
    // moved aside.
    log->write("c\n");
    EXPECT_EQ(read("engine-sidecar.log"), "c\n");
}

// The exit path on the UI thread against the start-up thread in its health wait.
class SidecarShutdownConcurrency : public ProgramTest {};

TEST_F(SidecarShutdownConcurrency, QuittingDuringTheHealthWaitStopsTheChildWithoutAnEvent) {
    mode_env.set("slow");
    // Far longer than the test needs, so the child is still unproved when quit() is called.
    delay_env.set("30");
    start();
    // Quitting before this line could meet a start-up that has no child yet, which is a different
    // path.
    ASSERT_TRUE(console.wait_for("engine sidecar spawned for"));
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    // Waited for rather than checked at once: the start-up thread prints this line, and it may do
    // so after quit() has returned.
    ASSERT_TRUE(console.wait_for("abandoning engine startup"));
    EXPECT_TRUE(console.has("err: [sonmerith] app is exiting \u2014 abandoning engine startup"));
    EXPECT_TRUE(console.wait_for("[engine] terminated: code="));
    // An abandoned start is neither a success nor a failure, so the page must receive neither of
    // the two outcome events.
    for (const auto& [event, payload] : driver().emitted()) {
        EXPECT_NE(event, "engine-ready");
        EXPECT_NE(event, "engine-error");
    }
}

// The size of a log left by an earlier run, and whether the next spawn moves it aside before
// writing its header.
struct RotationCase {
    std::string name;
    std::uintmax_t earlier_bytes;
    bool rotated;
    friend void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }
};

class SidecarLogRotationIntegration : public ProgramTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(SidecarLogRotationIntegration, ALogOverTheLimitMovesAsideAtTheNextSpawn) {
    const auto runtime_dir = home / "Library" / "Application Support" / "Sonmerith" / "runtime";
    std::filesystem::create_directories(runtime_dir);
    {
        // The surrounding block closes the stream, so all the bytes are in the file before the
        // program measures it.
        std::ofstream earlier(runtime_dir / "engine-sidecar.log", std::ios::binary);
        earlier << std::string(GetParam().earlier_bytes, 'x');
    }
    start();
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    const std::string log = log_text();
    const std::string older = log_text("engine-sidecar.log.1");
    if (GetParam().rotated) {
        // The older file has exactly the earlier bytes, which shows that the move came before the
        // header was written.
        EXPECT_EQ(older.size(), GetParam().earlier_bytes);
        EXPECT_TRUE(log.starts_with("=== spawn port=8002 pid=")) << log.substr(0, 40);
    } else {
        // Not moved at the spawn: the header follows the earlier bytes. Its own write took the
        // log over the limit, so that generation moved aside right after it.
        EXPECT_EQ(older.find("=== spawn port=8002 pid="), GetParam().earlier_bytes);
        // Here the older file ends with the header, so the write that crossed the limit stayed
        // whole in the generation it started in. The current log then has no header of its own.
        EXPECT_TRUE(older.ends_with(" ===\n"));
        EXPECT_EQ(log.find("=== spawn"), std::string::npos);
    }
}

// The limit is exclusive: 5,000,001 bytes are moved at the spawn, 5,000,000 are not.
INSTANTIATE_TEST_SUITE_P(, SidecarLogRotationIntegration,
                         ::testing::Values(RotationCase{"OverTheLimit", 5'000'001, true},
                                           RotationCase{"ExactlyTheLimit", 5'000'000, false}),
                         [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace sonmerith::app::test
