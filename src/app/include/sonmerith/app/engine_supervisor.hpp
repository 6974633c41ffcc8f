#pragma once

// The analysis sidecar as a child of the program: started on the first free loopback port of
// the range, proved by the nonce it must echo on its health check, published to the page, its
// output relayed to the console and its log, and stopped through the runner that owns it.
//
// Threads: engine_startup runs on a thread of its own (it blocks in HTTP requests and sleeps
// through the time source); a child's output is drained on that child's reader thread; the
// exit path (exit_handler.hpp) runs on the UI thread.
//
// Lock order: SidecarLifecycle::startup_cs, then EngineProcess. The start-up holds startup_cs
// from its second shutting-down check through the spawn and the store, and while it stops a
// failed child; the health wait and the opening of the child's log run without it. With shutting_down set first by the
// exit path and tested under startup_cs before every spawn, a child is either never started or stored before the exit
// path takes it.
//
// Console lines (out / err), each without its line feed:
// clang-format off
//   out "[sonmerith] engine sidecar spawned for {base} (pid: {pid})"
//   out "[sonmerith] engine healthy on {base} (nonce verified, version {version or ?})" (the version is
//       the sidecar's text: relayed_text of console.hpp)
//   err "[sonmerith] port {P} already has a listener (stale engine or another service) — skipping"
//   err "[sonmerith] engine exited before becoming healthy on port {P} (see runtime/engine-sidecar.log) — trying next port"
//   err "[sonmerith] engine not healthy within {wait}s on port {P} — trying next port"
//   err "[sonmerith] foreign server answered /health on port {P} (nonce mismatch) — trying next port"
//   err "[sonmerith] engine failed to start on ports {first}-{last}"
//   err "[sonmerith] ERROR: Engine sidecar failed to start: {message}"
//   err "[sonmerith] falling back to a manually-started backend on {base}"
//   err "[sonmerith] engine did not become healthy within ~{seconds}s at {base}"
//   err "[sonmerith] app is exiting — abandoning engine startup"
//   err "[sonmerith] runtime/engine-sidecar.log is not a regular file — the sidecar's output is not logged"
//   out "[engine:out] {line}"  err "[engine:err] {line}" (the child's lines, relayed_text of console.hpp)
//   out "[engine] terminated: code=Some(n)|None"
// clang-format on

#include "sonmerith/app/console.hpp"
#include "sonmerith/app/shell_timings.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/hal/time_source.hpp"
#include "sonmerith/shell/child_runner.hpp"
#include "sonmerith/shell/json.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace sonmerith::app {

// The program's shutdown flag and the lock that makes "check it, spawn, store" one step
// against the exit path. The flag is set once and never cleared.
struct SidecarLifecycle {
    std::atomic<bool> shutting_down{false};
    std::mutex startup_cs;
};

// One started sidecar: the runner's handle and the flag its drain sets when it has ended.
struct EngineChild {
    std::shared_ptr<shell::Child> child;
    std::shared_ptr<std::atomic<bool>> exited;
};

// The current sidecar, if any.
class EngineProcess {
public:
    void store(EngineChild child);
    // Takes the child out, leaving none.
    std::optional<EngineChild> take();

private:
    std::mutex mutex_;
    std::optional<EngineChild> current_;
};

// Everything the start-up reaches.
struct SupervisorSetup {
    ShellTimings timings;
    hal::TimeSource* time = nullptr;
    Console console;
    // R, the resource directory in which the sidecar's trees are looked for.
    std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
    // The data directory; the sidecar log goes to its "runtime" folder.
    std::filesystem::path data_dir;
    // Emits an event to the page; its failure is ignored.
    std::function<void(std::string_view event, shell::Json payload)> emit;
    std::shared_ptr<commands::EngineUrl> url;
    std::shared_ptr<commands::EngineReady> ready;
    std::shared_ptr<EngineProcess> process;
    std::shared_ptr<SidecarLifecycle> lifecycle;
};

// The sidecar started before the set-up step, so that it comes up while the shell is built:
// from the process's entry, a thread probes the ports, makes the nonce, looks the sidecar up
// and spawns it, exactly as the start-up would, but shows nothing. The start-up (the set-up
// step's thread) takes that over and shows it in the same order, lines and log included, as
// if it had done it then; the child's own lines wait for its log. When the set-up never
// comes (the shell could not be built, a second launch handed over), `discard` stops the child
// without a line.
class EarlySidecar {
public:
    struct Outcome;

    static std::shared_ptr<EarlySidecar> start(
        ShellTimings timings, Console console,
        std::function<std::expected<std::filesystem::path, std::string>()> resource_dir);
    ~EarlySidecar();
    EarlySidecar(const EarlySidecar&) = delete;
    EarlySidecar& operator=(const EarlySidecar&) = delete;

    // Waits for the early thread; the outcome once, then null.
    std::unique_ptr<Outcome> take();
    // Stops a child nobody took over, without a line and without a log. Nothing after a take.
    void discard();

private:
    EarlySidecar() = default;

    ShellTimings timings_;
    std::mutex mutex_;
    std::thread thread_;
    std::unique_ptr<Outcome> outcome_;
};

// The start-up thread's body: ends with exactly one "engine-ready" or "engine-error", or with
// none when the program exits meanwhile. With `early`, its first attempt is the one the early
// start made (the early start's timings and resource folder must be the set-up's).
void engine_startup(const SupervisorSetup& setup, EarlySidecar* early = nullptr);

// Stops one child through its runner: at once by hard kill when it has already ended;
// otherwise the termination signal, up to `termination_checks` checks apart by the interval,
// then the hard kill. Returns when the child is gone (its end relayed) or has been killed.
void terminate_engine_child(const EngineChild& child, const ShellTimings& timings, hal::TimeSource& time);

}  // namespace sonmerith::app
