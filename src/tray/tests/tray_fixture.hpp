#pragma once

// The tray as the program sets it up: the headless shell, the one executor over NativeEffects
// on the simulated rig with the real plug-in (manual clock), the set-up entry called from the
// shell's set-up step, and a scripted sidecar on loopback.
//
// Profiles: the tray lists data_dir/profiles; the executor loads from `profiles_dir`, the same
// folder unless a test points it elsewhere before start_tray().

#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/commands/systemwide_ops.hpp"
#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"
#include "sonmerith/testing/captured_lines.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/systemwide_rig.hpp"
#include "sonmerith/testing/temp_dir.hpp"
#include "sonmerith/tray/actions.hpp"
#include "sonmerith/tray/plugin_mismatch.hpp"
#include "sonmerith/tray/tray.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sonmerith::tray::test {

using namespace std::chrono_literals;

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The messages of the tray log, without their time stamps.
inline std::vector<std::string> log_messages(const std::filesystem::path& data_dir) {
    std::vector<std::string> messages;
    std::istringstream lines(read_file(data_dir / "runtime" / "tray.log"));
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return messages;
}

// src/tray/tests/scripted_sidecar.py as a child: answers from a script the test rewrites and
// records every request.
class ScriptedSidecar {
public:
    ScriptedSidecar() {
        const auto script = sonmerith::testing::source_dir() / "src" / "tray" / "tests" / "scripted_sidecar.py";
        const auto python = sonmerith::testing::require_tool("python3");
        script_json("{}");
        std::vector<std::string> argv{python.string(), script.string(), (dir_ / "script.json").string(),
                                      (dir_ / "requests.log").string()};
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_fd_ = to_child[1];
        std::string line;
        pollfd ready{from_child[0], POLLIN, 0};
        while (spawned == 0 && line.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) > 0) {
            char buffer[64];
            const ssize_t n = ::read(from_child[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(from_child[0]);
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "LISTENING %u", &port) != 1)
            ADD_FAILURE() << "the scripted sidecar did not start";
        port_ = port;
    }
    ~ScriptedSidecar() {
        ::close(stdin_fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ScriptedSidecar(const ScriptedSidecar&) = delete;
    ScriptedSidecar& operator=(const ScriptedSidecar&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // {"/path": {"status": …, "body": …, "delay_s": …}, …}, from the next request on.
    void script_json(std::string_view json) {
        write_file(dir_ / "script.next", json);
        std::filesystem::rename(dir_ / "script.next", dir_ / "script.json");
    }
    // The presence report with the application's and the plug-ins' profiles.
    void presence(std::string_view body) {
        nlohmann::json script = nlohmann::json::object();
        script["/api/v1/presence"] = {{"status", 200}, {"body", std::string(body)}};
        script["/api/v1/presence/last-active"] = {{"status", 200}, {"body", "{}"}};
        script_json(script.dump());
    }

    // Every request so far: {"method", "path", "content_type", "body"}.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> records;
        std::istringstream lines(read_file(dir_ / "requests.log"));
        for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
        return records;
    }

private:
    sonmerith::testing::TempDir dir_{"sonmerith-sidecar"};
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    unsigned port_ = 0;
};

// Standard-error lines of the tray, kept for the test.
using sonmerith::testing::CapturedLines;

using sonmerith::testing::gain_ladder;

class TrayTest : public ::testing::Test {
protected:
    TrayTest() {
        audio::reset_bridge_health();
        commands::clear_last_bridge_fault();
        set_action_note(std::nullopt);
        track_plugin_mismatch(NoMismatch{});
        std::filesystem::create_directories(data_dir / "profiles");
    }

    ~TrayTest() override {
        if (tray) {
            tray->wait_for_workers();
            tray->stop_watcher();
        }
        tray.reset();
        shell.reset();
        audio::stop_systemwide();
        rig.settle();
        audio::reset_bridge_health();
        commands::clear_last_bridge_fault();
        set_action_note(std::nullopt);
        track_plugin_mismatch(NoMismatch{});
    }

    void add_profile(std::string_view id, float step = 1.0f / 20) {
        sonmerith::testing::write_gain_profile(profiles_dir / (std::string(id) + ".sonmerith"), gain_ladder(step));
        if (profiles_dir != data_dir / "profiles")
            write_file(data_dir / "profiles" / (std::string(id) + ".sonmerith"), "");
    }

    // The executor, loaded as the set-up step loads it (intensity 5). Later calls reuse it.
    commands::SystemwideHandle& handle() {
        if (!handle_) {
            handle_ = std::make_shared<commands::SystemwideHandle>(commands::Executor::load(
                audio::NativeEffects{data_dir, profiles_dir, executor_lines.sink()}, 5, executor_lines.sink()));
        }
        return *handle_;
    }

    // Engages `profile` on `output` (the built-in output) at `intensity`.
    void engage(const std::string& profile, std::int32_t intensity = 5,
                core::OutputSel output = core::OutputSel{"builtin.out", 0, 1}) {
        auto status = commands::enable_op(handle(), profile, std::move(output), intensity, rig.default_output_uid());
        ASSERT_TRUE(status.has_value()) << status.error();
        rig.settle();
    }

    // Starts the shell whose set-up step registers the states and calls the tray's entry.
    void start_tray(bool watch) {
        (void)handle();
        shell =
            std::make_unique<shell::headless::HeadlessShell>(shell::AppConfig{}, std::vector<std::string>{"sonmerith"});
        shell::ShellHooks hooks;
        hooks.setup = [this, watch](shell::Shell& s) {
            s.state().manage(engine_ready);
            s.state().manage(engine_url);
            s.state().manage(handle_);
            if (before_install) before_install(s);
            TrayOptions options;
            options.data_dir = data_dir;
            options.show_main_window = [this] { ++show_window_calls; };
            options.err = err.sink();
            options.start_watcher = watch;
            tray = install_tray(s, std::move(options));
        };
        shell->start(std::move(hooks));
    }

    shell::headless::Driver& driver() { return shell->driver(); }
    std::shared_ptr<TrayContext> context() { return tray->context(); }

    // Runs the UI thread's queue empty: every apply posted so far has run.
    void flush_ui() {
        driver().run_on_ui([] {});
    }

    // A click as the desktop delivers it, then the worker's end and its refresh.
    void click(const std::string& id) {
        driver().run_on_ui([&] { on_menu_event(context(), id); });
        tray->wait_for_workers();
        flush_ui();
    }

    // The sidecar has proved itself at `base`.
    void sidecar_ready(const std::string& base) {
        engine_url->set(base);
        engine_ready->ready.store(true);
    }

    sonmerith::testing::ScopedEnv switch_on{"SONMERITH_SYSTEMWIDE", "1"};
    sonmerith::testing::ScopedEnv legacy_unset{"SONMERITH_SYSTEMWIDE_LEGACY", std::nullopt};
    sonmerith::testing::SystemwideSimRig rig;
    sonmerith::testing::TempDir home{"sonmerith-tray"};
    std::filesystem::path data_dir = home / "Sonmerith";
    std::filesystem::path profiles_dir = data_dir / "profiles";
    CapturedLines executor_lines;
    CapturedLines err;
    std::shared_ptr<commands::EngineReady> engine_ready = std::make_shared<commands::EngineReady>();
    std::shared_ptr<commands::EngineUrl> engine_url = std::make_shared<commands::EngineUrl>();
    int show_window_calls = 0;  // UI thread
    // Runs in the set-up step right before the tray's entry.
    std::function<void(shell::Shell&)> before_install;
    std::unique_ptr<shell::headless::HeadlessShell> shell;
    std::unique_ptr<Tray> tray;

private:
    std::shared_ptr<commands::SystemwideHandle> handle_;
};

}  // namespace sonmerith::tray::test
