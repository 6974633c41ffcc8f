#include "sonmerith/app/engine_supervisor.hpp"

#include "sonmerith/app/health_check.hpp"
#include "sonmerith/app/nonce.hpp"
#include "sonmerith/app/sidecar_log.hpp"
#include "sonmerith/app/sidecar_lookup.hpp"
#include "sonmerith/core/env.hpp"

#include <fmt/format.h>

#include <unistd.h>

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
        if (!attached_) {
            pending_.push_back(std::move(event));
            return;
        }
        handle(event);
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

bool EngineProcess::holds_child() const {
    std::lock_guard lock(mutex_);
    return current_.has_value();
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

void engine_startup(const SupervisorSetup& setup) {
    const ShellTimings& timings = setup.timings;
    bool first_child = true;
    for (int port = timings.first_port; port <= timings.last_port; ++port) {
        if (setup.lifecycle->shutting_down.load()) return abandon(setup);
        const std::string base = base_for(port);
        if (!std::holds_alternative<HealthNoAnswer>(fetch_health(base, timings.health_request_timeout))) {
            setup.console.err(fmt::format(
                "[sonmerith] port {} already has a listener (stale engine or another service) \u2014 skipping", port));
            continue;
        }
        auto nonce = make_nonce();
        EngineChild started{nullptr, std::make_shared<std::atomic<bool>>(false)};
        {
            std::unique_lock startup_cs(setup.lifecycle->startup_cs);
            if (setup.lifecycle->shutting_down.load()) return abandon(setup);
            if (!nonce) {
                startup_cs.unlock();
                return start_failure(setup, "Failed to spawn engine sidecar: " + nonce.error());
            }
            auto resources = setup.resource_dir();
            std::expected<std::filesystem::path, std::string> executable =
                resources ? find_sidecar_executable(*resources, build_architecture(), runs_translated())
                          : std::expected<std::filesystem::path, std::string>(std::unexpected(resources.error()));
            if (!executable) {
                startup_cs.unlock();
                return start_failure(setup, executable.error());
            }
            auto drain = std::make_shared<Drain>(setup.console, started.exited);
            // In a group of its own: a terminal's Ctrl-C reaches the program alone, whose exit
            // sequence stops the sidecar after the default output has been handed back.
            auto child = shell::spawn_child(
                shell::ChildCommand{*executable, {}, child_environment(port, *nonce), {}, /*own_process_group=*/true},
                [drain](shell::ChildEvent event) { drain->take(std::move(event)); });
            if (!child) {
                startup_cs.unlock();
                return start_failure(setup, "Failed to spawn engine sidecar: " + child.error().message);
            }
            started.child = *child;
            drain->attach_log(SidecarLog::open_for_spawn(setup.data_dir / "runtime", port, started.child->pid(),
                                                         timings.sidecar_log_rotate_bytes));
            setup.console.out(
                fmt::format("[sonmerith] engine sidecar spawned for {} (pid: {})", base, started.child->pid()));
            setup.process->store(started);
        }

        const auto wait = first_child ? timings.first_health_wait : timings.later_health_wait;
        const HealthWaitResult result = wait_for_health(setup, started, base, *nonce, port, wait);
        if (result.outcome == WaitOutcome::Healthy) {
            setup.url->set(base);
            setup.ready->ready.store(true);
            emit(setup, "engine-ready", base);
            setup.console.out(
                fmt::format("[sonmerith] engine healthy on {} (nonce verified, version {})", base, result.version));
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
