/*
 * Runs the program's commands behind a headless shell and turns each JSON input line into a
 * command call or a test action. CommandHarness forwards to Impl, whose constructor builds the
 * platform, runtime, shell and executor, runs the start-up pass and opens the page. handle_line
 * then sends a "cmd" line to call and a "harness" line to act. Output comes from several threads
 * (the input thread, one waiter per asynchronous call, and a watcher for channel messages and save
 * panels), so it all passes through print and its lock. Teardown ends the waiters and the watcher
 * before the objects they use.
 */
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
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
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

// Reads the arguments in pairs, so i always stands on a name. An unknown name is refused before
// its value is looked at, and a missing or empty value is an error: "--mirror-url" alone has i + 1
// = 1, not below the size 1. A value is taken as it stands, even when it looks like an option, and
// a repeated option keeps its last value.
std::expected<HarnessOptions, std::string> parse_harness_options(std::span<const std::string_view> arguments) {
    HarnessOptions options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string_view name = arguments[i];
        // Stays null for "--extra-ca" alone, whose value is stored as a path and not as text.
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

// Input lines are handled one at a time on the caller's thread, so `listeners` and `reply` have no
// lock. What waiters, the watcher or command bodies also touch has a mutex of its own.
// print_page_news holds news_mutex while it takes channels_mutex and later output_mutex; code that
// holds one of those two must not call it.
struct CommandHarness::Impl {
    Impl(HarnessOutput out, HarnessOptions options) : output(std::move(out)) {
        // As the program's entry does: correction is on unless the environment says otherwise.
        if (std::getenv("SONMERITH_SYSTEMWIDE") == nullptr) ::setenv("SONMERITH_SYSTEMWIDE", "1", 1);
        platform = pluginhost::open_running_audio_platform();
        // Problems of the platform, and a configuration that cannot be built further down, are
        // told on standard error only. Set-up goes on, in the second case with a default
        // configuration.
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
        // The context carries throw_if_told as a hook bound to this object, so no command body may
        // still run when the object goes.
        context = std::make_shared<commands::CommandContext>(
            commands::CommandContext{*runtime, shell->state(), [this] { throw_if_told(); }, shell.get()});
        // Set before the shell starts, so no call can see the addresses that the options replace.
        if (options.mirror_url) context->network.mirror_url = *options.mirror_url;
        if (options.manifest_url) context->network.manifest_url = *options.manifest_url;
        if (options.extra_ca) context->network.extra_ca_file = *options.extra_ca;
        handle =
            std::make_shared<commands::SystemwideHandle>(commands::Executor::load(audio::NativeEffects::from_env(), 5));
        // The set-up hook registers the same shared objects that the members hold. An action such
        // as engine_ready therefore changes exactly the state the commands read.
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
        // Listening starts before the first input line is handled, so no event caused by a script
        // is missed. An event whose listening is refused gets no entry and is not printed.
        for (const char* event : kPrintedEvents) {
            if (auto id = page->listen(event)) listeners.push_back({event, *id, 0});
        }
        // Channel messages and save panels are printed as they come, not only next to answers.
        watcher = std::jthread([this](std::stop_token stop) {
            // This mutex guards nothing; the condition variable needs one to wait on. The
            // predicate is always false, so each wait ends after 5 ms or as soon as a stop is
            // requested, which keeps the join in ~Impl short.
            std::mutex idle;
            std::condition_variable_any tick;
            std::unique_lock lock(idle);
            while (!stop.stop_requested()) {
                print_page_news();
                tick.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; });
            }
        });
    }

    // The order matters. Waiters use the page, so they are joined first; assigning an empty
    // jthread then stops and joins the watcher, and one last look prints what came after its final
    // round. Page, shell and runtime go next. exit_path still needs the executor and the platform,
    // so it runs before the platform is released; the members' own destruction order could not fit
    // it in between.
    ~Impl() {
        wait_for_calls();
        watcher = {};
        print_page_news();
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
            // The block releases the executor's lock before stop_systemwide is called. Correction
            // is turned off only when auto_revert is set and it is running, and the result is
            // dropped because no caller is left to receive it.
            commands::ExecutorGuard guard = commands::lock_anyway(*handle);
            if (guard->controller().state().auto_revert && guard->running()) (void)guard->disable();
        }
        audio::stop_systemwide();
    }

    // The text is built outside the lock, but the output function runs inside it, so lines from
    // different threads cannot mix. An output function that called back into the harness and
    // printed would deadlock.
    void print(const Json& line) {
        const std::string text = line.dump();
        std::lock_guard lock(output_mutex);
        output(text);
    }

    // Takes the text and clears it in one step under the lock, so that of two bodies running at
    // once just one fails. The throw comes after the lock is released; with no text set, nothing
    // happens.
    void throw_if_told() {
        std::optional<std::string> failure;
        {
            std::lock_guard lock(fail_mutex);
            failure = std::exchange(fail_next, std::nullopt);
        }
        if (failure) throw std::runtime_error(*failure);
    }

    // Joins the threads of the asynchronous calls; the others were answered before handle_line
    // returned. The list is swapped out first so that calls_mutex is not held during the joins. A
    // second call, as from ~Impl after run_command_harness, finds an empty list and returns at
    // once.
    void wait_for_calls() {
        std::vector<std::thread> waiting;
        {
            std::lock_guard lock(calls_mutex);
            waiting.swap(waiters);
        }
        for (std::thread& waiter : waiting) waiter.join();
    }

    // Prints what reached the page besides answers since the last look: each channel's new
    // messages as {"channel":name,"message":…}, each new save panel's configuration as
    // {"save_panel":{"name":…,"filter":…|null,"extensions":[…]}}. One printer at a time, so
    // each channel's messages keep their order.
    void print_page_news() {
        // Held to the end of the look, printing included. The watcher and an answering thread
        // share the counts below, and without the lock both could print the same message.
        std::lock_guard lock(news_mutex);
        // Names and ids are copied so that channels_mutex is free again before the page is asked
        // and lines are printed.
        std::vector<std::pair<std::string, std::uint64_t>> known;
        {
            std::lock_guard channels_lock(channels_mutex);
            for (const auto& [name, channel] : channels) known.emplace_back(name, channel.id);
        }
        for (const auto& [name, channel_id] : known) {
            const std::vector<Json> messages = page->channel_messages(channel_id);
            // The count belongs to the channel's id, not its name, so a reused name starts again
            // at 0. With 3 messages and a count of 1, the loop prints those at index 1 and 2 and
            // leaves 3.
            std::size_t& printed = printed_messages[channel_id];
            for (; printed < messages.size(); ++printed) {
                print(Json{{"channel", name}, {"message", messages[printed]}});
            }
        }
        const std::vector<shell::SavePanelRequest> panels = shell->driver().save_panel_requests();
        for (; printed_panels < panels.size(); ++printed_panels) {
            const shell::SavePanelRequest& panel = panels[printed_panels];
            Json extensions = Json::array();
            if (panel.filter) {
                for (const std::string& extension : panel.filter->extensions) extensions.push_back(extension);
            }
            print(Json{{"save_panel",
                        {{"name", panel.preset_name},
                         {"filter", panel.filter ? Json(panel.filter->name) : Json(nullptr)},
                         {"extensions", extensions}}}});
        }
    }

    // Replaces each argument written {"harness_channel":name} by a new channel of the page; a
    // name used before names a new channel from now on.
    void open_named_channels(Json& args) {
        if (!args.is_object()) return;
        // `value` refers to the argument inside `args`, so the assignment below replaces it in
        // place. Only top-level arguments are looked at, and an object with a second key beside
        // "harness_channel" is passed on unchanged.
        for (auto& [key, value] : args.items()) {
            if (!value.is_object() || value.size() != 1 || !value.contains("harness_channel") ||
                !value["harness_channel"].is_string()) {
                continue;
            }
            const std::string name = value["harness_channel"].get<std::string>();
            const std::uint64_t channel_id = page->new_channel();
            {
                // The name is entered before the call is made, so that even the first message on
                // the channel can be printed under it.
                std::lock_guard lock(channels_mutex);
                channels.insert_or_assign(name, NamedChannel{channel_id});
            }
            value = shell::headless::Page::channel_argument(channel_id);
        }
    }

    // Makes the call through the page and prints its answer, here or on a waiter thread. The "id"
    // is echoed as it came, whatever its JSON type, or as null when absent. Asynchronous answers
    // print in the order they finish, so a script matches them by id.
    void call(Json& request) {
        const Json id = request.contains("id") ? request["id"] : Json(nullptr);
        if (!request["cmd"].is_string()) {
            print(Json{{"id", id}, {"err", "\"cmd\" must be a string"}});
            return;
        }
        // Taken over, not copied: a copy walks the arguments by recursion, and the page's side
        // refuses nesting past its bound only once it has them.
        Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
        open_named_channels(args);
        const std::uint64_t call_id = page->call(request["cmd"].get<std::string>(), std::move(args));
        // Captures the ids by value because a waiter thread runs this after call has returned. Its
        // use of `this` relies on ~Impl joining the waiters first.
        auto answer = [this, id, call_id] {
            std::optional<shell::Answer> answered = page->wait_answer(call_id);
            // What the call sent before it answered comes first.
            print_page_news();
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
        // Only the awaited event is waited for: with 1 payload printed, the page is asked for 2.
        // Other events print as far as they have arrived. The input thread alone comes here, so
        // the counts need no lock.
        for (Listener& listener : listeners) {
            const std::vector<Json> events = listener.event == awaited
                                                 ? page->wait_events(listener.id, listener.printed + 1)
                                                 : page->events(listener.id);
            for (; listener.printed < events.size(); ++listener.printed) {
                print(Json{{"event", listener.event}, {"payload", events[listener.printed]}});
            }
        }
    }

    // A "uid" that is not a string and one that no device has both give an empty answer, which act
    // reports with the same text.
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
            // The change's notifications are flushed before the action is answered, so a script's
            // next line does not run ahead of them.
            platform->system().flush_notifications();
            return std::nullopt;
        }
        if (name == "poison_lock") {
            try {
                // The exception leaves the block while the guard is still held, which is how a
                // failing holder looks to the lock. The catch keeps the failure inside this
                // action.
                auto guard = handle->mutex().lock_anyway();
                throw std::runtime_error("a holder failed");
            } catch (const std::runtime_error&) {
            }
            return std::nullopt;
        }
        if (name == "fail_next_body") {
            if (!action["text"].is_string()) return "\"text\" must be a string";
            // One text is kept at a time: a second action before a body has run replaces the
            // first.
            std::lock_guard lock(fail_mutex);
            fail_next = action["text"].get<std::string>();
            return std::nullopt;
        }
        if (name == "engine_ready") {
            if (!action["url"].is_string()) return "\"url\" must be a string";
            const std::string url = action["url"].get<std::string>();
            // The address is stored before the flag, so that whoever sees the flag set also finds
            // the address. The event is then awaited and printed, which puts its line before this
            // action's "ok" line.
            engine_url->set(url);
            engine_ready->ready = true;
            if (auto emitted = shell->emit("engine-ready", Json(url)); !emitted) return emitted.error().message;
            print_new_events("engine-ready");
            return std::nullopt;
        }
        if (name == "device_cycles") {
            const std::optional<hal::ObjectId> id = device(action);
            if (!id) return "no device with that \"uid\"";
            // handle_line merges these fields into the "ok" line.
            reply["uid"] = action["uid"];
            reply["cycles"] = platform->system().counters(*id).cycles;
            return std::nullopt;
        }
        if (name == "save_panel") {
            // A missing "answer" counts as null, so the user cancels. The two reserved words are
            // compared before the general string case and therefore cannot be used as paths.
            const Json answer = action.contains("answer") ? action["answer"] : Json();
            if (answer.is_null()) {
                shell->driver().script_save_panel(shell::headless::SavePanelCancels{});
            } else if (answer == "drop") {
                shell->driver().script_save_panel(shell::headless::SavePanelNeverAnswers{});
            } else if (answer == "post_fail") {
                shell->driver().fail_next_post("the event loop refused the task");
            } else if (answer.is_string()) {
                shell->driver().script_save_panel(shell::headless::SavePanelChooses{answer.get<std::string>()});
            } else {
                return "\"answer\" must be a path, null, \"drop\" or \"post_fail\"";
            }
            return std::nullopt;
        }
        if (name == "sleep_ms") {
            // Negative numbers and fractions are refused, so 250 passes and -1 does not. The sleep
            // holds back the next input line, while the watcher and the waiters go on printing.
            if (!action["ms"].is_number_unsigned()) return "\"ms\" must be a whole number";
            std::this_thread::sleep_for(std::chrono::milliseconds(action["ms"].get<std::uint64_t>()));
            return std::nullopt;
        }
        // Also reached with an empty name, which handle_line passes when "harness" is not a
        // string.
        return "unknown harness action";
    }

    // A blank line is skipped without an answer. Text that does not parse, a value that is not an
    // object, and an object with neither key each print one "err" line and change nothing else.
    // When both keys are present, "harness" wins.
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
            // Emptied for each action, so that the fields of an earlier device_cycles do not turn
            // up in a later answer.
            reply = Json::object();
            if (std::optional<std::string> refused = act(name, request)) {
                // Echoes the value as it was written: {"harness":5} is answered with 5 and the
                // error text.
                print(Json{{"harness", request["harness"]}, {"err", *refused}});
            } else {
                Json done{{"harness", name}, {"ok", true}};
                done.update(reply);
                print(done);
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
    // One event name the page listens to. `printed` is both the number of payloads already printed
    // and the index of the next one.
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
    struct NamedChannel {
        std::uint64_t id = 0;
    };
    std::mutex channels_mutex;
    std::map<std::string, NamedChannel> channels;
    std::mutex news_mutex;
    std::map<std::uint64_t, std::size_t> printed_messages;
    std::size_t printed_panels = 0;
    Json reply = Json::object();  // what an action adds to its "ok" line (input lines come one at a time)
    std::jthread watcher;  // last: stops before the rest goes
};

CommandHarness::CommandHarness(HarnessOutput output, HarnessOptions options)
    : impl_(std::make_unique<Impl>(std::move(output), std::move(options))) {}

// Defaulted here and not in the header because unique_ptr can delete Impl only where the type is
// complete.
CommandHarness::~CommandHarness() = default;

void CommandHarness::handle_line(std::string_view line) { impl_->handle_line(line); }

void CommandHarness::wait_for_calls() { impl_->wait_for_calls(); }

// A last line without a line feed is still handled. Lines answered with "err" do not change the
// exit code, and the teardown runs when `harness` leaves the function.
int run_command_harness(std::istream& in, HarnessOutput output, HarnessOptions options) {
    CommandHarness harness(std::move(output), std::move(options));
    std::string line;
    while (std::getline(in, line)) harness.handle_line(line);
    harness.wait_for_calls();
    return 0;
}

}  // namespace sonmerith::testing
