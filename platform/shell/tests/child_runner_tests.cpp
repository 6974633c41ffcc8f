/*
 * Runs real child processes, mostly small /bin/sh scripts, and checks what the runner reports
 * about them: lines of both streams, cuts at the length bound, signals, input and the final exit
 * state. Events reach a sink, which stores or counts them under a mutex and wakes the waiting
 * test. Tests that act on a running child first wait for a line it prints, so that signals and
 * input arrive at a known point of the script. Waits have a time limit, so a runner that hangs
 * fails the test.
 */
#include "sonmerith/shell/child_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace sonmerith::shell {
namespace {

// Everything one child reported, in order.
class Recorded {
public:
    // The sink holds a bare `this`, so the Recorded object must outlive the last event. The tests
    // declare it before the child for that reason. The lock covers events delivered while the test
    // thread is waiting or reading.
    ChildEventSink sink() {
        return [this](ChildEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
            changed_.notify_all();
        };
    }
    // Waits for the Terminated event (a hang fails the test instead of blocking it).
    std::vector<ChildEvent> until_terminated() {
        std::unique_lock lock(mutex_);
        // Only the newest event is examined, so an event reported after the end would keep this
        // condition false until the time runs out.
        const bool ended = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return !events_.empty() && std::holds_alternative<ChildTerminated>(events_.back());
        });
        // A failed wait is noted but does not stop the helper: the events so far are still
        // returned, copied under the lock.
        EXPECT_TRUE(ended) << "the child never reported its end";
        return events_;
    }
    // Waits for a stdout line equal to `text`.
    bool until_stdout(const std::string& text) {
        std::unique_lock lock(mutex_);
        // The search covers everything recorded since the start, so a line that came before this
        // call is found as well. The whole line must match, not a part of it.
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& event : events_) {
                if (auto* line = std::get_if<ChildStdoutLine>(&event); line && line->bytes == text) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ChildEvent> events_;
};

// Order is kept within each stream but not between the two. `terminated_last` preserves the one
// fact across streams that the tests rely on: nothing was reported after the end.
struct Streams {
    std::vector<std::string> out, err;
    std::vector<ChildTerminated> ends;
    bool terminated_last = false;
};

Streams split(const std::vector<ChildEvent>& events) {
    Streams streams;
    for (const auto& event : events) {
        if (auto* out = std::get_if<ChildStdoutLine>(&event)) streams.out.push_back(out->bytes);
        if (auto* err = std::get_if<ChildStderrLine>(&event)) streams.err.push_back(err->bytes);
        if (auto* end = std::get_if<ChildTerminated>(&event)) streams.ends.push_back(*end);
    }
    streams.terminated_last = !events.empty() && std::holds_alternative<ChildTerminated>(events.back());
    return streams;
}

// The script is a single argument after "-c", so its quoting is read by this one shell alone.
ChildCommand shell_script(std::string script) { return ChildCommand{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

TEST(ChildRunnerConcurrency, BothStreamsRawLinesAndAnUnterminatedTailArriveBeforeTheEnd) {
    Recorded recorded;
    auto child = spawn_child(shell_script("printf 'out1\\nout2\\n'; printf 'err1\\n' >&2; printf '\\377\\376bad\\r\\n';"
                                          "printf 'err-tail' >&2; printf 'out-tail'; exit 0"),
                             recorded.sink());
    ASSERT_TRUE(child.has_value()) << child.error().message;
    EXPECT_GT((*child)->pid(), 0);
    const auto streams = split(recorded.until_terminated());
    // The literal is split after \xfe because a hex escape takes every hex digit that follows, and
    // "bad" consists of hex digits. The carriage return stays in the line: only the line feed is
    // removed.
    EXPECT_EQ(streams.out, (std::vector<std::string>{"out1", "out2",
                                                     "\xff\xfe"
                                                     "bad\r",
                                                     "out-tail"}));
    EXPECT_EQ(streams.err, (std::vector<std::string>{"err1", "err-tail"}));
    ASSERT_EQ(streams.ends.size(), 1u);
    EXPECT_TRUE(streams.terminated_last);
    EXPECT_EQ(streams.ends[0].code, 0);
}

// The loop ends at line2999, and the shell exits with 7 so that the code cannot be mistaken for an
// ordinary success.
TEST(ChildRunnerConcurrency, ManyLinesAllArriveInOrderBeforeTheExitCode) {
    Recorded recorded;
    auto child = spawn_child(shell_script("i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; exit 7"),
                             recorded.sink());
    ASSERT_TRUE(child.has_value());
    const auto streams = split(recorded.until_terminated());
    ASSERT_EQ(streams.out.size(), 3000u);
    for (std::size_t i = 0; i < streams.out.size(); ++i) {
        ASSERT_EQ(streams.out[i], "line" + std::to_string(i));
    }
    ASSERT_EQ(streams.ends.size(), 1u);
    EXPECT_TRUE(streams.terminated_last);
    EXPECT_EQ(streams.ends[0].code, 7);
}

TEST(ChildRunnerConcurrency, KilledChildHasNoCodeAndIsNeverSignalledAgain) {
    Recorded recorded;
    // exec puts sleep in the place of the shell, under the same process id. The kill therefore
    // hits sleep itself, and no other process is left holding the output pipes open.
    auto child = spawn_child(shell_script("echo ready; exec sleep 1000"), recorded.sink());
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(recorded.until_stdout("ready"));
    ASSERT_TRUE((*child)->kill().has_value());
    const auto streams = split(recorded.until_terminated());
    ASSERT_EQ(streams.ends.size(), 1u);
    EXPECT_EQ(streams.ends[0].code, std::nullopt);
    EXPECT_EQ(streams.ends[0].signal, SIGKILL);
    // Reaped: the runner refuses to signal it, whatever process holds its id now.
    EXPECT_TRUE((*child)->reaped());
    EXPECT_EQ((*child)->terminate().error().message, "the child has already ended");
    EXPECT_EQ((*child)->kill().error().message, "the child has already ended");
}

// "ready" is printed after the trap is set, so the terminate signal cannot arrive before the shell
// ignores it. An ignored signal stays ignored across exec, which leaves the sleep at the end just
// as immune until it is killed.
TEST(ChildRunnerConcurrency, ChildIgnoringTerminateRunsOnUntilKilled) {
    Recorded recorded;
    auto child = spawn_child(shell_script("trap '' TERM; echo ready; read line; echo \"got $line\"; exec sleep 1000"),
                             recorded.sink());
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(recorded.until_stdout("ready"));
    ASSERT_TRUE((*child)->terminate().has_value());
    // It survived the signal: it still reads its input and answers.
    ASSERT_TRUE((*child)->write_stdin("after-term\n").has_value());
    ASSERT_TRUE(recorded.until_stdout("got after-term"));
    EXPECT_FALSE((*child)->reaped());
    ASSERT_TRUE((*child)->kill().has_value());
    const auto streams = split(recorded.until_terminated());
    ASSERT_EQ(streams.ends.size(), 1u);
    EXPECT_EQ(streams.ends[0].signal, SIGKILL);
}

TEST(ChildRunnerConcurrency, ArgumentsReachTheChildVerbatimWithTheAddedEnvironment) {
    Recorded recorded;
    // A shell would expand or strip nearly all of this text. As the argument of %s it is printed
    // unchanged, and the empty second argument must survive too, giving the text followed by
    // "||x".
    const std::string hostile = "$(echo injected); `id` ; 'quoted' \"double\" *";
    auto child =
        spawn_child(ChildCommand{"printf", {"%s|%s|%s\\n", hostile, "", "x"}, {{"SONMERITH_TEST_ADDED", "unused"}}, {}},
                    recorded.sink());
    ASSERT_TRUE(child.has_value()) << child.error().message;
    const auto streams = split(recorded.until_terminated());
    EXPECT_EQ(streams.out, std::vector<std::string>{hostile + "||x"});

    Recorded env;
    auto env_child =
        spawn_child(ChildCommand{"/bin/sh",
                                 {"-c", "echo \"$SONMERITH_ENGINE_PORT/$SONMERITH_ENGINE_NONCE\"; echo \"$HOME\""},
                                 {{"SONMERITH_ENGINE_PORT", "8002"}, {"SONMERITH_ENGINE_NONCE", "abc"}},
                                 {}},
                    env.sink());
    ASSERT_TRUE(env_child.has_value());
    const auto env_streams = split(env.until_terminated());
    // Two lines are expected even when HOME is unset, since echo still prints an empty line, which
    // the comparison below then expects.
    ASSERT_EQ(env_streams.out.size(), 2u);
    EXPECT_EQ(env_streams.out[0], "8002/abc");
    // The program's own environment is passed on too.
    EXPECT_EQ(env_streams.out[1], std::getenv("HOME") ? std::getenv("HOME") : "");
}

TEST(ChildRunnerConcurrency, WritingToAChildThatClosedItsInputFailsWithoutEndingUs) {
    Recorded recorded;
    // The child closes its standard input before it prints "closed", and sleep inherits it closed.
    // Once that line has been seen, the pipe has no reader left in the child.
    auto child = spawn_child(shell_script("exec 0<&-; echo closed; exec sleep 1000"), recorded.sink());
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(recorded.until_stdout("closed"));
    // A write to a pipe without a reader raises SIGPIPE, which by default ends the writing
    // process. Getting an error back, and reaching the next line at all, shows that the signal did
    // not end the test.
    auto wrote = (*child)->write_stdin("nobody reads this\n");
    ASSERT_FALSE(wrote.has_value());
    EXPECT_EQ(wrote.error().message, "writing to the child: Broken pipe");
    ASSERT_TRUE((*child)->kill().has_value());
    recorded.until_terminated();
}

// The peak resident memory of this process in KiB, since start or the last reset.
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The number follows the six characters of the label: stol skips the blanks before it and
        // stops at the unit. When no such line exists, the -1 below makes the caller's check for a
        // positive peak fail.
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Lets the peak start again from what is resident now.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST(ChildRunnerConcurrency, ALineLongerThanTheBoundArrivesInPiecesOfTheBound) {
    // Each case: the child's output on standard output and standard error, and the pieces
    // expected, as (length, byte) runs.
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::pair<std::size_t, char>> out;
    };
    // The scripts spell the bound out as 65536 and 131072, so they have to change together with
    // kMaxLineBytes.
    const std::size_t bound = kMaxLineBytes;
    // A line feed right after a full piece only ends that piece. So 65536 bytes and two line feeds
    // give the piece and one empty line, not two. With 65537 bytes the cut leaves one byte over,
    // which its line feed completes as a line of length 1.
    const std::vector<Case> cases{
        {"exactly the bound then LF",
         "head -c 65536 /dev/zero | tr '\\0' a; printf '\\nb\\n'",
         {{bound, 'a'}, {1, 'b'}}},
        {"one byte over the bound", "head -c 65537 /dev/zero | tr '\\0' a; echo", {{bound, 'a'}, {1, 'a'}}},
        {"twice the bound and a tail without LF",
         "head -c 131072 /dev/zero | tr '\\0' a; printf 'bb'",
         {{bound, 'a'}, {bound, 'a'}, {2, 'b'}}},
        {"the bound then an empty line",
         "head -c 65536 /dev/zero | tr '\\0' a; printf '\\n\\n'",
         {{bound, 'a'}, {0, 'a'}}},
    };
    for (const Case& c : cases) {
        Recorded recorded;
        auto child = spawn_child(shell_script(c.script), recorded.sink());
        ASSERT_TRUE(child.has_value()) << c.name;
        const auto streams = split(recorded.until_terminated());
        // The counts must agree first, because the loop below indexes both lists with the same
        // number.
        ASSERT_EQ(streams.out.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            const auto [length, byte] = c.out[i];
            EXPECT_EQ(streams.out[i], std::string(length, byte)) << c.name << ", piece " << i;
        }
    }
}

TEST(ChildRunnerConcurrency, OutputWithoutALineFeedArrivesInBoundedPiecesWhileTheChildRuns) {
    // 128 MiB without a line feed, then the child waits: every piece must have come before
    // the child is let go, and the pieces' bytes are counted, not kept. (Instrumented for a
    // sanitizer the runner takes 15 to 50 times as long; a quarter of it shows the cuts as well.)
#ifndef SONMERITH_SANITIZED
    constexpr std::size_t kTotal = std::size_t{128} << 20;
#else
    // Either total is a whole multiple of the bound, so no shorter tail is left waiting for the
    // end: 32 MiB gives 512 pieces of 64 KiB, 128 MiB gives 2048.
    constexpr std::size_t kTotal = std::size_t{32} << 20;
#endif
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t pieces = 0, bytes = 0, oversized = 0, foreign = 0;
    bool ended = false;
    // The sink counts faults instead of asserting, so the test thread can judge the totals once
    // under the lock. It refers to the locals above, which must therefore live until the last
    // event.
    auto sink = [&](ChildEvent event) {
        std::lock_guard lock(mutex);
        if (auto* line = std::get_if<ChildStdoutLine>(&event)) {
            ++pieces;
            bytes += line->bytes.size();
            // Shorter pieces are counted here as well: every length other than the bound is wrong
            // for this output.
            if (line->bytes.size() != kMaxLineBytes) ++oversized;
            if (std::ranges::any_of(line->bytes, [](char b) { return b != 'z'; })) ++foreign;
        }
        if (std::holds_alternative<ChildTerminated>(event)) ended = true;
        changed.notify_all();
    };
    // Without the reset, a high peak left by an earlier test in this process could hide a rise
    // caused by this one.
    reset_peak_resident();
    const long peak_before = peak_resident_kib();
    // "written" goes to standard error, which the sink ignores, and `read go` then holds the child
    // until the test writes a line to it.
    auto child = spawn_child(
        shell_script("head -c " + std::to_string(kTotal) + " /dev/zero | tr '\\0' z; echo written >&2; read go"), sink);
    ASSERT_TRUE(child.has_value());
    {
        // The inner scope releases the mutex before the test writes to the child, since the sink
        // needs it to record the end.
        std::unique_lock lock(mutex);
        // The wait also stops when the child ends early, so a true result alone does not prove
        // that all bytes came. The checks on `ended` and `bytes` below tell the two cases apart.
        const bool all_arrived =
            changed.wait_for(lock, std::chrono::seconds(120), [&] { return bytes == kTotal || ended; });
        EXPECT_TRUE(all_arrived) << "only " << bytes << " bytes arrived";
        EXPECT_FALSE(ended) << "nothing arrived before the child ended";
        EXPECT_EQ(bytes, kTotal);
        EXPECT_EQ(pieces, kTotal / kMaxLineBytes);
        EXPECT_EQ(oversized, 0u);
        EXPECT_EQ(foreign, 0u);
    }
#ifndef SONMERITH_SANITIZED
    // What the runner holds is bounded: far less than the 128 MiB that went through it.
    // (A sanitizer's allocator keeps freed blocks for a while, so only the plain build judges.)
    const long peak_after = peak_resident_kib();
    ASSERT_GT(peak_before, 0);
    // The limit is 32 MiB in KiB, a quarter of the output. A runner that kept everything would
    // raise the peak by at least 128 MiB.
    EXPECT_LT(peak_after - peak_before, 32 * 1024)
        << "peak rose from " << peak_before << " to " << peak_after << " KiB";
#else
    (void)peak_before;
#endif
    // The line satisfies `read go`, and with nothing left to run the shell ends. Waiting for that
    // end also keeps the sink's locals alive until the event has come.
    ASSERT_TRUE((*child)->write_stdin("go\n").has_value());
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }));
}

// A failed start is reported by spawn_child's own result, so no wait on `recorded` is needed. The
// message joins the program's path and the system's text for a missing file.
TEST(ChildRunnerConcurrency, AProgramThatCannotStartFailsWithTheSystemsText) {
    Recorded recorded;
    auto child = spawn_child(ChildCommand{"/nonexistent/sonmerith-engine", {}, {}, {}}, recorded.sink());
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().message, "failed to start /nonexistent/sonmerith-engine: No such file or directory");
}

}  // namespace
}  // namespace sonmerith::shell
