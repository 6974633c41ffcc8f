#include "sonmerith/testing/command_harness.hpp"

#include "sonmerith/app_config/app_context.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/commands/systemwide_startup.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/running_platform.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sonmerith::testing {
namespace {

using shell::Json;

// The events a page of the program listens to and the harness prints.
constexpr const char* kPrintedEvents[] = {"engine-ready", "engine-error"};

}  // namespace

std::expected<HarnessOptions, std::string> parse_harness_options(std::span<const std::string_view> arguments) {
    HarnessOptions options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        std::optional<std::string>* text = nullptr;
        if (name == "--mirror-url") {
            text = &options.mirror_url;
        } else if (name == "--manifest-url") {
            text = &options.manifest_url;
        } else if (name != "--extra-ca") {
            return std::unexpected(fmt::format("unknown option {}", name));
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            return std::unexpected(fmt::format("{} needs a value", name));
        }
        if (text != nullptr) {
            *text = std::string(arguments[i + 1]);
        } else {
            options.extra_ca = std::filesystem::path(arguments[i + 1]);
        }
    }
    return options;
}

struct CommandHarness::Impl {
    Impl(HarnessOutput out, HarnessOptions options) : output(std::move(out)) {
        // As the program's entry does: correction is on unless the environment says otherwise.
        if (std::getenv("SONMERITH_SYSTEMWIDE") == nullptr) ::setenv("SONMERITH_SYSTEMWIDE", "1", 1);
        platform = pluginhost::open_running_audio_platform();
        for (const std::string& problem : platform->problems()) {
            std::fprintf(stderr, "[sonmerith harness] %s\n", problem.c_str());
        }
        runtime = std::make_unique<runtime::Runtime>();
        // The program's own configuration, so that the page's event listening is granted as
        // in the program.
        auto config = app_config::build_app_context({});
        if (!config) std::fprintf(stderr, "[sonmerith harness] %s\n", config.error().message.c_str());
        shell = std::make_unique<shell::headless::HeadlessShell>(config ? std::move(*config) : shell::AppConfig{},
                                                                 std::vector<std::string>{"sonmerith-command-harness"});
        context = std::make_shared<commands::CommandContext>(
            commands::CommandContext{*runtime, shell->state(), [this] { throw_if_told(); }});
        if (options.mirror_url) context->network.mirror_url = *options.mirror_url;
        if (options.manifest_url) context->network.manifest_url = *options.manifest_url;
        if (options.extra_ca) context->network.extra_ca_file = *options.extra_ca;
        handle =
            std::make_shared<commands::SystemwideHandle>(commands::Executor::load(audio::NativeEffects::from_env(), 5));
        shell::ShellHooks hooks;
        hooks.invoke = commands::make_invoke_handler(context);
        hooks.setup = [this](shell::Shell& s) {
            s.state().manage(engine_ready);
            s.state().manage(engine_url);
            s.state().manage(handle);
        };
        shell->start(std::move(hooks));
        // The program starts this pass on a thread of its own; the harness lets it finish
        // first, so that every script starts from the state it leaves.
        commands::systemwide_startup(*handle, audio::sonmerith_base_dir());
        page = shell->driver().open_page("main");
        for (const char* event : kPrintedEvents) {
            if (auto id = page->listen(event)) listeners.push_back({event, *id, 0});
        }
    }

    ~Impl() {
        wait_for_calls();
        page.reset();
        shell.reset();
        runtime.reset();
        exit_path();
        platform.reset();
    }

    // The program's exit: correction turned off when the user wants that, then whatever
    // still runs is stopped so that no audio thread outlives the platform.
    void exit_path() {
        {
            commands::ExecutorGuard guard = commands::lock_anyway(*handle);
            if (guard->controller().state().auto_revert && guard->running()) (void)guard->disable();
        }
        audio::stop_systemwide();
    }

    void print(const Json& line) {
        const std::string text = line.dump();
        std::lock_guard lock(output_mutex);
        output(text);
    }

    void throw_if_told() {
        std::optional<std::string> failure;
        {
            std::lock_guard lock(fail_mutex);
            failure = std::exchange(fail_next, std::nullopt);
        }
        if (failure) throw std::runtime_error(*failure);
    }

    void wait_for_calls() {
        std::vector<std::thread> waiting;
        {
            std::lock_guard lock(calls_mutex);
            waiting.swap(waiters);
        }
        for (std::thread& waiter : waiting) waiter.join();
    }

    void call(const Json& request) {
        const Json id = request.contains("id") ? request["id"] : Json(nullptr);
        if (!request["cmd"].is_string()) {
            print(Json{{"id", id}, {"err", "\"cmd\" must be a string"}});
            return;
        }
        Json args = request.contains("args") ? request["args"] : Json::object();
        const std::uint64_t call_id = page->call(request["cmd"].get<std::string>(), std::move(args));
        auto answer = [this, id, call_id] {
            std::optional<shell::Answer> answered = page->wait_answer(call_id);
            if (!answered) {
                print(Json{{"id", id}, {"err", "the call was not answered"}});
            } else {
                print(Json{{"id", id}, {answered->ok ? "ok" : "err", answered->value}});
            }
        };
        if (request.value("async", false)) {
            std::lock_guard lock(calls_mutex);
            waiters.emplace_back(answer);
        } else {
            answer();
        }
    }

    // Prints what the page's listeners received since the last look, after waiting for one
    // more event of `awaited`.
    void print_new_events(std::string_view awaited) {
        for (Listener& listener : listeners) {
            const std::vector<Json> events = listener.event == awaited
                                                 ? page->wait_events(listener.id, listener.printed + 1)
                                                 : page->events(listener.id);
            for (; listener.printed < events.size(); ++listener.printed) {
                print(Json{{"event", listener.event}, {"payload", events[listener.printed]}});
            }
        }
    }

    std::optional<hal::ObjectId> device(const Json& action) {
        if (!action["uid"].is_string()) return std::nullopt;
        return platform->system().find_device(action["uid"].get<std::string>());
    }

    // Answers the error text of a refused action, or nothing.
    std::optional<std::string> act(const std::string& name, const Json& action) {
        if (name == "unplug" || name == "outside_rate" || name == "outside_default") {
            const std::optional<hal::ObjectId> id = device(action);
            if (!id) return "no device with that \"uid\"";
            if (name == "unplug") {
                platform->system().unplug(*id);
            } else if (name == "outside_default") {
                platform->system().set_default_output_from_outside(*id);
            } else {
                if (!action["rate"].is_number()) return "\"rate\" must be a number";
                platform->system().change_rate_from_outside(*id, action["rate"].get<double>());
            }
            platform->system().flush_notifications();
            return std::nullopt;
        }
        if (name == "poison_lock") {
            try {
                auto guard = handle->mutex().lock_anyway();
                throw std::runtime_error("a holder failed");
            } catch (const std::runtime_error&) {
            }
            return std::nullopt;
        }
        if (name == "fail_next_body") {
            if (!action["text"].is_string()) return "\"text\" must be a string";
            std::lock_guard lock(fail_mutex);
            fail_next = action["text"].get<std::string>();
            return std::nullopt;
        }
        if (name == "engine_ready") {
            if (!action["url"].is_string()) return "\"url\" must be a string";
            const std::string url = action["url"].get<std::string>();
            engine_url->set(url);
            engine_ready->ready = true;
            if (auto emitted = shell->emit("engine-ready", Json(url)); !emitted) return emitted.error().message;
            print_new_events("engine-ready");
            return std::nullopt;
        }
        if (name == "sleep_ms") {
            if (!action["ms"].is_number_unsigned()) return "\"ms\" must be a whole number";
            std::this_thread::sleep_for(std::chrono::milliseconds(action["ms"].get<std::uint64_t>()));
            return std::nullopt;
        }
        return "unknown harness action";
    }

    void handle_line(std::string_view line) {
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
        Json request;
        try {
            request = Json::parse(line);
        } catch (const std::exception& error) {
            print(Json{{"err", fmt::format("not a JSON line: {}", error.what())}});
            return;
        }
        if (!request.is_object()) {
            print(Json{{"err", "not a JSON object"}});
        } else if (request.contains("harness")) {
            const std::string name = request["harness"].is_string() ? request["harness"].get<std::string>() : "";
            if (std::optional<std::string> refused = act(name, request)) {
                print(Json{{"harness", request["harness"]}, {"err", *refused}});
            } else {
                print(Json{{"harness", name}, {"ok", true}});
            }
        } else if (request.contains("cmd")) {
            call(request);
        } else {
            print(Json{{"err", "neither \"cmd\" nor \"harness\""}});
        }
    }

    HarnessOutput output;
    std::mutex output_mutex;
    std::unique_ptr<pluginhost::RunningAudioPlatform> platform;
    std::unique_ptr<runtime::Runtime> runtime;
    std::unique_ptr<shell::headless::HeadlessShell> shell;
    std::shared_ptr<commands::CommandContext> context;
    std::shared_ptr<commands::EngineReady> engine_ready = std::make_shared<commands::EngineReady>();
    std::shared_ptr<commands::EngineUrl> engine_url = std::make_shared<commands::EngineUrl>();
    std::shared_ptr<commands::SystemwideHandle> handle;
    std::shared_ptr<shell::headless::Page> page;
    struct Listener {
        std::string event;
        std::uint64_t id = 0;
        std::size_t printed = 0;
    };
    std::vector<Listener> listeners;
    std::mutex fail_mutex;
    std::optional<std::string> fail_next;
    std::mutex calls_mutex;
    std::vector<std::thread> waiters;
};

CommandHarness::CommandHarness(HarnessOutput output, HarnessOptions options)
    : impl_(std::make_unique<Impl>(std::move(output), std::move(options))) {}

CommandHarness::~CommandHarness() = default;

void CommandHarness::handle_line(std::string_view line) { impl_->handle_line(line); }

void CommandHarness::wait_for_calls() { impl_->wait_for_calls(); }

int run_command_harness(std::istream& in, HarnessOutput output, HarnessOptions options) {
    CommandHarness harness(std::move(output), std::move(options));
    std::string line;
    while (std::getline(in, line)) harness.handle_line(line);
    harness.wait_for_calls();
    return 0;
}

}  // namespace sonmerith::testing
