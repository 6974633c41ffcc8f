/*
 * Drives the headless shell through its driver and checks what pages, hooks and the UI thread see
 * of one another. A test builds a Harness, fills in the ShellHooks it needs and moves them into
 * start, then opens pages, posts work or clicks the tray. A page call ends in a hook or in a
 * built-in operation and comes back as an answer with `ok` and a value. Slow answers travel
 * through a runtime::Runtime while the page waits. Hooks and tasks write to test locals from other
 * threads, so results are read through atomics, a lock, or after waiting for the work to finish.
 */
#include "sonmerith/runtime/channel.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sonmerith::shell::headless {
namespace {

using namespace std::string_literals;

// A small configuration of the shell's own: one hidden window "main", a grant naming the
// operations the pages use.
AppConfig test_config() {
    AppConfig config;
    config.product_name = "Sonmerith";
    config.version = "9.8.7";
    config.identifier = "sonmerith.test";
    WindowSpec main;
    main.label = "main";
    main.title = "Test";
    main.page = "index.html";
    config.windows = {main};
    // One literal with an escaped dot, then the optional tail. The literal alone matches, and so
    // does the literal followed by a slash and a path; a longer host that merely begins with it
    // does not, because the next character has to be a slash. The dereference relies on parse
    // accepting this form.
    config.opener_scope = *OpenerScope::parse("^https://ok\\.example(/.*)?$");
    std::vector<GrantRow> rows;
    for (const char* operation :
         {"app.version", "event.listen", "event.unlisten", "shell.open", "autostart.is_enabled", "window.title"}) {
        // Each row is bound to the app's own pages and to the label `main`, so the same operation
        // is refused for a remote page or another window. `window.close` is left out on purpose of
        // the grant test, which expects its refusal.
        rows.push_back({operation, PageOrigin::AppPages, {*LabelPattern::parse("main")}});
    }
    config.grant = Grant(std::move(rows));
    return config;
}

// `driver` refers into `shell`, so `shell` has to stay declared first: members are initialised in
// declaration order.
struct Harness {
    HeadlessShell shell{test_config(), {"sonmerith"}};
    Driver& driver = shell.driver();
};

// As the desktop shell does: arguments up to 512 levels reach the handler, deeper ones (one
// more, and fifty thousand, about 100 KB of brackets) are refused with the key named and reach
// nobody.
TEST(HeadlessShellConcurrency, ArgumentsNestedPastTheBoundAreRefusedWithTheirKey) {
    Harness h;
    // Atomic because the hook increments it on the UI thread while the test thread reads it.
    std::atomic<int> reached = 0;
    ShellHooks hooks;
    // An empty return tells the shell that the hook has taken the call and that the answer comes
    // through the responder.
    hooks.invoke = [&](Invocation call) -> std::optional<Invocation> {
        ++reached;
        call.responder.resolve(Json("reached"));
        return std::nullopt;
    };
    h.shell.start(std::move(hooks));
    auto page = h.driver.open_page();
    // Only the brackets under `deep` count towards the bound: nested(2) gives
    // `{"flat":1,"deep":[[]]}`, which is two levels although the enclosing object adds a third.
    // `flat` comes first, so the refusal has to pick out the offending key and not simply the
    // first one.
    auto nested = [](std::size_t depth) {
        Json args = Json::parse(R"({"flat":1,"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
        return args;
    };
    const std::string refused = "command `probe`: argument `deep` is invalid: nested deeper than 512 levels";
    for (const auto& [depth, expected] : std::vector<std::pair<std::size_t, Answer>>{
             {512, Answer{true, "reached"}}, {513, Answer{false, refused}}, {50000, Answer{false, refused}}}) {
        auto answer = page->invoke("probe", nested(depth));
        ASSERT_TRUE(answer.has_value()) << depth;
        EXPECT_EQ(answer->ok, expected.ok) << depth;
        EXPECT_EQ(answer->value, expected.value) << depth;
    }
    // Only the 512-level call got through; both refusals were answered before the hook ran.
    EXPECT_EQ(reached.load(), 1);
}

// Covers the ways a call can end: answered inside the hook, answered later from a task, handed
// back by the hook, rejected for a bad argument, or taken and dropped. The page must get an answer
// in each case, since invoke waits for one.
TEST(HeadlessShellConcurrency, InvokeAnswersUnhandledNotFoundAndUnansweredCalls) {
    Harness h;
    std::atomic<bool> on_ui{false};
    runtime::Runtime tasks;
    ShellHooks hooks;
    hooks.invoke = [&](Invocation call) -> std::optional<Invocation> {
        on_ui = h.shell.on_ui_thread();
        if (call.command == "echo") {
            call.responder.resolve(call.args);
        } else if (call.command == "later") {
            // Answered from another thread, after the handler returned.
            tasks.spawn([call = std::make_shared<Invocation>(std::move(call))] {
                // The task's shared pointer keeps the call alive after the hook has returned, and
                // the waiting page gets its answer from here.
                call->responder.reject(Json("late failure"));
            });
        } else if (call.command == "needs_key") {
            if (!call.args.contains("output")) {
                // The refusal text is put together from the command, the key and the reason, which
                // is why the check further down can spell out the whole sentence.
                call.reject_invalid_argument("output", missing_argument_reason);
            }
        } else if (call.command == "forgets") {
            // Taken, then dropped without an answer.
        } else {
            // Handing the call back unanswered makes the shell reply with the not-found text for
            // that command name.
            return call;
        }
        return std::nullopt;
    };
    h.shell.start(std::move(hooks));
    auto page = h.driver.open_page();

    auto echoed = page->invoke("echo", Json{{"a", 1}});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_TRUE(echoed->ok);
    EXPECT_EQ(echoed->value, (Json{{"a", 1}}));
    EXPECT_TRUE(on_ui.load());

    auto late = page->invoke("later");
    ASSERT_TRUE(late.has_value());
    EXPECT_FALSE(late->ok);
    EXPECT_EQ(late->value, "late failure");

    // Names are compared exactly: a capital letter or a trailing space makes a different command,
    // and the answer quotes the name as the page sent it.
    for (const char* name : {"Echo", "echo ", "no_such_command"}) {
        auto unknown = page->invoke(name);
        ASSERT_TRUE(unknown.has_value());
        EXPECT_FALSE(unknown->ok);
        EXPECT_EQ(unknown->value, Json(not_found_text(name)));
    }

    auto invalid = page->invoke("needs_key", Json{{"other", 1}});
    ASSERT_TRUE(invalid.has_value());
    EXPECT_EQ(invalid->value, "command `needs_key`: argument `output` is invalid: missing required value");

    // The hook returned empty, so the call counted as taken, and it was destroyed without use of
    // its responder. The shell turns that into a failure instead of leaving the page waiting.
    auto forgotten = page->invoke("forgets");
    ASSERT_TRUE(forgotten.has_value());
    EXPECT_FALSE(forgotten->ok);
    EXPECT_EQ(forgotten->value, "command `forgets` ended without an answer");
}

TEST(HeadlessShellConcurrency, ChannelMessagesFromAnotherThreadArriveInOrder) {
    Harness h;
    runtime::Runtime tasks;
    ShellHooks hooks;
    hooks.invoke = [&](Invocation call) -> std::optional<Invocation> {
        // Yields either the channel or the finished refusal text, so a bad argument is rejected
        // here before any task starts.
        auto channel = channel_argument(call, "on_event");
        if (!channel) {
            call.responder.reject(Json(channel.error()));
            return std::nullopt;
        }
        // The first function does the sending away from the UI thread; the second receives its
        // result and answers the call. The channel is copied into the first and the call moved
        // into the second, so neither depends on the hook's frame, which is gone by then.
        tasks.spawn_blocking(
            [channel = *channel] {
                for (int i = 0; i < 200; ++i) {
                    if (!channel.send(Json{{"n", i}})) return false;
                }
                return true;
            },
            [call = std::make_shared<Invocation>(std::move(call))](runtime::TaskResult<bool> sent) {
                // A task that yields no value is reported as false, so the page still gets an
                // answer.
                call->responder.resolve(Json(sent.value_or(false)));
            });
        return std::nullopt;
    };
    h.shell.start(std::move(hooks));
    auto page = h.driver.open_page();
    const auto channel = page->new_channel();
    auto answer = page->invoke("stream", Json{{"on_event", Page::channel_argument(channel)}});
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(answer->value, true);
    // Waits for the count instead of assuming that all messages have arrived by the time the call
    // is answered. The size check that follows also guards the indexing in the loop.
    const auto messages = page->wait_channel_messages(channel, 200);
    ASSERT_EQ(messages.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(messages[static_cast<std::size_t>(i)]["n"], i);

    auto no_channel = page->invoke("stream", Json{{"on_event", 5}});
    ASSERT_TRUE(no_channel.has_value());
    EXPECT_EQ(no_channel->value, "command `stream`: argument `on_event` is invalid: expected a channel from the page");

    // A page that went away refuses further messages; the sender learns it.
    page->close();
    // Calls on the closed page are still answered; only sending on its channel is refused. A
    // refused send ends the loop early, so the answer carries false instead of an error.
    auto after = page->invoke("stream", Json{{"on_event", Page::channel_argument(channel)}});
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->value, false);
}

// Compares the two ways a page treats deliveries: recording them in its history, or passing them
// to a sink. One stream runs before the sink is set, so that the history has something that must
// survive untouched.
TEST(HeadlessShellConcurrency, ADeliverySinkGetsEachMessageAndEventOnceAndNothingIsKept) {
    Harness h;
    runtime::Runtime tasks;
    ShellHooks hooks;
    hooks.invoke = [&](Invocation call) -> std::optional<Invocation> {
        auto channel = channel_argument(call, "on_event");
        if (!channel) {
            call.responder.reject(Json(channel.error()));
            return std::nullopt;
        }
        tasks.spawn_blocking(
            [channel = *channel] {
                for (int i = 0; i < 200; ++i) {
                    if (!channel.send(Json{{"n", i}})) return false;
                }
                return true;
            },
            [call = std::make_shared<Invocation>(std::move(call))](runtime::TaskResult<bool> sent) {
                call->responder.resolve(Json(sent.value_or(false)));
            });
        return std::nullopt;
    };
    h.shell.start(std::move(hooks));
    auto page = h.driver.open_page();
    const auto kept_channel = page->new_channel();
    ASSERT_TRUE(page->invoke("stream", Json{{"on_event", Page::channel_argument(kept_channel)}}));
    ASSERT_EQ(page->wait_channel_messages(kept_channel, 200).size(), 200u);
    const auto listener = page->listen("progress");
    ASSERT_TRUE(listener);

    // The sink is called from outside the test thread, so `got` is filled under this lock and the
    // condition variable wakes the waiting test.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Page::Delivery> got;
    page->deliver_to([&](Page::Delivery delivery) {
        std::lock_guard lock(mutex);
        got.push_back(std::move(delivery));
        arrived.notify_all();
    });
    const auto channel = page->new_channel();
    auto answer = page->invoke("stream", Json{{"on_event", Page::channel_argument(channel)}});
    ASSERT_TRUE(answer && answer->ok);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.shell.emit("progress", Json(i)).has_value());
    {
        std::unique_lock lock(mutex);
        // 203 is 200 channel messages plus 3 events. The predicate uses `>=` so that a surplus
        // delivery ends the wait too, and the exact counts below then expose it; the time limit
        // turns a lost delivery into a failure instead of a hang.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() >= 203; }));
    }
    std::vector<Json> messages;
    std::vector<Json> events;
    for (const auto& delivery : got) {
        // The id means a channel or a listener depending on the kind. Splitting by kind checks the
        // order within each stream and leaves open how the two interleave.
        if (delivery.kind == Page::Delivery::Kind::Channel) {
            EXPECT_EQ(delivery.id, channel);
            messages.push_back(delivery.payload);
        } else {
            EXPECT_EQ(delivery.id, *listener);
            events.push_back(delivery.payload);
        }
    }
    ASSERT_EQ(messages.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(messages[static_cast<std::size_t>(i)]["n"], i);
    EXPECT_EQ(events, (std::vector<Json>{Json(0), Json(1), Json(2)}));
    // Handed over, not kept: the history holds what came before the sink and nothing since.
    EXPECT_TRUE(page->channel_messages(channel).empty());
    EXPECT_TRUE(page->events(*listener).empty());
    EXPECT_EQ(page->channel_messages(kept_channel).size(), 200u);

    // Without a sink the page records again.
    page->deliver_to(nullptr);
    // With the sink removed, event 3 must show up in the page's own history, while `got` stays at
    // 203.
    ASSERT_TRUE(h.shell.emit("progress", Json(3)).has_value());
    EXPECT_EQ(page->wait_events(*listener, 1), std::vector<Json>{Json(3)});
    std::lock_guard lock(mutex);
    EXPECT_EQ(got.size(), 203u);
}

// `engine-error` and `engine-ready` share one kept slot: the latest outcome is replayed to a page
// that starts listening afterwards. `progress` has no such slot, so whatever was emitted before
// listen is gone for that page.
TEST(HeadlessShellConcurrency, EventsReachListenersAndTheStartupOutcomeIsKeptForLateOnes) {
    Harness h;
    h.shell.start({});
    // Emitted before any page listens (the sidecar failed before the page loaded).
    ASSERT_TRUE(h.shell.emit("engine-error", Json("Engine failed to start")).has_value());
    ASSERT_TRUE(h.shell.emit("progress", Json(1)).has_value());

    auto page = h.driver.open_page();
    auto error_listener = page->listen("engine-error");
    auto ready_listener = page->listen("engine-ready");
    auto progress_listener = page->listen("progress");
    ASSERT_TRUE(error_listener && ready_listener && progress_listener);
    EXPECT_EQ(page->wait_events(*error_listener, 1), std::vector<Json>{Json("Engine failed to start")});
    EXPECT_TRUE(page->events(*ready_listener).empty());
    EXPECT_TRUE(page->events(*progress_listener).empty());  // ordinary events are not kept

    // 2 to 50 makes 49 events, so index i holds the value i + 2; the 1 emitted before the page
    // listened must not appear.
    for (int i = 2; i <= 50; ++i) ASSERT_TRUE(h.shell.emit("progress", Json(i)).has_value());
    const auto progress = page->wait_events(*progress_listener, 49);
    ASSERT_EQ(progress.size(), 49u);
    for (int i = 0; i < 49; ++i) EXPECT_EQ(progress[static_cast<std::size_t>(i)], i + 2);

    // A later outcome replaces the kept one; the group keeps only the last.
    ASSERT_TRUE(h.shell.emit("engine-ready", Json("http://127.0.0.1:8003")).has_value());
    auto late_page = h.driver.open_page();
    auto late_ready = late_page->listen("engine-ready");
    auto late_error = late_page->listen("engine-error");
    ASSERT_TRUE(late_ready && late_error);
    EXPECT_EQ(late_page->wait_events(*late_ready, 1), std::vector<Json>{Json("http://127.0.0.1:8003")});
    // The slot now holds the ready outcome, so the earlier error is not replayed here, although
    // the first page did receive it.
    EXPECT_TRUE(late_page->events(*late_error).empty());

    auto stop = page->invoke("event.unlisten", Json{{"id", *progress_listener}});
    ASSERT_TRUE(stop && stop->ok);
    ASSERT_TRUE(h.shell.emit("progress", Json(51)).has_value());
    ASSERT_TRUE(h.shell.emit("engine-error", Json("marker")).has_value());
    // The marker works as a fence. It is emitted after progress 51 and is this listener's second
    // event, the replayed error being the first; once it is here, a 51 delivered in spite of the
    // unlisten would already be in the history.
    page->wait_events(*error_listener, 2);
    EXPECT_EQ(page->events(*progress_listener).size(), 49u);
    // The driver's record keeps emissions from before any page existed, including an outcome that
    // was replaced later.
    EXPECT_EQ(h.driver.emitted().front(), (std::pair{"engine-error"s, Json("Engine failed to start")}));
}

TEST(HeadlessShellConcurrency, PostRunsOnTheUiThreadInOrderAndFailsWhenScriptedOrEnded) {
    Harness h;
    h.shell.start({});
    std::vector<int> order;
    std::promise<void> done;
    std::thread poster([&] {
        // A single thread does all the posting, which gives the callbacks a defined order to be
        // checked against.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(h.shell
                            .post([&, i] {
                                EXPECT_TRUE(h.shell.on_ui_thread());
                                order.push_back(i);
                                // Callbacks run in posting order, so when number 99 sets the
                                // promise the other 99 have already pushed their values.
                                if (i == 99) done.set_value();
                            })
                            .has_value());
        }
    });
    poster.join();
    // The join shows only that the posts were accepted. Waiting on the future shows that they ran,
    // and makes `order` readable from this thread.
    done.get_future().wait();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);

    // The scripted failure is used up by one post: the next is refused with this message and its
    // callback dropped, and the one after it succeeds.
    h.driver.fail_next_post("no main loop");
    auto failed = h.shell.post([] { ADD_FAILURE() << "a failed post must not run"; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no main loop");
    EXPECT_TRUE(h.shell.post([] {}).has_value());  // only the next one failed

    h.driver.quit();
    // The wait comes before the last two checks because post and emit report the ended loop only
    // once it has really ended.
    EXPECT_EQ(h.shell.wait(), 0);
    EXPECT_EQ(h.shell.post([] {}).error().message, event_loop_ended_text);
    EXPECT_EQ(h.shell.emit("x", Json()).error().message, event_loop_ended_text);
}

// Closing is a question put to the hook: it sets a flag on the event, and the shell keeps or drops
// the window accordingly. request_close returns false when the window was kept.
TEST(HeadlessShellConcurrency, WindowsStartHiddenAndTheCloseHandlerDecides) {
    Harness h;
    ShellHooks hooks;
    hooks.window_event = [](Shell& shell, WindowEvent& event) {
        // Other window events pass through untouched; the flag has to be set only for a close
        // request.
        if (event.kind != WindowEventKind::CloseRequested) return;
        event.prevent_close = true;
        (void)shell.hide_window(event.label);
        (void)shell.set_activation_policy(ActivationPolicy::Accessory);
    };
    h.shell.start(std::move(hooks));
    EXPECT_TRUE(h.driver.window_exists("main"));
    EXPECT_FALSE(h.driver.window_visible("main"));
    // test_config sets no width, so 1280 is what a window spec left alone ends up with.
    EXPECT_EQ(h.driver.window_spec("main")->width, 1280u);

    // Off the UI thread the window facilities refuse.
    EXPECT_EQ(h.shell.show_window("main").error().message, "show_window must be called on the UI thread");
    // The checks after this block read the effects at once, and the lambda captures by reference,
    // so the test relies on run_on_ui returning only after the function has run.
    h.driver.run_on_ui([&] {
        ASSERT_TRUE(h.shell.show_window("main").has_value());
        ASSERT_TRUE(h.shell.focus_window("main").has_value());
        EXPECT_EQ(h.shell.show_window("settings").error().message, "window `settings` not found");
    });
    EXPECT_TRUE(h.driver.window_visible("main"));
    EXPECT_TRUE(h.driver.window_focused("main"));

    EXPECT_FALSE(h.driver.request_close("main"));
    EXPECT_FALSE(h.driver.request_close("main"));  // twice: still only hidden
    EXPECT_TRUE(h.driver.window_exists("main"));
    EXPECT_FALSE(h.driver.window_visible("main"));
    EXPECT_EQ(h.driver.activation_policy(), ActivationPolicy::Accessory);
}

TEST(HeadlessShellConcurrency, TrayClicksReachTheHandlerWithTheItemId) {
    Harness h;
    std::vector<std::string> clicks;
    ShellHooks hooks;
    // Creates the tray from inside the setup hook; it must exist as soon as start returns, as the
    // first check after start shows.
    hooks.setup = [&](Shell& shell) {
        using Kind = TrayMenuItem::Kind;
        // The two flags are enabled, then ticked: `sm:status` is greyed out and unticked, `sm:dim`
        // is clickable and ticked. The separator has no id and so cannot be told apart by a click.
        auto menu = build_tray_menu({{
            {Kind::Normal, "sm:status", "Off", false, false, {}},
            {Kind::Check, "sm:dim", "Dim", true, true, {}},
            {Kind::Separator, "", "", true, false, {}},
            {Kind::Normal, "sm:quit", "Quit Sonmerith", true, false, {}},
        }});
        ASSERT_TRUE(menu.has_value());
        TraySpec spec;
        spec.id = "sonmerith-tray";
        spec.icon_png = {1, 2, 3};
        spec.menu = *menu;
        // The id arrives as a view, so its text is copied into the list instead of the view being
        // kept.
        spec.on_click = [&](std::string_view id) {
            EXPECT_TRUE(shell.on_ui_thread());
            clicks.emplace_back(id);
        };
        ASSERT_TRUE(shell.create_tray(std::move(spec)).has_value());
        // A shell holds one tray icon; a second request is refused and leaves the first in place.
        EXPECT_EQ(shell.create_tray({}).error().message, "the tray icon exists already");
    };
    h.shell.start(std::move(hooks));
    EXPECT_TRUE(h.driver.tray_exists());
    EXPECT_EQ(h.driver.tray_id(), "sonmerith-tray");
    EXPECT_TRUE(clicks.empty());  // building a ticked item clicks nothing
    EXPECT_TRUE(h.driver.click_tray_item("sm:dim"));
    EXPECT_TRUE(h.driver.click_tray_item("sm:quit"));
    EXPECT_FALSE(h.driver.click_tray_item("sm:status"));  // disabled
    EXPECT_FALSE(h.driver.click_tray_item("sm:nothing"));
    // An empty function serves as a fence: click handlers run on the UI thread, so those queued
    // earlier are done before `clicks` is read.
    h.driver.run_on_ui([] {});
    EXPECT_EQ(clicks, (std::vector<std::string>{"sm:dim", "sm:quit"}));

    h.driver.run_on_ui([&] {
        // A null menu takes away the items but not the tray itself, whose icon can still be
        // changed. With no items left, a click on a formerly valid id finds nothing.
        ASSERT_TRUE(h.shell.set_tray_menu(nullptr).has_value());
        ASSERT_TRUE(h.shell.set_tray_icon({9}).has_value());
    });
    EXPECT_EQ(h.driver.tray_menu(), nullptr);
    EXPECT_EQ(h.driver.tray_icon(), std::vector<std::uint8_t>{9});
    EXPECT_FALSE(h.driver.click_tray_item("sm:quit"));
}

// The program's save flow: ask the UI thread to show the panel with a sender, then await one
// message. Answers the path text, null for cancel or a closed channel, or the post's failure.
Json save_flow(Shell& shell, runtime::Runtime& tasks, std::string name) {
    // Room for one message is enough, since a panel gives at most one answer. Must not be called
    // on the UI thread: it blocks at the end, and the posted function that shows the panel could
    // then not run.
    auto [sender, receiver] = runtime::bounded_channel<std::optional<std::filesystem::path>>(1);
    // Shared because both the posted function and the panel's callback hold the sender; the
    // channel closes when the last holder lets go.
    auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
    auto posted = shell.post([&shell, shared_sender, name] {
        SavePanelRequest request{name, SaveFilter{"Sonmerith", {"txt"}}};
        (void)shell.show_save_panel(std::move(request), [shared_sender](std::optional<std::filesystem::path> path) {
            (void)shared_sender->send(std::move(path));
        });
    });
    if (!posted) return Json("Could not open the save panel: " + posted.error().message);
    // Gives up this function's own hold on the sender. Otherwise a panel that drops its callback
    // unanswered would leave the channel open, and the wait below would never end.
    shared_sender.reset();
    std::promise<Json> answer;
    // The outer optional is empty when the channel closed without a message, the inner one when
    // the user cancelled. Both become null, and only a real path becomes text.
    receiver.recv_async(tasks, [&](std::optional<std::optional<std::filesystem::path>> got) {
        answer.set_value(got && *got ? Json((*got)->string()) : Json());
    });
    // Blocks until the receiver has fired, which also keeps `answer` alive for the callback that
    // refers to it.
    return answer.get_future().get();
}

TEST(HeadlessShellConcurrency, SavePanelAnswersPathCancelNothingOrFailsToPost) {
    Harness h;
    runtime::Runtime tasks;
    h.shell.start({});
    // Scripted outcomes are used in the order they were added, one for each panel shown: the first
    // flow gets the path, the second a cancel, the third no answer.
    h.driver.script_save_panel(SavePanelChooses{"/tmp/out/profile.txt"});
    h.driver.script_save_panel(SavePanelCancels{});
    h.driver.script_save_panel(SavePanelNeverAnswers{});
    EXPECT_EQ(save_flow(h.shell, tasks, "profile.txt"), "/tmp/out/profile.txt");
    EXPECT_EQ(save_flow(h.shell, tasks, "b.txt"), Json());
    EXPECT_EQ(save_flow(h.shell, tasks, "c.txt"), Json());
    h.driver.fail_next_post("the loop is gone");
    EXPECT_EQ(save_flow(h.shell, tasks, "d.txt"), "Could not open the save panel: the loop is gone");

    const auto requests = h.driver.save_panel_requests();
    // Three requests for four flows: the last one failed to post, so its panel was never asked
    // for.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].preset_name, "profile.txt");
    ASSERT_TRUE(requests[0].filter.has_value());
    EXPECT_EQ(requests[0].filter->name, "Sonmerith");
    EXPECT_EQ(requests[0].filter->extensions, std::vector<std::string>{"txt"});

    // With nothing scripted the panel stays open until the test answers it.
    auto pending = std::async(std::launch::async, [&] { return save_flow(h.shell, tasks, "e.txt"); });
    // The count includes the three earlier requests, so the fourth is the one now pending. The
    // flow runs on its own thread because it blocks until this thread answers the panel.
    ASSERT_TRUE(h.driver.wait_save_panel_requests(4));
    EXPECT_TRUE(h.driver.answer_save_panel("/home/u/e.txt"));
    EXPECT_EQ(pending.get(), "/home/u/e.txt");
    EXPECT_FALSE(h.driver.answer_save_panel(std::nullopt));  // none open any more
}

TEST(HeadlessShellConcurrency, SecondLaunchReopenAndQuitReachTheHandlers) {
    Harness h;
    std::vector<std::string> seen;
    ShellHooks hooks;
    hooks.second_launch = [&](Shell& shell, std::vector<std::string> args, std::filesystem::path cwd) {
        EXPECT_TRUE(shell.on_ui_thread());
        // Index 0 is the program name, so `--hidden` is at index 1; at() would throw if a launch
        // passed fewer arguments.
        seen.push_back("second:" + args.at(1) + "@" + cwd.string());
    };
    hooks.run_event = [&](Shell&, const RunEvent& event) {
        seen.push_back("run:" + std::to_string(static_cast<int>(event.kind)) + ":" + std::to_string(event.exit_code));
    };
    h.shell.start(std::move(hooks));
    h.driver.second_launch({"sonmerith", "--hidden"}, "/home/u");
    h.driver.reopen();
    h.shell.request_exit(3);
    // Both hooks append to `seen` while the loop runs, so the list is read only after wait has
    // returned with the exit code.
    EXPECT_EQ(h.shell.wait(), 3);
    // An entry reads kind, then exit code. Start gives kind 0 and the reopen kind 3, both with
    // code 0; request_exit(3) produces kind 1 and then kind 2, both carrying code 3. The second
    // launch has its own hook, so the driver counts four run events, not five.
    EXPECT_EQ(seen, (std::vector<std::string>{"run:0:0", "second:--hidden@/home/u", "run:3:0", "run:1:3", "run:2:3"}));
    const auto runs = h.driver.run_events();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs.back().kind, RunEventKind::Exit);
}

// Shows the order of the checks: the grant comes first, and only a permitted operation gets as far
// as its availability or its arguments. The different texts tell which check refused.
TEST(HeadlessShellConcurrency, PageOperationsPassTheGrantFirst) {
    Harness h;
    h.shell.start({});
    auto page = h.driver.open_page();
    auto version = page->invoke("app.version");
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(version->ok);
    EXPECT_EQ(version->value, "9.8.7");

    auto close = page->invoke("window.close");
    ASSERT_TRUE(close.has_value());
    EXPECT_FALSE(close->ok);
    EXPECT_EQ(close->value, "operation `window.close` is not permitted in window `main`");
    EXPECT_TRUE(h.driver.window_exists("main"));

    auto granted_not_built = page->invoke("window.title");
    ASSERT_TRUE(granted_not_built.has_value());
    EXPECT_EQ(granted_not_built->value, "operation `window.title` is not available");

    // The operation is granted, but only for the label `main`, so the label alone decides this
    // refusal.
    auto other_window = h.driver.open_page("settings")->invoke("app.version");
    ASSERT_TRUE(other_window.has_value());
    EXPECT_EQ(other_window->value, "operation `app.version` is not permitted in window `settings`");

    // The false makes this a page from outside the app. It carries the label `main`, so the origin
    // is all that separates it from the page that was allowed.
    auto remote = h.driver.open_page("main", false);
    auto remote_version = remote->invoke("app.version");
    ASSERT_TRUE(remote_version.has_value());
    EXPECT_FALSE(remote_version->ok);
    auto remote_command = remote->invoke("engine_ready");
    ASSERT_TRUE(remote_command.has_value());
    EXPECT_FALSE(remote_command->ok);

    // After the allowed literal comes a dot instead of a slash or the end, so the address as a
    // whole does not match. The accepted one continues with `/docs`, which the tail covers.
    auto refused = page->invoke("shell.open", Json{{"address", "https://ok.example.evil/"}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->value, "address not allowed by the opener scope: https://ok.example.evil/");
    auto opened = page->invoke("shell.open", Json{{"address", "https://ok.example/docs"}});
    ASSERT_TRUE(opened && opened->ok);
    auto missing = page->invoke("shell.open", Json::object());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->value, "command `shell.open`: argument `address` is invalid: missing required value");
    // Refused and incomplete calls leave no trace here, which shows that they were stopped before
    // anything was opened.
    EXPECT_EQ(h.driver.opened_urls(), std::vector<std::string>{"https://ok.example/docs"});
}

}  // namespace
}  // namespace sonmerith::shell::headless

namespace sonmerith::shell::headless {
namespace {

// XDG_CONFIG_HOME for one test, put back afterwards.
class ConfigHome {
public:
    explicit ConfigHome(const std::filesystem::path& path) {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv. An unset variable leaves `old_` empty, which keeps it distinct from
        // one that is set to an empty text.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigHome() {
        if (old_) {
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // A copy would restore the variable a second time, possibly after another value had been set.
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(HeadlessShellConcurrency, LaunchAtLoginCallsAreRecordedWithTheirOutcome) {
    using Op = LaunchAtLoginCall::Operation;
    std::string pattern = (std::filesystem::temp_directory_path() / "sonmerith-autostart-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so it needs the string's own writable
    // buffer, and `dir` may be taken from `pattern` only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    Harness h;
    h.shell.start({});
    {
        // Must outlive the calls in this block: the entry's location follows the variable, which
        // gets its old value back at the closing brace.
        const ConfigHome home(dir / "config");
        ASSERT_TRUE(h.shell.enable_launch_at_login().has_value());
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / "config" / "autostart" / "sonmerith.desktop"));
        EXPECT_EQ(h.shell.launch_at_login_enabled(), true);
        ASSERT_TRUE(h.shell.disable_launch_at_login().has_value());
        EXPECT_EQ(h.shell.launch_at_login_enabled(), false);
    }
    {
        // A configuration folder that is a file: the entry cannot be written.
        std::ofstream(dir / "plain-file") << "x";
        const ConfigHome home(dir / "plain-file");
        EXPECT_FALSE(h.shell.enable_launch_at_login().has_value());
    }
    const auto calls = h.driver.launch_at_login_calls();
    ASSERT_EQ(calls.size(), 5u);
    // The flag tells whether the call worked, not what it answered: the second query is true
    // although launch at login was off by then. The failed enable is recorded as well, which makes
    // five.
    const std::vector<std::pair<Op, bool>> expected{
        {Op::Enable, true}, {Op::Query, true}, {Op::Disable, true}, {Op::Query, true}, {Op::Enable, false}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].operation, expected[i].first) << i;
        EXPECT_EQ(calls[i].ok, expected[i].second) << i;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sonmerith::shell::headless
