#include "sonmerith/app/engine_supervisor.hpp"

#include "sonmerith/app/health_check.hpp"
#include "sonmerith/app/nonce.hpp"
#include "sonmerith/app/sidecar_log.hpp"
#include "sonmerith/app/sidecar_lookup.hpp"
#include "sonmerith/app/startup_trace.hpp"
#include "sonmerith/core/env.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include <utility>
#include <variant>
#include <vector>

namespace sonmerith::app {
namespace {

// Relays one child's events to the console and its log. The log is attached right after the
// spawn (it names the child's pid); what arrives before is held until then, so the log starts
// with its header.
class Drain {
public:
    Drain(Console console, std::shared_ptr<std::atomic<bool>> exited)
        : console_(std::move(console)), exited_(std::move(exited)) {}

    void take(shell::ChildEvent event) {
        std::lock_guard lock(mutex_);
        if (discarded_) {
            if (std::holds_alternative<shell::ChildTerminated>(event)) exited_->store(true);
            return;
        }
        if (!attached_) {
            pending_.push_back(std::move(event));
            return;
        }
        handle(event);
    }

    // A child nobody adopted: what it wrote and writes is dropped, its end still sets the flag.
    void discard() {
        std::lock_guard lock(mutex_);
        discarded_ = true;
        pending_.clear();
    }

    void attach_log(std::unique_ptr<SidecarLog> log) {
        std::lock_guard lock(mutex_);
        log_ = std::move(log);
        attached_ = true;
        for (const shell::ChildEvent& event : pending_) handle(event);
        pending_.clear();
    }

private:
    void log(std::string_view text) {
        if (log_) log_->write(text);
    }

    void handle(const shell::ChildEvent& event) {
        // The child's lines are marked with their stream and their controls written out, so
        // none can pass for one of the program's own ("[engine] terminated…", "=== …").
        if (const auto* out_line = std::get_if<shell::ChildStdoutLine>(&event)) {
            const std::string text = relayed_text(out_line->bytes);
            console_.out("[engine:out] " + text);
            log("[stdout] " + text + "\n");
        } else if (const auto* err_line = std::get_if<shell::ChildStderrLine>(&event)) {
            const std::string text = relayed_text(err_line->bytes);
            console_.err("[engine:err] " + text);
            log("[stderr] " + text + "\n");
        } else if (const auto* end = std::get_if<shell::ChildTerminated>(&event)) {
            const std::string code = end->code ? fmt::format("Some({})", *end->code) : std::string("None");
            console_.out("[engine] terminated: code=" + code);
            log("=== terminated: code=" + code + " ===\n");
            log_.reset();
            exited_->store(true);
        }
        // A runner error report is ignored: the streams may be short, the end still comes.
    }

    std::mutex mutex_;
    Console console_;
    std::shared_ptr<std::atomic<bool>> exited_;
    std::unique_ptr<SidecarLog> log_;
    bool attached_ = false;
    bool discarded_ = false;
    std::vector<shell::ChildEvent> pending_;
};

std::string base_for(int port) { return fmt::format("http://127.0.0.1:{}", port); }

std::chrono::nanoseconds as_ns(std::chrono::milliseconds duration) { return duration; }

enum class WaitOutcome { Healthy, Failed };

struct HealthWaitResult {
    WaitOutcome outcome;
    std::string version;
};

HealthWaitResult wait_for_health(const SupervisorSetup& setup, const EngineChild& child, const std::string& base,
                                 const std::string& nonce, int port, std::chrono::milliseconds wait) {
    hal::TimeSource& time = *setup.time;
    const auto deadline = time.now() + as_ns(wait);
    for (;;) {
        if (child.exited->load()) {
            setup.console.err(
                fmt::format("[sonmerith] engine exited before becoming healthy on port {} "
                            "(see runtime/engine-sidecar.log) \u2014 trying next port",
                            port));
            return {WaitOutcome::Failed, {}};
        }
        HealthOutcome outcome = fetch_health(base, setup.timings.health_request_timeout);
        startup_mark(std::holds_alternative<HealthNoAnswer>(outcome) ? "sidecar: health poll, no answer"
                                                                     : "sidecar: health poll answered");
        auto* answer = std::get_if<HealthJson>(&outcome);
        if (answer == nullptr) {
            if (time.now() < deadline) {
                time.sleep_for(as_ns(setup.timings.health_poll_interval));
                continue;
            }
            setup.console.err(
                fmt::format("[sonmerith] engine not healthy within {}s on port {} \u2014 trying next port",
                            seconds_text(wait), port));
            return {WaitOutcome::Failed, {}};
        }
        const shell::Json& value = answer->value;
        if (value.is_object() && value.contains("nonce") && value["nonce"].is_string() &&
            value["nonce"].get<std::string>() == nonce) {
            std::string version = "?";
            if (value.contains("version") && value["version"].is_string())
                version = value["version"].get<std::string>();
            return {WaitOutcome::Healthy, std::move(version)};
        }
        setup.console.err(fmt::format(
            "[sonmerith] foreign server answered /health on port {} (nonce mismatch) \u2014 trying next port", port));
        return {WaitOutcome::Failed, {}};
    }
}

void abandon(const SupervisorSetup& setup) {
    setup.console.err("[sonmerith] app is exiting \u2014 abandoning engine startup");
}

void emit(const SupervisorSetup& setup, std::string_view event, std::string payload) {
    if (setup.emit) setup.emit(event, shell::Json(std::move(payload)));
}

// The bundled sidecar could not be started: no other port is tried.
void start_failure(const SupervisorSetup& setup, const std::string& message) {
    setup.console.err("[sonmerith] ERROR: Engine sidecar failed to start: " + message);
    if (!core::env_text("SONMERITH_DEV_FALLBACK")) {
        emit(setup, "engine-error",
             message +
                 " Reinstall Sonmerith to restore the bundled engine, or set SONMERITH_DEV_FALLBACK=1 to poll "
                 "a manually-started backend.");
        return;
    }
    const std::string base = base_for(setup.timings.first_port);
    setup.console.err("[sonmerith] falling back to a manually-started backend on " + base);
    for (int attempt = 0; attempt < setup.timings.fallback_tries; ++attempt) {
        if (std::holds_alternative<HealthJson>(fetch_health(base, setup.timings.health_request_timeout))) {
            setup.ready->ready.store(true);
            emit(setup, "engine-ready", base);
            return;
        }
        setup.time->sleep_for(as_ns(setup.timings.fallback_interval));
    }
    setup.console.err(fmt::format("[sonmerith] engine did not become healthy within ~{}s at {}",
                                  seconds_text(setup.timings.fallback_interval * setup.timings.fallback_tries), base));
    emit(setup, "engine-error", "engine did not become healthy in time");
}

std::vector<std::pair<std::string, std::string>> child_environment(int port, const std::string& nonce) {
    return {{"SONMERITH_ENGINE_PORT", std::to_string(port)},
            {"SONMERITH_ENGINE_NONCE", nonce},
            {"SONMERITH_APP_PID", std::to_string(::getpid())}};
}

}  // namespace

void EngineProcess::store(EngineChild child) {
    std::lock_guard lock(mutex_);
    current_ = std::move(child);
}

std::optional<EngineChild> EngineProcess::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(current_, std::nullopt);
}

void terminate_engine_child(const EngineChild& child, const ShellTimings& timings, hal::TimeSource& time) {
    // The runner signals through a pidfd: a child that has been reaped can never be confused
    // with a process that reused its id. "Gone" is the drain's report of the child's end, so
    // its last lines are relayed and logged before this returns.
    if (child.exited->load()) {
        (void)child.child->kill();
        return;
    }
    (void)child.child->terminate();
    for (int check = 0; check < timings.termination_checks; ++check) {
        time.sleep_for(as_ns(timings.termination_check_interval));
        if (child.exited->load()) return;
    }
    (void)child.child->kill();
    // A killed child ends at once; its end is still reported before the program goes on (and
    // perhaps ends the process).
    for (int check = 0; check < timings.termination_checks && !child.exited->load(); ++check) {
        time.sleep_for(as_ns(timings.termination_check_interval));
    }
}

namespace {

// One child spawned on a free port, its output held until its log is attached.
struct Spawned {
    EngineChild child;
    std::shared_ptr<Drain> drain;
};

// The quiet part of one attempt on `port`: nonce, sidecar lookup and spawn. Writes nothing;
// a failure is the message start_failure takes.
std::expected<Spawned, std::string> spawn_quietly(
    const std::function<std::expected<std::filesystem::path, std::string>()>& resource_dir, const Console& console,
    int port, const std::expected<std::string, std::string>& nonce) {
    if (!nonce) return std::unexpected("Failed to spawn engine sidecar: " + nonce.error());
    auto resources = resource_dir();
    std::expected<std::filesystem::path, std::string> executable =
        resources ? find_sidecar_executable(*resources, build_architecture(), runs_translated())
                  : std::expected<std::filesystem::path, std::string>(std::unexpected(resources.error()));
    startup_mark("sidecar: executable found");
    if (!executable) return std::unexpected(executable.error());
    Spawned spawned{{nullptr, std::make_shared<std::atomic<bool>>(false)}, nullptr};
    spawned.drain = std::make_shared<Drain>(console, spawned.child.exited);
    // In a group of its own: a terminal's Ctrl-C reaches the program alone, whose exit
    // sequence stops the sidecar after the default output has been handed back.
    auto child = shell::spawn_child(
        shell::ChildCommand{*executable, {}, child_environment(port, *nonce), {}, /*own_process_group=*/true},
        [drain = spawned.drain](shell::ChildEvent event) { drain->take(std::move(event)); });
    if (!child) return std::unexpected("Failed to spawn engine sidecar: " + child.error().message);
    startup_mark("sidecar: spawned");
    spawned.child.child = *child;
    return spawned;
}

// The spawn made known, under startup_cs: its console line and the stored child. The line comes
// before anything the child wrote, which the drain holds until its log is attached: a child
// spawned early has usually written its first lines by then.
void publish_spawn(const SupervisorSetup& setup, const std::string& base, const Spawned& spawned) {
    setup.console.out(
        fmt::format("[sonmerith] engine sidecar spawned for {} (pid: {})", base, spawned.child.child->pid()));
    setup.process->store(spawned.child);
    startup_mark("sidecar: spawn line written");
}

// The child's log, opened once startup_cs is released: a file system that makes the opening wait
// must not hold the exit path. Until it is attached the drain holds the child's lines, its end
// included, and an exit path that took the child meanwhile sees it end right after.
void attach_log(const SupervisorSetup& setup, int port, const Spawned& spawned) {
    spawned.drain->attach_log(SidecarLog::open_for_spawn(setup.data_dir / "runtime", port, spawned.child.child->pid(),
                                                         setup.timings.sidecar_log_rotate_bytes, setup.console.err));
}

// Stops a child that was never made known: no line, no log.
void stop_quietly(const Spawned& spawned, const ShellTimings& timings, hal::TimeSource& time) {
    spawned.drain->discard();
    terminate_engine_child(spawned.child, timings, time);
}

// Real time, for the early start, which runs before the audio platform is opened and must not
// be the first to reach it.
class SteadyTime final : public hal::TimeSource {
public:
    std::uint64_t now_ns() override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void sleep_until_ns(std::uint64_t host_ns) override {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(host_ns)));
    }
};

}  // namespace

// What the early start found: the ports it skipped, then at most one attempt.
struct EarlySidecar::Outcome {
    std::vector<int> skipped_ports;
    // The port of the attempt; absent when every port had a listener.
    std::optional<int> port;
    std::expected<std::string, std::string> nonce = std::unexpected(std::string());
    std::optional<std::expected<Spawned, std::string>> attempt;
};

std::shared_ptr<EarlySidecar> EarlySidecar::start(
    ShellTimings timings, Console console,
    std::function<std::expected<std::filesystem::path, std::string>()> resource_dir) {
    auto early = std::shared_ptr<EarlySidecar>(new EarlySidecar());
    early->timings_ = timings;
    early->thread_ = std::thread([early = early.get(), timings, console = std::move(console),
                                  resource_dir = std::move(resource_dir)] {
        startup_mark("sidecar: early start begins");
        auto outcome = std::make_unique<Outcome>();
        for (int port = timings.first_port; port <= timings.last_port; ++port) {
            if (!std::holds_alternative<HealthNoAnswer>(fetch_health(base_for(port), timings.health_request_timeout))) {
                outcome->skipped_ports.push_back(port);
                continue;
            }
            startup_mark("sidecar: port probed free");
            outcome->port = port;
            outcome->nonce = make_nonce();
            outcome->attempt = spawn_quietly(resource_dir, console, port, outcome->nonce);
            break;
        }
        early->outcome_ = std::move(outcome);
    });
    return early;
}

EarlySidecar::~EarlySidecar() {
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<EarlySidecar::Outcome> EarlySidecar::take() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
    return std::move(outcome_);
}

void EarlySidecar::discard() {
    std::unique_ptr<Outcome> outcome = take();
    if (!outcome || !outcome->attempt || !*outcome->attempt) return;
    SteadyTime time;
    stop_quietly(**outcome->attempt, timings_, time);
}

void engine_startup(const SupervisorSetup& setup, EarlySidecar* early) {
    startup_mark("sidecar: thread begins");
    const ShellTimings& timings = setup.timings;
    bool first_child = true;
    std::unique_ptr<EarlySidecar::Outcome> head = early != nullptr ? early->take() : nullptr;
    if (early != nullptr && !head) return abandon(setup);  // the program ended before the set-up step
    // The early start's attempt is used as it is; whatever it did not show is shown here, in
    // the order a start without it shows it.
    auto stop_head = [&] {
        if (head && head->attempt && *head->attempt) stop_quietly(**head->attempt, timings, *setup.time);
    };
    std::size_t skipped_shown = 0;
    for (int port = timings.first_port; port <= timings.last_port; ++port) {
        if (setup.lifecycle->shutting_down.load()) {
            stop_head();
            return abandon(setup);
        }
        const std::string base = base_for(port);
        // The early start skipped the ports before its attempt, in this order.
        if (head && skipped_shown < head->skipped_ports.size() && head->skipped_ports[skipped_shown] == port) {
            ++skipped_shown;
            setup.console.err(fmt::format(
                "[sonmerith] port {} already has a listener (stale engine or another service) \u2014 skipping", port));
            continue;
        }
        std::optional<std::expected<Spawned, std::string>> attempt;
        std::expected<std::string, std::string> nonce = std::unexpected(std::string());
        if (head && head->port == port) {
            attempt = std::move(head->attempt);
            nonce = head->nonce;
            head.reset();
        } else {
            head.reset();
            if (!std::holds_alternative<HealthNoAnswer>(fetch_health(base, timings.health_request_timeout))) {
                setup.console.err(fmt::format(
                    "[sonmerith] port {} already has a listener (stale engine or another service) \u2014 skipping",
                    port));
                continue;
            }
            startup_mark("sidecar: port probed free");
            nonce = make_nonce();
        }
        Spawned started;
        {
            std::unique_lock startup_cs(setup.lifecycle->startup_cs);
            if (setup.lifecycle->shutting_down.load()) {
                if (attempt && *attempt) stop_quietly(**attempt, timings, *setup.time);
                return abandon(setup);
            }
            if (!attempt) attempt = spawn_quietly(setup.resource_dir, setup.console, port, nonce);
            if (!*attempt) {
                startup_cs.unlock();
                return start_failure(setup, attempt->error());
            }
            started = std::move(**attempt);
            publish_spawn(setup, base, started);
        }
        attach_log(setup, port, started);

        const auto wait = first_child ? timings.first_health_wait : timings.later_health_wait;
        const HealthWaitResult result = wait_for_health(setup, started.child, base, *nonce, port, wait);
        if (result.outcome == WaitOutcome::Healthy) {
            setup.url->set(base);
            setup.ready->ready.store(true);
            emit(setup, "engine-ready", base);
            // The version is the sidecar's text: shown as its relayed lines are, so that it can
            // neither break the line nor pass for another one nor act on a terminal.
            setup.console.out(fmt::format("[sonmerith] engine healthy on {} (nonce verified, version {})", base,
                                          relayed_text(result.version)));
            startup_mark("sidecar: nonce verified");
            return;
        }
        {
            std::lock_guard startup_cs(setup.lifecycle->startup_cs);
            if (auto taken = setup.process->take()) terminate_engine_child(*taken, timings, *setup.time);
        }
        if (setup.lifecycle->shutting_down.load()) return abandon(setup);
        first_child = false;
    }
    setup.console.err(
        fmt::format("[sonmerith] engine failed to start on ports {}-{}", timings.first_port, timings.last_port));
    emit(setup, "engine-error",
         fmt::format("Engine failed to start on ports {}-{}. Quit stale Sonmerith engine processes (pkill -f "
                     "sonmerith-engine) and relaunch.",
                     timings.first_port, timings.last_port));
}

}  // namespace sonmerith::app
