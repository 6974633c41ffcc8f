#pragma once

// The program on the headless shell, in the test's process: the running audio platform of a
// rig file in a home of the test's own, the real test sidecar found through a resource
// directory of the test's own, console lines captured, and timings shrunk.

#include "sonmerith/app/program.hpp"
#include "sonmerith/app/sidecar_executable.hpp"
#include "sonmerith/app_config/app_context.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/core/systemwide_state.hpp"
#include "sonmerith/pluginhost/running_platform.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/child_runner.hpp"
#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/systemwide_rig.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::app::test {

using namespace std::chrono_literals;
using shell::Json;
using sonmerith::testing::ScopedEnv;
using sonmerith::testing::TempDir;

// A safety limit for waits on real processes: a hang fails the test, nothing is timed by it.
inline constexpr auto kSafetyLimit = 60s;

// Console lines kept in order, with a wait for one to arrive.
class CapturedConsole {
public:
    Console console() {
        return Console{[this](std::string_view line) { add("out", line); },
                       [this](std::string_view line) { add("err", line); }};
    }
    // Every line so far, "out: …" or "err: …".
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The first line (with its stream prefix) that contains `part`, waiting for it.
    std::optional<std::string> wait_for(const std::string& part) {
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, kSafetyLimit, [&] {
            for (const std::string& line : lines_) {
                if (line.find(part) != std::string::npos) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t count(const std::string& part) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const std::string& line : lines_) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    bool has(const std::string& exact) const {
        std::lock_guard lock(mutex_);
        for (const std::string& line : lines_) {
            if (line == exact) return true;
        }
        return false;
    }

private:
    void add(const char* stream, std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(stream) + ": " + std::string(line));
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A helper process of the test (the foreign server, a hand-started sidecar) that lives until
// the test ends; its standard input closing ends it.
class HelperProcess {
public:
    HelperProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env,
                  std::string ready_line) {
        auto ready = std::make_shared<std::promise<void>>();
        auto told = std::make_shared<bool>(false);
        auto started = shell::spawn_child(
            shell::ChildCommand{argv.front(), {argv.begin() + 1, argv.end()}, std::move(env), {}},
            [ready, told, ready_line](shell::ChildEvent event) {
                const auto* line = std::get_if<shell::ChildStdoutLine>(&event);
                const bool ends = std::holds_alternative<shell::ChildTerminated>(event);
                if (!*told && (ends || (line != nullptr && line->bytes.find(ready_line) != std::string::npos))) {
                    *told = true;
                    ready->set_value();
                }
            });
        if (!started) {
            ADD_FAILURE() << started.error().message;
            return;
        }
        child_ = *started;
        EXPECT_EQ(ready->get_future().wait_for(kSafetyLimit), std::future_status::ready);
        EXPECT_FALSE(child_->reaped()) << argv.front() << " ended before it was ready";
    }
    ~HelperProcess() {
        if (!child_) return;
        (void)child_->kill();
        for (int i = 0; i < 2000 && !child_->reaped(); ++i) std::this_thread::sleep_for(5ms);
    }

private:
    std::shared_ptr<shell::Child> child_;
};

// The foreign server holding `ports` ("8002" or "8002-8011").
inline std::unique_ptr<HelperProcess> hold_ports(const std::string& ports) {
    return std::make_unique<HelperProcess>(
        std::vector<std::string>{"/usr/bin/python3", SONMERITH_FOREIGN_SERVER_SCRIPT, "--ports", ports},
        std::vector<std::pair<std::string, std::string>>{}, "LISTENING " + ports.substr(ports.rfind('-') + 1));
}

// The previous run (of the data directory under HOME) left correction on with "warm" on usb
// 3/4, and the sidecar recorded it as last active: the start-up pass engages it again.
inline void arrange_engaged_last_time(bool auto_revert) {
    const auto data_dir = audio::sonmerith_base_dir();
    std::filesystem::create_directories(audio::default_profiles_dir(data_dir));
    std::vector<float> warm;
    for (int level = 1; level <= 10; ++level) warm.push_back(static_cast<float>(level) / 20);
    sonmerith::testing::write_gain_profile(audio::default_profiles_dir(data_dir) / "warm.sonmerith", warm);
    core::SystemwideSettings settings;
    settings.state.enabled = true;
    settings.state.active_profile = "warm";
    settings.state.current_output = core::OutputSel{"usb", 2, 3};
    settings.state.auto_revert = auto_revert;
    settings.profile_outputs["warm"] = core::ProfileOutput::from_output_sel({"usb", 2, 3});
    ASSERT_TRUE(audio::NativeEffects::from_env().save_settings(settings).has_value());
    std::filesystem::create_directories(data_dir / "runtime");
    std::ofstream(data_dir / "runtime" / "last_active.json")
        << Json{{"intensity", 5}, {"profile", "warm.sonmerith"}, {"schema_version", 1}, {"ts_epoch_ms", 0}}.dump();
}

// The default output as the rig's state file records it for every process on that rig.
inline std::string recorded_default_output(const std::filesystem::path& rig_file) {
    std::ifstream in(rig_file.string() + ".state");
    const Json state = Json::parse(in, nullptr, false);
    return state.is_object() && state.contains("default_output") && state["default_output"].is_string()
               ? state["default_output"].get<std::string>()
               : "";
}

// The rig of the program suites: a built-in output (the default) and a USB interface.
inline void write_rig(const std::filesystem::path& rig_file) {
    std::ofstream(rig_file) << Json{{"devices", Json::array({Json{{"uid", "builtin.out"},
                                                                  {"name", "Built-in Output"},
                                                                  {"outputs", {2}},
                                                                  {"transport", "built_in"}},
                                                             Json{{"uid", "usb"},
                                                                  {"name", "USB Audio"},
                                                                  {"inputs", {2}},
                                                                  {"outputs", {4}},
                                                                  {"transport", "usb"}}})},
                                    {"default_output", "builtin.out"}}
                                   .dump();
}

// Waits until nothing listens on the sidecar's ports any more: a sidecar whose program was
// killed ends once its input closes, a moment later. Fails the test when one stays.
inline void expect_sidecar_ports_free() {
    for (int port = 8002; port <= 8011; ++port) {
        bool free = false;
        for (int attempt = 0; attempt < 2000 && !free; ++attempt) {
            const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            free = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
            ::close(probe);
            if (!free) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(free) << "port " << port << " is held by a process outside this test";
    }
}

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        expect_sidecar_ports_free();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir / "runtime");
        std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
        write_rig(rig_file);
        // The program finds the sidecar where it is installed: R/binaries/{tree}/sonmerith-engine.
        const auto tree = resources / "binaries" / std::string(kSidecarTreeX86_64);
        std::filesystem::create_directories(tree);
        std::filesystem::copy_file(SONMERITH_SIDECAR_LAUNCHER, tree / "sonmerith-engine");
        std::filesystem::permissions(tree / "sonmerith-engine", std::filesystem::perms::owner_all);
        const auto aarch = resources / "binaries" / std::string(kSidecarTreeAarch64);
        std::filesystem::create_directories(aarch);
        std::filesystem::copy_file(SONMERITH_SIDECAR_LAUNCHER, aarch / "sonmerith-engine");
        std::filesystem::permissions(aarch / "sonmerith-engine", std::filesystem::perms::owner_all);

        timings.first_health_wait = 20s;
        timings.later_health_wait = 20s;
        timings.health_poll_interval = 20ms;
        timings.termination_check_interval = 20ms;
        timings.fallback_tries = 500;
        timings.fallback_interval = 20ms;
        timings.exit_executor_wait = 300ms;
        timings.exit_executor_retry = 10ms;
    }

    ~ProgramTest() override {
        stop();
        page_.reset();
        program_.reset();
        shell_.reset();
        runtime_.reset();
        platform_.reset();
    }

    // Opens the platform and starts the program with `arguments` after the program name.
    void start(std::vector<std::string> arguments = {}) {
        platform_ = pluginhost::open_running_audio_platform();
        auto config = app_config::build_app_context({});
        ASSERT_TRUE(config.has_value());
        arguments.insert(arguments.begin(), "sonmerith");
        shell_ = std::make_unique<shell::headless::HeadlessShell>(std::move(*config), std::move(arguments));
        runtime_ = std::make_unique<runtime::Runtime>();
        ProgramOptions options;
        options.timings = timings;
        options.console = console.console();
        options.resource_dir = [r = resources]() -> std::expected<std::filesystem::path, std::string> { return r; };
        options.tray_setup = tray_setup;
        options.network = network;
        options.early_sidecar = early_sidecar;
        program_ = std::make_unique<Program>(std::move(options), *shell_, *runtime_);
        shell_->start(program_->hooks());
    }

    // The desktop quits the program (the tray's Quit, SIGTERM); waits for the loop's end.
    int quit() {
        if (!shell_ || stopped_) return -1;
        stopped_ = true;
        shell_->driver().quit();
        return shell_->wait();
    }
    void stop() { (void)quit(); }

    shell::headless::Driver& driver() { return shell_->driver(); }
    shell::Shell& shell() { return *shell_; }
    hal::sim::System& system() { return platform_->system(); }

    std::shared_ptr<shell::headless::Page> page() {
        if (!page_) page_ = driver().open_page("main");
        return page_;
    }
    Json invoke(const std::string& command) {
        auto answer = page()->invoke(command);
        EXPECT_TRUE(answer.has_value());
        return answer ? answer->value : Json();
    }

    // The events "engine-ready" and "engine-error" a page has received once one has come.
    std::vector<std::pair<std::string, Json>> wait_startup_outcome() {
        auto startup = driver().emitted();
        for (int i = 0; i < 6000; ++i) {
            startup.clear();
            for (auto& emitted : driver().emitted()) {
                if (emitted.first == "engine-ready" || emitted.first == "engine-error") startup.push_back(emitted);
            }
            if (!startup.empty()) break;
            std::this_thread::sleep_for(10ms);
        }
        return startup;
    }

    std::string log_text(const char* name = "engine-sidecar.log") const {
        std::ifstream in(home / "Library" / "Application Support" / "Sonmerith" / "runtime" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir dir{"sonmerith-app"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path rig_file = dir / "rig.json";
    std::filesystem::path resources = dir / "resources";
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv data_env{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv cache_env{"XDG_CACHE_HOME", (dir / "cache").string()};
    ScopedEnv rig_env{"SONMERITH_SIM_AUDIO", rig_file.string()};
    ScopedEnv switch_env{"SONMERITH_SYSTEMWIDE", "1"};
    ScopedEnv fallback_env{"SONMERITH_DEV_FALLBACK", std::nullopt};
    ScopedEnv mode_env{"SONMERITH_TEST_SIDECAR", std::nullopt};
    ScopedEnv delay_env{"SONMERITH_TEST_SIDECAR_DELAY_S", std::nullopt};
    ShellTimings timings;
    std::function<void(shell::Shell&)> tray_setup;
    commands::NetworkSettings network = commands::NetworkSettings::built_in();
    CapturedConsole console;
    // A sidecar started before start(), as the executable starts it at its entry.
    std::shared_ptr<EarlySidecar> early_sidecar;

private:
    std::unique_ptr<pluginhost::RunningAudioPlatform> platform_;
    std::unique_ptr<shell::headless::HeadlessShell> shell_;
    std::unique_ptr<runtime::Runtime> runtime_;
    std::unique_ptr<Program> program_;
    std::shared_ptr<shell::headless::Page> page_;
    bool stopped_ = false;
};

}  // namespace sonmerith::app::test
